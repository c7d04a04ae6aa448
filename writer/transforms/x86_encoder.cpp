/*
 * Rewrites the relative operands behind 0xE8 and 0xE9 bytes as operand plus position, so that
 * calls to one target from different places get the same bytes. encodeX86 does this in one forward
 * pass over a copy, while mask remembers opcodes just passed over without conversion. The encoder
 * makers wrap it with a one-bit header field, and isX86Executable judges a file by its ELF or PE
 * header.
 */
#include "writer/transforms/x86_encoder.h"

#include <array>
#include <stdexcept>

#include "writer/transforms/record_filter_encoder.h"

namespace unqbz::writer {

namespace {

uint32_t littleEndian16(std::span<const uint8_t> b, size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }
uint32_t littleEndian32(std::span<const uint8_t> b, size_t at) {
    return littleEndian16(b, at) | littleEndian16(b, at + 2) << 16;
}

}  // namespace

std::vector<uint8_t> encodeX86(std::span<const uint8_t> data) {
    std::vector<uint8_t> buffer(data.begin(), data.end());
    const int64_t length = static_cast<int64_t>(buffer.size());
    if (length < 512) return buffer;
    std::array<uint8_t, 256> byteClass{};
    byteClass[0xE8] = byteClass[0xE9] = 2;
    byteClass[0x00] = byteClass[0xFF] = 1;
    static constexpr uint8_t maskAllowed[8] = {1, 1, 1, 0, 1, 0, 0, 0};
    static constexpr uint8_t maskBits[8] = {0, 8, 16, 16, 24, 24, 24, 24};

    int64_t i = 0;
    int64_t prev = -5;
    uint32_t mask = 0;
    while (i < length - 6) {
        if (byteClass[buffer[i]] != 2) {
            ++i;
            continue;
        }
        const int64_t d = i - prev;
        if (d > 5) {
            mask = 0;
        } else {
            // A mark moves up one bit per byte of distance. The 0x77 drops marks about to leave
            // their half of mask, so an opcode 4 or more bytes back no longer counts.
            for (int64_t k = 0; k < d; ++k) mask = ((mask & 0x77) << 1) & 0xFF;
        }
        const uint8_t t = buffer[i + 4];
        if (byteClass[t] != 1) {
            mask |= 1;
            prev = i;
            ++i;
            continue;
        }
        const uint32_t m = (mask >> 1) & 7;
        // Allows at most one skipped opcode in the last three bytes, and none that was itself
        // refused here, which the upper half of mask records.
        if (maskAllowed[m] == 0 || (mask >> 1) > 15) {
            mask |= 0x11;
            prev = i;
            ++i;
            continue;
        }
        uint32_t src = littleEndian32(buffer, static_cast<size_t>(i + 1));
        const auto base = static_cast<uint32_t>(i + 5);
        // For an opcode at 0x1000 with operand 0x10, base is 0x1005 and dest 0x1015. Sums wrap
        // modulo 2^32.
        uint32_t dest = src + base;
        if (mask != 0) {
            const uint32_t n = maskBits[m];
            // The skipped opcode's top operand byte lies inside this operand: one byte back gives
            // n = 8 and bits 16..23 of dest. It was neither 0x00 nor 0xFF, and must not become
            // either, or that opcode would look convertible in the coded bytes. n is never 0 here,
            // which the shift by 32 - n relies on.
            for (;;) {
                const uint32_t b = (dest >> (24 - n)) & 0xFF;
                if (b != 0x00 && b != 0xFF) break;
                src = dest ^ ((uint32_t{1} << (32 - n)) - 1);
                dest = src + base;
            }
        }
        buffer[i + 1] = static_cast<uint8_t>(dest);
        buffer[i + 2] = static_cast<uint8_t>(dest >> 8);
        buffer[i + 3] = static_cast<uint8_t>(dest >> 16);
        // Bit 24 is spread over the top byte, so a converted operand still passes the 0x00 or 0xFF
        // test.
        buffer[i + 4] = (dest >> 24) & 1 ? 0xFF : 0x00;
        mask = 0;
        prev = i;
        i += 5;
    }
    return buffer;
}

TypeEncoder x86Encoder() {
    return [](std::span<const uint8_t> output) { return TypeEncoding{encodeX86(output), {{0, 1}}, {}}; };
}

TypeEncoder x86FilteredEncoder(uint32_t modelLevel) {
    return [modelLevel](std::span<const uint8_t> output) {
        const FilterEncoding filtered = encodeFilterStage(output, modelLevel);
        if (!filtered.complete) throw std::invalid_argument("the filter would not write all of the x86 output");
        return TypeEncoding{encodeX86(filtered.coded), {{1, 1}}, {}};
    };
}

bool isX86Executable(std::span<const uint8_t> file) {
    constexpr uint32_t kElfI386 = 3, kElfX8664 = 62, kPeI386 = 0x14C, kPeAmd64 = 0x8664;
    if (file.size() >= 20 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F') {
        // e_machine follows the file's own byte order (e_ident[5]: 1 little, 2 big).
        const uint32_t machine = file[5] == 2 ? uint32_t{file[18]} << 8 | file[19] : littleEndian16(file, 18);
        return machine == kElfI386 || machine == kElfX8664;
    }
    if (file.size() >= 0x40 && file[0] == 'M' && file[1] == 'Z') {
        const uint64_t pe = littleEndian32(file, 0x3C);
        // The first test keeps the subtraction from wrapping; 6 bytes cover the signature and the
        // machine field.
        if (pe > file.size() || file.size() - pe < 6) return false;
        if (file[pe] != 'P' || file[pe + 1] != 'E' || file[pe + 2] != 0 || file[pe + 3] != 0) return false;
        const uint32_t machine = littleEndian16(file, static_cast<size_t>(pe + 4));
        return machine == kPeI386 || machine == kPeAmd64;
    }
    return false;
}

}  // namespace unqbz::writer
