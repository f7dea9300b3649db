// How a message becomes an R error: error_message_slot and raise_r_error.
#pragma once

#include <string_view>

namespace tarnwick {

// Copies the message into the slot, freeing the text the slot held before.
// Never fails: when no memory is left it keeps a fixed text instead.
void set_error_message(std::string_view message) noexcept;
void set_error_message(std::string_view prefix, std::string_view rest) noexcept;

// The text of the last R error the library raised (empty before the first).
const char* error_message_slot() noexcept;

// Raises the slot's text as an R error, printed verbatim. Call it only with
// no C++ object alive in the calling frames; it does not return.
[[noreturn]] void raise_r_error() noexcept;

// Both in one, for callers with nothing alive but the message itself.
[[noreturn]] void raise_r_error(std::string_view message) noexcept;

}  // namespace tarnwick
