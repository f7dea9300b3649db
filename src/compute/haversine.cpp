// The haversine formula, evaluated in one fixed order of IEEE operations so
// that every caller gets bit-identical distances. This file is compiled with
// fused multiply-add contraction off.
#include "compute/haversine.hpp"

#include <cmath>

namespace tarnwick {

double haversine_distance_m(double lon1, double lat1, double lon2, double lat2) noexcept {
    constexpr double degrees_to_radians = 0.017453292519943295;  // the double nearest pi/180
    constexpr double radius_m = 6378137.0;

    // Each coordinate is converted before the differences are taken.
    double phi1 = lat1 * degrees_to_radians;
    double phi2 = lat2 * degrees_to_radians;
    double lambda1 = lon1 * degrees_to_radians;
    double lambda2 = lon2 * degrees_to_radians;
    double dlambda = lambda2 - lambda1;
    double dphi = phi2 - phi1;

    double s = std::sin(dphi * 0.5);
    double half_chord_lat = s * s;
    double cosphi1 = std::cos(phi1);
    double cosphi2 = std::cos(phi2);
    double cos_product = cosphi2 * cosphi1;
    double t = std::sin(dlambda * 0.5);
    double a = (t * t) * cos_product + half_chord_lat;

    // Rounding can push `a` just above 1 for nearly antipodal points, which
    // would make sqrt(1 - a) NaN; the true value is at most 1. A NaN `a`
    // stays NaN, since the comparison is false for it.
    if (a > 1.0) a = 1.0;

    double theta = std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
    return (theta + theta) * radius_m;
}

}  // namespace tarnwick
