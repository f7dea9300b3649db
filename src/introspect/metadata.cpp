// Every record of the description becomes a named list with its fields in
// order; every sequence of records an unnamed list.
#include "introspect/metadata.hpp"

#include <span>

#include "bridge/api_lock.hpp"
#include "bridge/scalars.hpp"
#include "bridge/vectors.hpp"

namespace tarnwick {
namespace {

// An unnamed list of one converted record per element. The allocation and the
// whole filling run in one lock section; the conversions nest inside it.
template <class Record, class Convert>
Held records_to_r_list(std::span<const Record> records, Convert convert) {
    RApiSection section;
    Held list = allocate_vector(VECSXP, static_cast<R_xlen_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
        SET_VECTOR_ELT(list.get(), static_cast<R_xlen_t>(i), convert(records[i]).hand_over());
    return list;
}

Held text(const std::string& value) { return to_r_text(std::string_view(value)); }

}  // namespace

Held argument_entry_to_r_list(const ArgumentEntry& entry) {
    // The default text is not carried.
    std::vector<NamedValue> pairs;
    pairs.reserve(2);
    pairs.emplace_back("name", text(entry.name));
    pairs.emplace_back("arg_type", text(entry.arg_type));
    return named_list(std::move(pairs));
}

Held function_entry_to_r_list(const FunctionEntry& entry) {
    int invisible = entry.invisible == Visibility::unset       ? NA_LOGICAL
                    : entry.invisible == Visibility::invisible ? 1
                                                               : 0;
    std::vector<NamedValue> pairs;
    pairs.reserve(9);
    pairs.emplace_back("doc", text(entry.doc));
    pairs.emplace_back("native_name", text(entry.native_name));
    pairs.emplace_back("mod_name", text(entry.mod_name));
    pairs.emplace_back("r_name", text(entry.r_name));
    pairs.emplace_back("c_name", text(entry.c_name));
    pairs.emplace_back("args", records_to_r_list(std::span(entry.args), argument_entry_to_r_list));
    pairs.emplace_back("return_type", text(entry.return_type));
    pairs.emplace_back("hidden", to_r_logical(entry.hidden ? 1 : 0));
    pairs.emplace_back("invisible", to_r_logical(invisible));
    return named_list(std::move(pairs));
}

Held class_entry_to_r_list(const ClassEntry& entry) {
    std::vector<NamedValue> pairs;
    pairs.reserve(3);
    pairs.emplace_back("doc", text(entry.doc));
    pairs.emplace_back("name", text(entry.name));
    pairs.emplace_back("methods",
                       records_to_r_list(std::span(entry.methods), function_entry_to_r_list));
    return named_list(std::move(pairs));
}

Held description_to_r_list(const ModuleDescription& description) {
    std::vector<NamedValue> pairs;
    pairs.reserve(3);
    pairs.emplace_back("name", text(description.name));
    pairs.emplace_back("functions",
                       records_to_r_list(std::span(description.functions), function_entry_to_r_list));
    pairs.emplace_back("impls", records_to_r_list(std::span(description.impls), class_entry_to_r_list));
    return named_list(std::move(pairs));
}

}  // namespace tarnwick
