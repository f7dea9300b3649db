// The hours clause for one start event: the later events of a year that are
// close to it in time and place are merged into it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "compute/haversine.hpp"
#include "bridge/failure.hpp"

namespace tarnwick {

// The inputs of one call. Regions are handles that compare equal exactly
// when the regions are the same; they are only read in region mode.
template <class Region>
struct HoursClauseInput {
    double hcdays;
    double hckm;
    bool byregion;
    std::span<const double> day;
    std::span<const double> lon;
    std::span<const double> lat;
    std::span<const Region> region;
    std::uint64_t nevents_in_year;  // 1-based number of the last event to scan
    std::uint64_t k;                // 1-based number of the start event
};

namespace detail {

// Distance in km. Multiplying by 0.001 rather than dividing by 1000 keeps the
// value bit-identical to the metre distance scaled the same way elsewhere.
inline double distance_km(double lon_i, double lat_i, double lon_k, double lat_k) noexcept {
    return haversine_distance_m(lon_i, lat_i, lon_k, lat_k) * 0.001;
}

inline void merge(std::span<double> loss, std::span<double> counter, std::uint64_t s,
                  std::uint64_t i) {
    checked_at(loss.data(), loss.size(), s);
    checked_at(loss.data(), loss.size(), i);
    loss[s] = loss[s] + loss[i];
    loss[i] = 0.0;
    counter[s] = counter[s] + 1.0;
    counter[i] = -1.0;
}

// The reads of one scanned event, each checked in the documented order.
// Only events with a read out of range get here, so this always fails, at
// the first such read; their closeness and merge are never reached.
template <class Region>
[[noreturn]] void fail_at_first_bad_read(const HoursClauseInput<Region>& in, std::uint64_t i,
                                         std::uint64_t s) {
    checked_at(in.day.data(), in.day.size(), i);
    checked_at(in.day.data(), in.day.size(), s);
    checked_at(in.lon.data(), in.lon.size(), i);
    checked_at(in.lat.data(), in.lat.size(), i);
    checked_at(in.lon.data(), in.lon.size(), s);
    checked_at(in.lat.data(), in.lat.size(), s);
    if (in.byregion) {
        checked_at(in.region.data(), in.region.size(), i);
        checked_at(in.region.data(), in.region.size(), s);
    }
    fail("An hours-clause event was sent to the checked path with every read in range.");
}

}  // namespace detail

// Merges into event k every event k+1 .. nevents_in_year within hcdays of it
// and in its region (region mode) or within hckm of it (distance mode).
// `loss` is the working copy of the losses; `counter` starts at zero and has
// the same length. Event numbers are 1-based and wrap as unsigned 64-bit
// integers, so k = 0 starts at index 2^64 - 1 and fails on its first read.
template <class Region>
void hours_clause_apply(const HoursClauseInput<Region>& in, std::span<double> loss,
                        std::span<double> counter) {
    const std::uint64_t n = in.nevents_in_year;
    const std::uint64_t first = in.k + 1;  // wraps to 0 for the largest k
    if (first > n) return;
    const std::uint64_t s = in.k - 1;      // index of the start event; wraps for k = 0
    std::uint64_t event = first;

    // While every read of a scanned event is in range, and the start event's
    // reads are too, the scan needs no checks but the merge's own.
    std::uint64_t in_range = std::min({in.day.size(), in.lon.size(), in.lat.size()});
    if (in.byregion) in_range = std::min<std::uint64_t>(in_range, in.region.size());
    if (first >= 1 && s < in_range) {
        const std::uint64_t fast_last = std::min(n, in_range);
        const double day_k = in.day[s];
        if (in.byregion) {
            const Region region_k = in.region[s];
            for (; event <= fast_last; ++event) {
                const std::uint64_t i = event - 1;
                double d = std::fabs(in.day[i] - day_k);
                if (d <= in.hcdays && in.region[i] == region_k) detail::merge(loss, counter, s, i);
            }
        } else {
            const double lon_k = in.lon[s];
            const double lat_k = in.lat[s];
            for (; event <= fast_last; ++event) {
                const std::uint64_t i = event - 1;
                double d = std::fabs(in.day[i] - day_k);
                // The distance is pure, so it is computed only where it can
                // decide the outcome: after the day test has passed.
                if (d <= in.hcdays &&
                    detail::distance_km(in.lon[i], in.lat[i], lon_k, lat_k) <= in.hckm)
                    detail::merge(loss, counter, s, i);
            }
        }
    }
    // An event left over has a read out of range: the start event's (the
    // fast loop did not run), or the first one past `in_range`.
    if (event <= n) detail::fail_at_first_bad_read(in, event - 1, s);
}

}  // namespace tarnwick
