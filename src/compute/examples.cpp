// The example routines: an integer square, a greeting and a vector sum.
#include "compute/examples.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "bridge/failure.hpp"

namespace tarnwick {

std::int32_t square_int32(std::int32_t x) {
    std::int64_t square = static_cast<std::int64_t>(x) * x;
    if (square > INT32_MAX)
        fail("Integer overflow: the square of " + std::to_string(x) +
             " does not fit in a 32-bit integer.");
    return static_cast<std::int32_t>(square);
}

std::string_view hello_world_text() noexcept { return "Hello world!"; }

namespace {

[[noreturn]] void fail_no_buffer(std::uint64_t n) {
    fail("Cannot allocate a buffer of " + std::to_string(n) + " doubles (" +
         std::to_string(n * sizeof(double)) + " bytes).");
}

// The failures that come before any sum: n beyond what can be addressed, then
// the first index that reaches a length, x being tested before y.
void check_sum_range(std::span<const double> x, std::span<const double> y, std::uint64_t n) {
    // Beyond 2^60 doubles the byte count no longer fits a signed 64-bit size.
    if (n >= (std::uint64_t{1} << 60)) fail("capacity overflow");
    std::uint64_t common = std::min<std::uint64_t>({n, x.size(), y.size()});
    if (common < n) {
        // The sums are abandoned at index `common`, so the buffer is only
        // obtained to report a length that memory cannot hold. calloc maps a
        // large buffer as untouched zero pages: a huge n beside short vectors
        // costs neither the time nor the memory of filling it.
        void* buffer = std::calloc(static_cast<std::size_t>(n), sizeof(double));
        if (buffer == nullptr) fail_no_buffer(n);
        std::free(buffer);
        fail_index_out_of_bounds(common == x.size() ? x.size() : y.size(), common);
    }
}

}  // namespace

std::vector<double> add_vectors(std::span<const double> x, std::span<const double> y,
                                std::uint64_t n) {
    check_sum_range(x, y, n);
    std::vector<double> sums;
    try {
        sums.assign(static_cast<std::size_t>(n), 0.0);
    } catch (const std::exception&) {  // bad_alloc, or length_error past the allocator's limit
        fail_no_buffer(n);
    }
    for (std::uint64_t i = 0; i < n; ++i) sums[i] = x[i] + y[i];
    return sums;
}

void add_vectors_into(std::span<const double> x, std::span<const double> y,
                      std::span<double> sums) {
    check_sum_range(x, y, sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = x[i] + y[i];
}

}  // namespace tarnwick
