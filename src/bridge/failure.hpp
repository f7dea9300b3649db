// Failures: unexpected stops of a computation. They travel as exceptions to
// the entry point, which turns them into one R error. This header includes
// no R header, so the compute kernels can fail the same way the bridge does.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace tarnwick {

// A failure raised by the library itself always carries its text.
class Failure : public std::exception {
public:
    explicit Failure(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// What the failure report is told about a failure.
struct FailureDetails {
    std::string_view message;
    std::source_location where;
};

using FailureReport = void (*)(const FailureDetails&);

// Runs the installed failure report for a failure at `where`. Every failure
// passes it once: those the library raises through `fail`, an R error caught
// by a guarded call, and, at the entry point, a failure without a text.
void report_failure(std::string_view message,
                    std::source_location where = std::source_location::current());

// The same for a message in two parts, as the entry point composes its
// fallback message. It allocates nothing, since the failure may be that
// memory ran out; a message beyond 255 bytes is reported cut short.
void report_failure(std::string_view prefix, std::string_view rest,
                    std::source_location where = std::source_location::current()) noexcept;

// Runs the report hook for a failure, then throws it. Every failure the
// library raises itself goes through here, so the report sees it before
// anything is released.
[[noreturn]] void fail(std::string text,
                       std::source_location where = std::source_location::current());

// "index out of bounds: the len is L but the index is I"
[[noreturn]] void fail_index_out_of_bounds(
    unsigned long long len, unsigned long long index,
    std::source_location where = std::source_location::current());

// Reads `index` of a vector of `len` elements, failing first when it is out
// of range.
template <class T>
inline const T& checked_at(const T* data, unsigned long long len, unsigned long long index,
                           std::source_location where = std::source_location::current()) {
    if (index >= len) fail_index_out_of_bounds(len, index, where);
    return data[index];
}

// Installs `failure_report_hook` in place of the report installed before it;
// acts on the first call in the process only.
void install_failure_report_hook();

// The hook: runs the earlier report when the backtrace switch is on.
void failure_report_hook(const FailureDetails& details);

// Whether the backtrace switch (environment variable TARNWICK_BACKTRACE) is
// on: its value is "1" or "true" in any mix of cases.
bool backtrace_switch_on();

}  // namespace tarnwick
