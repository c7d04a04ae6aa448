// The long-range history driven as the sub-block dispatcher drives it: sub-block
// outputs (optionally match-expanded) laid out in a block buffer and noted,
// block ends that flush, direct additions.
// Byte 0: bit 0 wide contexts, bits 1-2 ring size (64, 4096, 70000, the
// level 1 size). Then steps: an op byte, and for ops 0, 1 and 3 a 2-byte
// little-endian length and that many bytes.
//   op bits 0-1: 0 sub-block, 1 audio sub-block, 2 block end, 3 addToHistory
//   op bit 2: the sub-block's bytes are match records (a parameter byte
//             follows the op: bits 0-4 minLength - 1, bit 5 aligned, bit 6 an
//             output room of only length + bits 0-4 bytes)
//   op bit 7: leave a 3-byte gap (a copied prefix) before the sub-block
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transforms/long_range.h"

namespace {

constexpr uint32_t kRingSizes[] = {64, 4096, 70000, unqbz::LongRangeHistory::kNarrowRingSize};
constexpr uint32_t kBlockBytes = 1u << 21;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unqbz::LongRangeHistory history((data[0] & 1) != 0, kRingSizes[(data[0] >> 1) & 3]);
    static std::vector<uint8_t> block(kBlockBytes);
    static std::vector<uint8_t> scratch(kBlockBytes);
    uint32_t out = 0;
    size_t pos = 1;
    uint32_t sink = 0;
    while (pos < size) {
        const uint8_t op = data[pos++];
        const uint32_t kind = op & 3;
        if (kind == 2) {
            history.flushPending();
            out = 0;
            continue;
        }
        uint8_t param = 0;
        if ((op & 4) != 0 && kind != 3) {
            if (pos >= size) break;
            param = data[pos++];
        }
        if (size - pos < 2) break;
        uint32_t length = data[pos] | (uint32_t{data[pos + 1]} << 8);
        pos += 2;
        if (length > size - pos) length = static_cast<uint32_t>(size - pos);
        const uint8_t* bytes = data + pos;
        pos += length;
        if (kind == 3) {
            history.addToHistory(bytes, length);
            continue;
        }
        if ((op & 0x80) != 0) out += 3;
        if (out > kBlockBytes) out = kBlockBytes;
        uint32_t produced = length;
        if ((op & 4) != 0) {
            history.configureMatches((param & 0x1F) + 1, (param & 0x20) != 0, 0);
            uint32_t room = kBlockBytes - out;
            if ((param & 0x40) != 0 && length + (param & 0x1Fu) < room) room = length + (param & 0x1Fu);
            const int64_t n = history.expandMatches(bytes, length, scratch.data(), room);
            if (n < 0) {
                // A damaged sub-block fails its block.
                history.dropPending();
                out = 0;
                continue;
            }
            produced = static_cast<uint32_t>(n);
            bytes = scratch.data();
        }
        if (produced > kBlockBytes - out) {
            history.dropPending();
            out = 0;
            continue;
        }
        if (produced != 0) std::memcpy(block.data() + out, bytes, produced);
        history.noteOutput(block.data() + out, produced, kind == 1 ? 1 : 5);
        if (produced != 0) sink += block[out + produced - 1];
        out += produced;
    }
    history.flushPending();
    return static_cast<int>(sink & 0);
}
