// The registry keeps held objects in one list that R preserves, with a free
// slot per released object, and finds each object's count and slot by one
// lookup in an open-addressing hash table keyed by the object's address. The
// arguments of a running call are counted but not stored: R keeps them
// reachable itself until the call returns. An object whose last hold has gone
// keeps its entry with a count of zero, so that releasing it once more is
// told apart from releasing an object never held; such entries are dropped
// whenever the table would otherwise grow.
#include "bridge/registry.hpp"

#include <bit>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "bridge/api_lock.hpp"
#include "bridge/unwind.hpp"
#include "bridge/failure.hpp"
#include "bridge/process_lock.hpp"

namespace tarnwick {
namespace {

class ObjectRegistry {
public:
    // The preserved list is grown, when it has no free slot, before the
    // registry lock is taken: R code that R runs inside that allocation may
    // call into the library, which takes holds of its own.
    SEXP take(SEXP object) {
        RApiSection section;
        for (;;) {
            std::size_t pool_length;
            {
                std::lock_guard<ProcessLock> guard(mutex_);
                if (!free_slots_.empty()) {
                    take_locked(object, true);
                    return object;
                }
                pool_length = pool_length_;
            }
            grow_pool(object, pool_length);
        }
    }

    // One hold on an object that R keeps reachable anyway, counted only.
    SEXP take_unstored(SEXP object) {
        std::lock_guard<ProcessLock> guard(mutex_);
        take_locked(object, false);
        return object;
    }

    // The holds on a call's arguments, all under one lock. They store
    // nothing in R's list, so unlike `take` they make no call into R and
    // need no RApiLock section. Should one fail (the table cannot grow), the
    // holds taken before it are given back.
    void take_arguments(std::span<const SEXP> objects) {
        std::lock_guard<ProcessLock> guard(mutex_);
        std::size_t taken = 0;
        try {
            for (; taken < objects.size(); ++taken) take_locked(objects[taken], false);
        } catch (...) {
            for (std::size_t i = 0; i < taken; ++i) release_locked(objects[i]);
            throw;
        }
    }

    Released release(SEXP object) noexcept {
        std::lock_guard<ProcessLock> guard(mutex_);
        return release_locked(object);
    }

    // Releases each object; `last`, unless null, after them under the same
    // lock. False when one of them held nothing (the others are released
    // all the same).
    bool release_each(std::span<const SEXP> objects, SEXP last) noexcept {
        std::lock_guard<ProcessLock> guard(mutex_);
        bool all = true;
        for (SEXP object : objects) all = release_locked(object) == Released::held && all;
        if (last != nullptr) all = release_locked(last) == Released::held && all;
        return all;
    }

private:
    static constexpr std::uint32_t no_slot = UINT32_MAX;

    // Sixteen bytes, so that an entry's offset is a shift of its index.
    struct Entry {
        SEXP object = nullptr;
        std::uint32_t count = 0;
        std::uint32_t slot = no_slot;
    };

    // One more hold on `object`. `in_pool` asks for the object to be stored
    // in the preserved list, which then has a free slot; only the holds on a
    // running call's arguments do without, since R keeps a call's arguments
    // reachable until it returns. Once stored, an object stays stored until
    // its last hold goes. The common cases, a count to raise (from zero too)
    // or an entry to add without storing, stay here; the rest goes to
    // take_rest.
    void take_locked(SEXP object, bool in_pool) {
        if (!table_.empty()) {
            Entry& entry = table_[find(object)];
            if (entry.object == object && entry.count != UINT32_MAX &&
                (!in_pool || entry.slot != no_slot)) {
                ++entry.count;
                return;
            }
            if (entry.object == nullptr && !in_pool && (used_ + 1) * 4 <= table_.size() * 3) {
                entry = Entry{object, 1, no_slot};
                ++used_;
                return;
            }
        }
        take_rest(object, in_pool);
    }

    [[gnu::noinline]] void take_rest(SEXP object, bool in_pool) {
        if (table_.empty()) rebuild_table(64);
        std::size_t at = find(object);
        if (table_[at].object == object) {
            Entry& entry = table_[at];
            if (entry.count == UINT32_MAX) fail("Too many holds on one R object.");
            if (in_pool && entry.slot == no_slot) entry.slot = claim_pool_slot(object);
            ++entry.count;
            return;
        }
        if ((used_ + 1) * 4 > table_.size() * 3) {
            make_room();
            at = find(object);
        }
        std::uint32_t slot = in_pool ? claim_pool_slot(object) : no_slot;
        table_[at] = Entry{object, 1, slot};
        ++used_;
    }

    // The last hold on a stored object gives its slot back; the entry stays,
    // with a count of zero.
    Released release_locked(SEXP object) noexcept {
        if (table_.empty()) return Released::never_held;
        Entry& entry = table_[find(object)];
        if (entry.object != object) return Released::never_held;
        if (entry.count == 0) return Released::already_released;
        if (--entry.count == 0 && entry.slot != no_slot) free_slot(entry);
        return Released::held;
    }

