// The great-circle distance by the haversine formula: the one implementation,
// shared by the distance routine and the hours clause.
#pragma once

namespace tarnwick {

// Distance in metres on a sphere of radius 6378137 m between two points
// given as longitude and latitude in degrees. Pure: no state, no failure;
// invalid numbers give NaN.
double haversine_distance_m(double lon1, double lat1, double lon2, double lat2) noexcept;

}  // namespace tarnwick
