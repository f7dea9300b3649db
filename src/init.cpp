// Loading: registers every routine of the module description with R and
// switches R's dynamic symbol lookup off for this library.
#include "init.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/r.hpp"
#include "bridge/unwind.hpp"
#include "bridge/failure.hpp"
#include "lib/module_description.hpp"

namespace tarnwick {

// Registers the description's functions, then its classes' methods, as .Call
// routines. R copies the names, so the table and the name copies are freed
// once R_registerRoutines has returned. Everything is built before R is
// called, so running out of memory leaves nothing half registered.
void register_routines(DllInfo* dll, ModuleDescription description) {
    std::vector<std::unique_ptr<char[]>> names;
    std::vector<R_CallMethodDef> table;
    auto add = [&](const FunctionEntry& entry) {
        auto name = std::make_unique<char[]>(entry.c_name.size() + 1);
        std::memcpy(name.get(), entry.c_name.c_str(), entry.c_name.size() + 1);
        table.push_back(R_CallMethodDef{name.get(), reinterpret_cast<DL_FUNC>(entry.entry_point),
                                        static_cast<int>(entry.args.size())});
        names.push_back(std::move(name));
    };
    for (const FunctionEntry& entry : description.functions) add(entry);
    for (const ClassEntry& klass : description.impls)
        for (const FunctionEntry& method : klass.methods) add(method);
    table.push_back(R_CallMethodDef{nullptr, nullptr, 0});

    R_registerRoutines(dll, nullptr, table.data(), nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
}

// The load steps in order: the continuation tokens for guarded R calls first,
// while no native object is alive that an R error could skip; then the
// failure-report hook; then the registration. Should memory run out while
// the table is built, the failure is caught here and nothing is registered.
void initialise(DllInfo* dll) noexcept {
    make_unwind_tokens();
    install_failure_report_hook();
    try {
        register_routines(dll, build_module_description());
    } catch (...) {
    }
}

}  // namespace tarnwick

// The library's one exported symbol, which R looks up by the package's name
// when it loads the library.
extern "C" attribute_visible void R_init_tarnwick(DllInfo* dll) { tarnwick::initialise(dll); }
