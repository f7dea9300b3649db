// The .Call entry points of the seven routines, as R calls them.
#pragma once

#include "bridge/r.hpp"

namespace tarnwick {

SEXP wrap__native_hello_world();
SEXP wrap__native_square(SEXP x);
SEXP wrap__native_hours_clause_apply_part2(SEXP hcdays, SEXP hckm, SEXP byregion, SEXP temploss,
                                           SEXP thisyearday, SEXP thisyearlon, SEXP thisyearlat,
                                           SEXP thisyearregion, SEXP nevents_in_year, SEXP k);
SEXP wrap__native_dist_haversine(SEXP lon1, SEXP lat1, SEXP lon2, SEXP lat2);
SEXP wrap__addvectors(SEXP x, SEXP y, SEXP n);
SEXP wrap__get_tarnwick_metadata();
SEXP wrap__make_tarnwick_wrappers(SEXP use_symbols, SEXP package_name);

}  // namespace tarnwick
