// The three small example routines' computations.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick {

// The square of x; fails when it does not fit in a signed 32-bit integer.
std::int32_t square_int32(std::int32_t x);

// The greeting text.
std::string_view hello_world_text() noexcept;

// The element-wise sums of the first n elements of x and y. Fails with
// "capacity overflow" when n doubles cannot be addressed, when the buffer
// cannot be had, and with the out-of-bounds text at the first index beyond
// x, then y.
std::vector<double> add_vectors(std::span<const double> x, std::span<const double> y,
                                std::uint64_t n);

// The same into `sums`, whose size is n, for a caller that has the room
// already (a short result kept off the heap): the same failures in the same
// order, but for the buffer's.
void add_vectors_into(std::span<const double> x, std::span<const double> y,
                      std::span<double> sums);

}  // namespace tarnwick
