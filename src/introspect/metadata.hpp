// The module description as a nested R list, for the R side's tooling.
#pragma once

#include "bridge/registry.hpp"
#include "lib/module_description.hpp"

namespace tarnwick {

Held description_to_r_list(const ModuleDescription& description);
Held function_entry_to_r_list(const FunctionEntry& entry);
Held argument_entry_to_r_list(const ArgumentEntry& entry);
Held class_entry_to_r_list(const ClassEntry& entry);

}  // namespace tarnwick
