// The example routines: an integer square, a greeting and a vector sum.
#include "compute/examples.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "lib/failure.hpp"

namespace tarnwick {

std::int32_t square_int32(std::int32_t x) {
    std::int64_t square = static_cast<std::int64_t>(x) * x;
    if (square > INT32_MAX)
        fail("Integer overflow: the square of " + std::to_string(x) +
             " does not fit in a 32-bit integer.");
    return static_cast<std::int32_t>(square);
}

std::string_view hello_world_text() noexcept { return "Hello world!"; }

std::vector<double> add_vectors(std::span<const double> x, std::span<const double> y,
                                std::uint64_t n) {
    // Beyond 2^60 doubles the byte count no longer fits a signed 64-bit size.
    if (n >= (std::uint64_t{1} << 60)) fail("capacity overflow");
    std::vector<double> sums;
    try {
        sums.assign(static_cast<std::size_t>(n), 0.0);
    } catch (const std::exception&) {  // bad_alloc, or length_error past the allocator's limit
        fail("Cannot allocate a buffer of " + std::to_string(n) + " doubles (" +
             std::to_string(n * sizeof(double)) + " bytes).");
    }
    // Indices below both lengths are summed; the first index that reaches a
    // length fails, x being tested before y.
    std::uint64_t common = std::min<std::uint64_t>({n, x.size(), y.size()});
    for (std::uint64_t i = 0; i < common; ++i) sums[i] = x[i] + y[i];
    if (common < n) fail_index_out_of_bounds(common == x.size() ? x.size() : y.size(), common);
    return sums;
}

}  // namespace tarnwick
