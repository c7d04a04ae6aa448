#include "platform/secret_memory.h"

#include <atomic>

#include <botan/mem_ops.h>

namespace unqbz::platform {

namespace {

// The covered regions. Process-wide by necessity: a signal handler has no
// other way to find them. A slot is claimed by setting its length from 0
// (one thread wins a free slot) and covers once its address is stored, so a
// handler never sees an address without its length.
std::atomic<void*> slotAddress[SecretRegion::kRegionSlots];
std::atomic<size_t> slotLength[SecretRegion::kRegionSlots];

}  // namespace

void scrubMemory(void* p, size_t n) noexcept {
    if (p != nullptr && n != 0) Botan::secure_scrub_memory(p, n);
}

void scrubString(std::string& s) noexcept {
    // Within the capacity resize never allocates, so it cannot throw.
    s.resize(s.capacity());
    scrubMemory(s.data(), s.size());
    s.clear();
}

void SecretRegion::cover(void* p, size_t n) noexcept {
    release();
    if (p == nullptr || n == 0) return;
    for (size_t i = 0; i < kRegionSlots; ++i) {
        size_t free = 0;
        if (!slotLength[i].compare_exchange_strong(free, n)) continue;
        slotAddress[i].store(p);
        slot_ = i;
        return;
    }
}

void SecretRegion::release() noexcept {
    if (slot_ == kNoSlot) return;
    slotAddress[slot_].store(nullptr);
    slotLength[slot_].store(0);
    slot_ = kNoSlot;
}

void scrubRegisteredSecrets() noexcept {
    for (size_t i = 0; i < SecretRegion::kRegionSlots; ++i) {
        void* p = slotAddress[i].load();
        if (p != nullptr) scrubMemory(p, slotLength[i].load());
    }
}

}  // namespace unqbz::platform
