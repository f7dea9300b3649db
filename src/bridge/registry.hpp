// ObjectRegistry: the counted holds that keep R objects reachable while
// native code owns them, and `Held`, the owner of one hold.
#pragma once

#include <cstddef>
#include <span>

#include "bridge/r.hpp"

namespace tarnwick {

// Records one more hold on `object` and returns it. The first hold makes the
// object reachable for R's garbage collector through the registry.
SEXP registry_take(SEXP object);

// Drops one hold; the last one lets R collect the object again. Releasing an
// object never held, or one whose last hold has gone already, is a failure.
// An object's record of having been held lasts until the registry's table
// next fills up; a release after that counts as of an object never held.
void registry_release(SEXP object);

// What one release found.
enum class Released { held, never_held, already_released };

// One hold on each argument object of the running .Call, in order, all under
// one registry lock. R keeps the arguments of a call reachable until the call
// returns, so these holds are counted without storing the objects; the holds
// must be released before the entry point returns. When a take fails
// part-way, the holds taken before it are released again.
void registry_take_arguments(std::span<const SEXP> arguments);

// One more hold on an argument object of the running .Call, counted without
// storing it, as the argument holds are; the hold must be released before
// the entry point returns.
SEXP registry_take_argument(SEXP object);

// Drops one hold on each object, in order, under one registry lock. False
// when one of them held nothing (the others are released all the same).
bool registry_release_each(std::span<const SEXP> objects) noexcept;


// The owner of one hold. Copying takes another hold; moving hands the hold
// on. The hold is released when the owner is destroyed.
class Held {
public:
    Held() noexcept = default;
    explicit Held(SEXP object) : object_(registry_take(object)) {}
    Held(const Held& other) : object_(other.object_ ? registry_take(other.object_) : nullptr) {}
    Held(Held&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Held& operator=(Held other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Held();

    // A further hold on an argument object of the running .Call (see
    // registry_take_argument), for an owner that lives no longer than the call.
    static Held of_argument(SEXP object) { return Held(registry_take_argument(object), 0); }

    SEXP get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Releases the hold and gives the object, for handing it to R (which
    // protects a .Call result) or to a container that keeps it reachable.
    SEXP hand_over() noexcept;

    // The same, after releasing the caller's holds on `first` in order, all
    // under one registry lock: the last step of a call.
    SEXP hand_over_after(std::span<const SEXP> first) noexcept;

private:
    Held(SEXP taken, int) noexcept : object_(taken) {}

    SEXP object_ = nullptr;
};

}  // namespace tarnwick
