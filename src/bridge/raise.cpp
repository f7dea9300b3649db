// The error slot keeps the last message alive while R reports it.
#include "bridge/raise.hpp"

#include <cstdlib>
#include <cstring>

#include "bridge/r.hpp"

namespace tarnwick {
namespace {

char empty_text[] = "";
char out_of_memory_text[] = "Out of memory while composing an error message.";
char* slot = empty_text;

void replace_slot(char* text) noexcept {
    if (slot != empty_text && slot != out_of_memory_text) std::free(slot);
    slot = text;
}

}  // namespace

void set_error_message(std::string_view prefix, std::string_view rest) noexcept {
    // A NUL inside a message would end it early; it is kept as the text R
    // prints up to that point.
    std::size_t length = prefix.size() + rest.size();
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        replace_slot(out_of_memory_text);
        return;
    }
    // An empty view may have no data at all, and memcpy must not be given a
    // null pointer even for zero bytes.
    if (!prefix.empty()) std::memcpy(copy, prefix.data(), prefix.size());
    if (!rest.empty()) std::memcpy(copy + prefix.size(), rest.data(), rest.size());
    copy[length] = '\0';
    replace_slot(copy);
}

void set_error_message(std::string_view message) noexcept { set_error_message(message, {}); }

const char* error_message_slot() noexcept { return slot; }

void raise_r_error() noexcept { Rf_error("%s", slot); }

void raise_r_error(std::string_view message) noexcept {
    set_error_message(message);
    raise_r_error();
}

}  // namespace tarnwick
