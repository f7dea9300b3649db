// Failure raising, and the process-wide failure report that the backtrace
// switch turns on.
#include "bridge/failure.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <R_ext/Print.h>

namespace tarnwick {
namespace {

// The standard report: the failure's message and where it arose, on R's
// error stream (the process's standard error stream outside a GUI).
void standard_failure_report(const FailureDetails& details) {
    // The message is a view with no terminating NUL promised, so its length goes along as the
    // precision of `%.*s`.
    REprintf("tarnwick: failure at %s:%u in %s: %.*s\n", details.where.file_name(),
             static_cast<unsigned>(details.where.line()), details.where.function_name(),
             static_cast<int>(details.message.size()), details.message.data());
}

// Starts at the standard report and is only ever replaced by the hook, so it is never null and
// `report_failure` calls it unchecked.
FailureReport installed_report = standard_failure_report;
FailureReport previous_report = nullptr;
std::once_flag hook_installed;

// Only `text` is folded, so `lower` must already be in lower case. The folding covers A to Z alone
// and ignores the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

bool backtrace_switch_on() {
    // Read afresh at each failure, so changing the variable takes effect without installing the
    // hook again.
    const char* value = std::getenv("TARNWICK_BACKTRACE");
    if (value == nullptr) return false;
    std::string_view text(value);
    return text == "1" || equals_ignoring_case(text, "true");
}

void failure_report_hook(const FailureDetails& details) {
    if (backtrace_switch_on() && previous_report != nullptr) previous_report(details);
}

void install_failure_report_hook() {
    std::call_once(hook_installed, [] {
        // Saved before it is overwritten, and once only: a second run would save the hook as its
        // own predecessor, and it would then call itself without end.
        previous_report = installed_report;
        installed_report = failure_report_hook;
    });
}

void report_failure(std::string_view message, std::source_location where) {
    installed_report(FailureDetails{message, where});
}

void report_failure(std::string_view prefix, std::string_view rest,
                    std::source_location where) noexcept {
    char text[256];
    std::size_t head = std::min(prefix.size(), sizeof text);
    // The prefix has first claim on the buffer. With 200 bytes of prefix and 100 of rest, `head`
    // is 200 and `tail` is 56; as `head` never exceeds the buffer, the subtraction cannot wrap.
    std::size_t tail = std::min(rest.size(), sizeof text - head);
    if (head > 0) std::memcpy(text, prefix.data(), head);
    if (tail > 0) std::memcpy(text + head, rest.data(), tail);
    report_failure(std::string_view(text, head + tail), where);
}

void fail(std::string text, std::source_location where) {
    // The report borrows `text`, so it has to run before the move below empties it.
    report_failure(text, where);
    throw Failure(std::move(text));
}

void fail_index_out_of_bounds(unsigned long long len, unsigned long long index,
                              std::source_location where) {
    fail("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
             std::to_string(index),
         where);
}

}  // namespace tarnwick
