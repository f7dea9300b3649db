// Thin entry points: hold and convert the arguments, call one typed core,
// convert the result. The barrier in run_entry does the rest.
#include "lib/entry_points.hpp"

#include "bridge/arguments.hpp"
#include "bridge/entry.hpp"
#include "bridge/scalars.hpp"
#include "bridge/vectors.hpp"
#include "compute/examples.hpp"
#include "compute/haversine.hpp"
#include "compute/hours_clause.hpp"
#include "introspect/metadata.hpp"
#include "introspect/wrappers.hpp"
#include "lib/module_description.hpp"

namespace tarnwick {
namespace {

// The conversion of `temploss`: the working copy of the losses, made in the
// routine's result list beside the counter, so that the scan writes straight
// into the vectors R receives.
Converted<DoublesInList> losses_in_result(SEXP temploss) {
    return to_double_vector_in_list(temploss, "temploss", "hccounter");
}

}  // namespace

SEXP wrap__native_hello_world() {
    return run_entry("native_hello_world", []() -> Outcome { return to_r_text(hello_world_text()); });
}

SEXP wrap__native_square(SEXP x) {
    return run_entry("native_square", {x}, [&]() -> Outcome {
        // The conversion yields either a value or an error. The error is moved out as the
        // routine's Outcome, so square_int32 only runs on an argument that converted.
        auto value = from_r_int32(x);
        if (!value) return std::move(value.error());
        return int32_result(square_int32(*value));
    });
}

SEXP wrap__native_hours_clause_apply_part2(SEXP hcdays, SEXP hckm, SEXP byregion, SEXP temploss,
                                           SEXP thisyearday, SEXP thisyearlon, SEXP thisyearlat,
                                           SEXP thisyearregion, SEXP nevents_in_year, SEXP k) {
    // Ten arguments are too many to read well inside the call, so they are named in an array
    // first. It has to list every SEXP parameter, just as the braced lists do in the shorter
    // routines.
    SEXP arguments[] = {hcdays,      hckm,        byregion,       temploss,        thisyearday,
                        thisyearlon, thisyearlat, thisyearregion, nevents_in_year, k};
    return run_entry("native_hours_clause_apply_part2", arguments, [&]() -> Outcome {
        // The converters run over the parameters in signature order, and their results are
        // unpacked by position below. Adding, dropping or moving a line here means changing the
        // binding list to match. Several neighbours share a converter, so a swap such as hcdays
        // with hckm would still compile and give wrong results.
        auto converted = convert_in_order(
            Convert<from_r_double>{hcdays}, Convert<from_r_double>{hckm},
            Convert<from_r_logical>{byregion}, Convert<losses_in_result>{temploss},
            Convert<as_double_sequence>{thisyearday}, Convert<as_double_sequence>{thisyearlon},
            Convert<as_double_sequence>{thisyearlat}, Convert<as_character_vector>{thisyearregion},
            Convert<from_r_count>{nevents_in_year}, Convert<from_r_count>{k});
        if (!converted) return std::move(converted.error());
        // Bound by reference, so the names refer to the values inside `converted`, which lives
        // until the lambda returns. Here `last` is nevents_in_year and `start` is k.
        auto& [days, km, by_region, result, day, lon, lat, region, last, start] = *converted;

        // Region handles are read only in region mode, so distance mode
        // never asks R for them.
        std::span<const SEXP> regions;
        // In distance mode the span stays empty, so code that reads `regions` has to check
        // by_region first.
        if (by_region) regions = character_elements(region);
        HoursClauseInput<SEXP> input{days, km, by_region, day, lon, lat, regions, last, start};
        // The scan returns nothing: its output goes into result.copy and result.zeros, the two
        // vectors of the result list, so no copying is left to do afterwards.
        hours_clause_apply(input, result.copy, result.zeros);
        // The explicit move is needed because `result` is a structured binding, not a local
        // variable that a return statement would move from by itself.
        return std::move(result.list);
    });
}

SEXP wrap__native_dist_haversine(SEXP lon1, SEXP lat1, SEXP lon2, SEXP lat2) {
    return run_entry("native_dist_haversine", {lon1, lat1, lon2, lat2}, [&]() -> Outcome {
        auto converted = convert_in_order(Convert<from_r_double>{lon1}, Convert<from_r_double>{lat1},
                                          Convert<from_r_double>{lon2}, Convert<from_r_double>{lat2});
        if (!converted) return std::move(converted.error());
        // The order is lon1, lat1, lon2, lat2, longitude first for both points. All four are
        // doubles, so the compiler would not notice an exchange.
        auto [a, b, c, d] = *converted;
        return double_result(haversine_distance_m(a, b, c, d));
    });
}

SEXP wrap__addvectors(SEXP x, SEXP y, SEXP n) {
    return run_entry("addvectors", {x, y, n}, [&]() -> Outcome {
        auto converted = convert_in_order(Convert<as_double_sequence>{x},
                                          Convert<as_double_sequence>{y}, Convert<from_r_count>{n});
        if (!converted) return std::move(converted.error());
        auto [xs, ys, count] = *converted;
        // A short result is summed into room of its own, off the heap.
        if (count <= PlainResult::max_doubles) {
            // The bound is inclusive: a count of exactly max_doubles still takes this path, and
            // one more goes to add_vectors below. The room is sized by `n`, not by the lengths of
            // x and y.
            PlainResult sums = short_doubles(static_cast<std::size_t>(count));
            add_vectors_into(xs, ys, sums.values());
            return doubles_result(sums);
        }
        return doubles_result(add_vectors(xs, ys, count));
    });
}

SEXP wrap__get_tarnwick_metadata() {
    return run_entry("get_tarnwick_metadata", []() -> Outcome {
        // The description is built anew for each call and dropped after the conversion, so no
        // state is shared with the registration at load time.
        return description_to_r_list(build_module_description());
    });
}

SEXP wrap__make_tarnwick_wrappers(SEXP use_symbols, SEXP package_name) {
    return run_entry("make_tarnwick_wrappers", {use_symbols, package_name}, [&]() -> Outcome {
        auto converted = convert_in_order(Convert<from_r_logical>{use_symbols},
                                          Convert<from_r_text>{package_name});
        if (!converted) return std::move(converted.error());
        auto [symbols, name] = *converted;
        // The temporary description lasts until this statement ends. That is long enough for the
        // generator, which keeps views of its class names while it works but returns a string of
        // its own.
        std::string text = generate_wrapper_text(build_module_description(), symbols, name);
        // The view points into the local `text`. The R string is made before the lambda's locals
        // are destroyed, so the view is still valid when it is read.
        return to_r_text(std::string_view(text));
    });
}

}  // namespace tarnwick
