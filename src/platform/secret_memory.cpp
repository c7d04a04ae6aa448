#include "platform/secret_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// Large buffers are mapped pages that a run may use only a part of: those
// the process never touched hold nothing, and writing zeros over them would
// fault in the whole allocation (hundreds of MiB for a small archive of
// large blocks). Below this size the whole range is overwritten at once.
constexpr size_t kResidentQueryBytes = size_t{1} << 20;
constexpr size_t kQueryPages = 4096;  // pages asked about per call

void scrubRange(uintptr_t from, uintptr_t to) noexcept {
    if (from < to) Botan::secure_scrub_memory(reinterpret_cast<void*>(from), to - from);
}

}  // namespace

void scrubMemory(void* p, size_t n) noexcept {
    if (p == nullptr || n == 0) return;
    const long pageSize = n < kResidentQueryBytes ? 0 : ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        Botan::secure_scrub_memory(p, n);
        return;
    }
    // Only the pages in memory are overwritten. A swapped-out page needs
    // nothing either: faulting it in to overwrite it would leave the copy in
    // swap as it is. Where the query fails, everything is overwritten.
    const auto page = static_cast<uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + n;
    unsigned char resident[kQueryPages];
    for (uintptr_t at = begin & ~(page - 1); at < end; at += kQueryPages * page) {
        const uintptr_t stop = std::min(end, at + kQueryPages * page);
        if (::mincore(reinterpret_cast<void*>(at), stop - at, resident) != 0) {
            scrubRange(std::max(at, begin), stop);
            continue;
        }
        // Runs of resident pages, clipped to the range.
        uintptr_t run = 0;
        bool inRun = false;
        for (uintptr_t pageAt = at; pageAt < stop; pageAt += page) {
            const bool in = (resident[(pageAt - at) / page] & 1) != 0;
            if (in && !inRun) run = pageAt;
            if (!in && inRun) scrubRange(std::max(run, begin), pageAt);
            inRun = in;
        }
        if (inRun) scrubRange(std::max(run, begin), stop);
    }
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
