// The registry keeps held objects in one list that R preserves, with a free
// slot per released object, and finds each object's count and slot by one
// lookup in an open-addressing hash table keyed by the object's address. The
// arguments of a running call are counted but not stored: R keeps them
// reachable itself until the call returns.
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

namespace tarnwick {
namespace {

class ObjectRegistry {
public:
    SEXP take(SEXP object) {
        RApiSection section;
        std::lock_guard<std::mutex> guard(mutex_);
        take_locked(object, true);
        return object;
    }

    // The holds on a call's arguments, all under one lock. They store
    // nothing in R's list, so unlike `take` they make no call into R and
    // need no RApiLock section. Should one fail (the table cannot grow), the
    // holds taken before it are given back.
    void take_arguments(std::span<const SEXP> objects) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::size_t taken = 0;
        try {
            for (; taken < objects.size(); ++taken) take_locked(objects[taken], false);
        } catch (...) {
            for (std::size_t i = 0; i < taken; ++i) release_locked(objects[i]);
            throw;
        }
    }

    // False when the object holds nothing.
    bool release(SEXP object) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        return release_locked(object);
    }

    // False when one of the objects holds nothing; the others are released
    // all the same. `last`, unless null, is released after them under the
    // same lock.
    bool release_each(std::span<const SEXP> objects, SEXP last) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        bool all = true;
        for (SEXP object : objects) all = release_locked(object) && all;
        if (last != nullptr) all = release_locked(last) && all;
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
    // in the preserved list; only the holds on a running call's arguments do
    // without, since R keeps a call's arguments reachable until it returns.
    // Once stored, an object stays stored until its last hold goes. The
    // common cases, a count to raise or an entry to add without storing,
    // stay here; the rest goes to take_rest.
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
        if (table_.empty()) grow_table();
        std::size_t at = find(object);
        if (table_[at].object == object) {
            Entry& entry = table_[at];
            if (entry.count == UINT32_MAX) fail("Too many holds on one R object.");
            if (in_pool && entry.slot == no_slot) entry.slot = claim_pool_slot(object);
            ++entry.count;
            return;
        }
        if ((used_ + 1) * 4 > table_.size() * 3) {
            grow_table();
            at = find(object);
        }
        std::uint32_t slot = in_pool ? claim_pool_slot(object) : no_slot;
        table_[at] = Entry{object, 1, slot};
        ++used_;
    }

    // The common cases, a count to lower or an unstored entry at the end of
    // its probe chain to empty, stay here; the rest goes to release_rest.
    bool release_locked(SEXP object) noexcept {
        if (table_.empty()) return false;
        std::size_t at = find(object);
        Entry& entry = table_[at];
        if (entry.object != object) return false;
        if (entry.count > 1) {
            --entry.count;
            return true;
        }
        if (entry.slot == no_slot && table_[(at + 1) & mask_].object == nullptr) {
            entry = Entry{};
            --used_;
            return true;
        }
        release_rest(at);
        return true;
    }

    [[gnu::noinline]] void release_rest(std::size_t at) noexcept {
        Entry& entry = table_[at];
        if (entry.slot != no_slot) {
            SET_VECTOR_ELT(pool_, entry.slot, R_NilValue);
            free_slots_.push_back(entry.slot);  // capacity reserved when the pool grew
        }
        erase_at(at);
        --used_;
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

    // Deletion by backward shift keeps every probe chain unbroken without
    // tombstones; in a sparse table the next entry is mostly empty already.
    void erase_at(std::size_t hole) noexcept {
        std::size_t next = (hole + 1) & mask_;
        while (table_[next].object != nullptr) {
            std::size_t want = home(table_[next].object);
            bool movable = ((next - want) & mask_) >= ((next - hole) & mask_);
            if (movable) {
                table_[hole] = table_[next];
                hole = next;
            }
            next = (next + 1) & mask_;
        }
        table_[hole] = Entry{};
    }

    void grow_table() {
        std::size_t new_size = table_.empty() ? 64 : table_.size() * 2;
        std::vector<Entry> old(new_size);  // may fail; the table is untouched then
        old.swap(table_);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(new_size));
        mask_ = new_size - 1;
        for (const Entry& entry : old)
            if (entry.object != nullptr) table_[find(entry.object)] = entry;
    }

    std::uint32_t claim_pool_slot(SEXP object) {
        if (free_slots_.empty()) grow_pool(object);
        std::uint32_t slot = free_slots_.back();
        free_slots_.pop_back();
        SET_VECTOR_ELT(pool_, slot, object);
        return slot;
    }

    // Replaces the preserved list by one twice as long. `incoming` is not yet
    // reachable from anywhere, so it is protected while R allocates.
    void grow_pool(SEXP incoming) {
        R_xlen_t old_length = pool_ == nullptr ? 0 : Rf_xlength(pool_);
        R_xlen_t new_length = old_length == 0 ? 256 : old_length * 2;
        free_slots_.reserve(static_cast<std::size_t>(new_length));
        SEXP old_pool = pool_;
        SEXP new_pool = r_call([&] {
            Rf_protect(incoming);
            SEXP pool = Rf_protect(Rf_allocVector(VECSXP, new_length));
            R_PreserveObject(pool);
            Rf_unprotect(2);
            return pool;
        });
        for (R_xlen_t i = 0; i < old_length; ++i)
            SET_VECTOR_ELT(new_pool, i, VECTOR_ELT(old_pool, i));
        pool_ = new_pool;
        if (old_pool != nullptr) R_ReleaseObject(old_pool);
        for (R_xlen_t i = new_length; i > old_length; --i)
            free_slots_.push_back(static_cast<std::uint32_t>(i - 1));
    }

    std::mutex mutex_;
    std::vector<Entry> table_;
    std::size_t used_ = 0;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    SEXP pool_ = nullptr;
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

void registry_release(SEXP object) {
    if (!registry().release(object)) fail("Attempt to unprotect a never protected object.");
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