    [[gnu::noinline]] void free_slot(Entry& entry) noexcept {
        SET_VECTOR_ELT(pool_, entry.slot, R_NilValue);
        free_slots_.push_back(entry.slot);  // capacity reserved when the pool grew
        entry.slot = no_slot;
    }

    std::size_t home(SEXP object) const noexcept {
        // Fibonacci hashing: the high bits of the product mix every bit of
        // the address, including the alignment bits that never change.
        auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // The object's entry, or the empty entry where it would go.
    std::size_t find(SEXP object) const noexcept {
        const Entry* entries = table_.data();
        std::size_t at = home(object);
        while (entries[at].object != nullptr && entries[at].object != object) at = (at + 1) & mask_;
        return at;
    }

    // A full table first drops the entries of released objects; it doubles
    // only when the held ones alone would fill more than half of it.
    void make_room() {
        std::size_t held = 0;
        for (const Entry& entry : table_) held += entry.object != nullptr && entry.count > 0;
        rebuild_table((held + 1) * 2 <= table_.size() ? table_.size() : table_.size() * 2);
    }

    // The held entries, moved into a table of `size` entries.
    void rebuild_table(std::size_t size) {
        std::vector<Entry> old(size);  // may fail; the table is untouched then
        old.swap(table_);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        mask_ = size - 1;
        used_ = 0;
        for (const Entry& entry : old)
            if (entry.object != nullptr && entry.count > 0) {
                table_[find(entry.object)] = entry;
                ++used_;
            }
    }

    std::uint32_t claim_pool_slot(SEXP object) {
        std::uint32_t slot = free_slots_.back();  // `take` has made sure of one
        free_slots_.pop_back();
        SET_VECTOR_ELT(pool_, slot, object);
        return slot;
    }

    // Replaces a preserved list of `old_length` slots by one twice as long.
    // The new list is allocated outside the registry lock, and installed
    // under it unless a call run inside the allocation has grown the list
    // already. `incoming` is not yet reachable from anywhere, so it is
    // protected while R allocates.
    void grow_pool(SEXP incoming, std::size_t old_length) {
        const std::size_t new_length = old_length == 0 ? 256 : old_length * 2;
        SEXP new_pool = r_call([&] {
            Rf_protect(incoming);
            SEXP pool = Rf_protect(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(new_length)));
            R_PreserveObject(pool);
            Rf_unprotect(2);
            return pool;
        });
        SEXP unused = new_pool;
        try {
            std::lock_guard<ProcessLock> guard(mutex_);
            if (pool_length_ == old_length) {
                free_slots_.reserve(new_length);  // may fail; nothing has changed then
                for (std::size_t i = 0; i < old_length; ++i)
                    SET_VECTOR_ELT(new_pool, static_cast<R_xlen_t>(i),
                                   VECTOR_ELT(pool_, static_cast<R_xlen_t>(i)));
                unused = pool_;
                pool_ = new_pool;
                pool_length_ = new_length;
                for (std::size_t i = new_length; i > old_length; --i)
                    free_slots_.push_back(static_cast<std::uint32_t>(i - 1));
            }
        } catch (...) {
            R_ReleaseObject(new_pool);
            throw;
        }
        if (unused != nullptr) R_ReleaseObject(unused);
    }

    ProcessLock mutex_;
    std::vector<Entry> table_;
    std::size_t used_ = 0;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    SEXP pool_ = nullptr;
    std::size_t pool_length_ = 0;
    std::vector<std::uint32_t> free_slots_;
};

// Constant-initialised, so no call checks whether it has been constructed;
// its storage is obtained at the first take.
constinit ObjectRegistry the_registry;

ObjectRegistry& registry() { return the_registry; }

}  // namespace

SEXP registry_take(SEXP object) { return registry().take(object); }

void registry_take_arguments(std::span<const SEXP> arguments) {
    registry().take_arguments(arguments);
}

bool registry_release_each(std::span<const SEXP> objects) noexcept {
    return registry().release_each(objects, nullptr);
}

SEXP registry_take_argument(SEXP object) { return registry().take_unstored(object); }

void registry_release(SEXP object) {
    switch (registry().release(object)) {
        case Released::held: return;
        case Released::never_held: fail("Attempt to unprotect a never protected object.");
        case Released::already_released: fail("Attempt to unprotect an already unprotected object.");
    }
}

Held::~Held() {
    if (object_ != nullptr) registry().release(object_);
}

SEXP Held::hand_over_after(std::span<const SEXP> first) noexcept {
    SEXP object = object_;
    registry().release_each(first, object);
    object_ = nullptr;
    return object;
}

SEXP Held::hand_over() noexcept {
    SEXP object = object_;
    if (object != nullptr) registry().release(object);
    object_ = nullptr;
    return object;
}

}  // namespace tarnwick
