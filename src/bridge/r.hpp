// The one place the bridge includes R's C interface from. R's headers are C;
// the remapped short names (length, error, ...) are switched off so they
// cannot collide with the C++ standard library.
#pragma once

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
