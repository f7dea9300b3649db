// The one table of everything the library offers to R: its routines, their
// arguments and documentation. Registration, the metadata list and the
// wrapper generator all read this table and nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The shape of every .Call entry point, whatever its argument count. R calls
// each one through a cast back to its true arity, as registration promises.
using EntryPoint = void* (*)();

// Three states, because "not said" must stay distinguishable from "false"
// when the table is shown to R.
enum class Visibility { unset, visible, invisible };

struct ArgumentEntry {
    std::string name;
    std::string arg_type;
    std::optional<std::string> default_value;  // an R expression, written as is
};

struct FunctionEntry {
    std::string doc;
    std::string native_name;
    std::string mod_name;
    std::string r_name;
    std::string c_name;
    std::vector<ArgumentEntry> args;
    std::string return_type;
    EntryPoint entry_point = nullptr;
    bool hidden = false;
    Visibility invisible = Visibility::unset;
};

struct ClassEntry {
    std::string name;
    std::string doc;
    std::vector<FunctionEntry> methods;
};

struct ModuleDescription {
    std::string name;
    std::vector<FunctionEntry> functions;
    std::vector<ClassEntry> impls;
};

// A fresh, independent description of this library's seven routines.
ModuleDescription build_module_description();

}  // namespace tarnwick
