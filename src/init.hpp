// Loading the library: the steps R_init_tarnwick takes.
#pragma once

#include "bridge/r.hpp"
#include "lib/module_description.hpp"

namespace tarnwick {

// Registers the description's routines as .Call routines and switches R's
// dynamic symbol lookup off for the library; consumes the description.
void register_routines(DllInfo* dll, ModuleDescription description);

// Everything the library does when R loads it.
void initialise(DllInfo* dll) noexcept;

}  // namespace tarnwick
