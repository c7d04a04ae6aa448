#include "platform/secret_memory.h"

#include <atomic>
#include <cstdint>

#include <botan/mem_ops.h>

namespace unqbz::platform {

namespace {

// The covered regions. Process-wide by necessity: a signal handler has no
// other way to find them. A slot is taken by moving its address from null to
// the placeholder (so that two threads never take the same one); the length
// is stored before the address, so a handler never sees an address without it.
std::atomic<void*> slotAddress[SecretRegion::kRegionSlots];
std::atomic<size_t> slotLength[SecretRegion::kRegionSlots];
// An address no region has: it is never scrubbed, only compared.
void* const kTaken = reinterpret_cast<void*>(std::uintptr_t{1});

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
        void* expected = nullptr;
        if (!slotAddress[i].compare_exchange_strong(expected, kTaken)) continue;
        slotLength[i].store(n);
        slotAddress[i].store(p);
        slot_ = i;
        return;
    }
}

void SecretRegion::release() noexcept {
    if (slot_ == kNoSlot) return;
    // The length goes first: once the address is null another thread may
    // take the slot and store its own length.
    slotLength[slot_].store(0);
    slotAddress[slot_].store(nullptr);
    slot_ = kNoSlot;
}

void scrubRegisteredSecrets() noexcept {
    for (size_t i = 0; i < SecretRegion::kRegionSlots; ++i) {
        void* p = slotAddress[i].load();
        if (p != nullptr && p != kTaken) scrubMemory(p, slotLength[i].load());
    }
}

}  // namespace unqbz::platform
