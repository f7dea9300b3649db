// The registry keeps held objects in one list that R preserves, with a free
// slot per released object, and finds each object's count and slot by one
// lookup in an open-addressing hash table keyed by the object's address.
#include "bridge/registry.hpp"

#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/api_lock.hpp"
#include "bridge/unwind.hpp"
#include "lib/failure.hpp"

namespace tarnwick {
namespace {

class ObjectRegistry {
public:
    SEXP take(SEXP object) {
        RApiSection section;
        std::lock_guard<std::mutex> guard(mutex_);
        if (table_.empty()) grow_table();
        std::size_t at = find(object);
        if (table_[at].object == object) {
            ++table_[at].count;
            return object;
        }
        if ((used_ + 1) * 4 > table_.size() * 3) {
            grow_table();
            at = find(object);
        }
        std::uint32_t slot = claim_pool_slot(object);
        table_[at] = Entry{object, 1, slot};
        ++used_;
        return object;
    }

    // False when the object holds nothing.
    bool release(SEXP object) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        if (table_.empty()) return false;
        std::size_t at = find(object);
        Entry& entry = table_[at];
        if (entry.object != object) return false;
        if (--entry.count > 0) return true;
        SET_VECTOR_ELT(pool_, entry.slot, R_NilValue);
        free_slots_.push_back(entry.slot);  // capacity reserved when the pool grew
        erase_at(at);
        --used_;
        return true;
    }

    std::size_t size() noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        return used_;
    }

private:
    struct Entry {
        SEXP object = nullptr;
        std::uint64_t count = 0;
        std::uint32_t slot = 0;
    };

    std::size_t home(SEXP object) const noexcept {
        // Fibonacci hashing: the high bits of the product mix every bit of
        // the address, including the alignment bits that never change.
        auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // The object's entry, or the empty entry where it would go.
    std::size_t find(SEXP object) const noexcept {
        std::size_t mask = table_.size() - 1;
        std::size_t at = home(object);
        while (table_[at].object != nullptr && table_[at].object != object) at = (at + 1) & mask;
        return at;
    }

    // Deletion by backward shift keeps every probe chain unbroken without
    // tombstones.
    void erase_at(std::size_t hole) noexcept {
        std::size_t mask = table_.size() - 1;
        std::size_t next = (hole + 1) & mask;
        while (table_[next].object != nullptr) {
            std::size_t want = home(table_[next].object);
            bool movable = ((next - want) & mask) >= ((next - hole) & mask);
            if (movable) {
                table_[hole] = table_[next];
                hole = next;
            }
            next = (next + 1) & mask;
        }
        table_[hole] = Entry{};
    }

    void grow_table() {
        std::size_t new_size = table_.empty() ? 64 : table_.size() * 2;
        std::vector<Entry> old(new_size);  // may fail; the table is untouched then
        old.swap(table_);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(new_size));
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
    unsigned shift_ = 64;
    SEXP pool_ = nullptr;
    std::vector<std::uint32_t> free_slots_;
};

ObjectRegistry& registry() {
    static ObjectRegistry instance;
    return instance;
}

}  // namespace

SEXP registry_take(SEXP object) { return registry().take(object); }

void registry_release(SEXP object) {
    if (!registry().release(object)) fail("Attempt to unprotect a never protected object.");
}

std::size_t registry_object_count() noexcept { return registry().size(); }

Held::~Held() {
    if (object_ != nullptr) registry().release(object_);
}

SEXP Held::hand_over() noexcept {
    SEXP object = object_;
    if (object != nullptr) registry().release(object);
    object_ = nullptr;
    return object;
}

}  // namespace tarnwick
