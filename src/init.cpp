// R_init_tarnwick, the library's one exported symbol. R looks for it in the
// top of src/ by convention; the work is done in lib/init.cpp.
#include "lib/init.hpp"

extern "C" attribute_visible void R_init_tarnwick(DllInfo* dll) { tarnwick::initialise(dll); }
