#include "codec/lzp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/construction_error.h"

namespace unqbz {
namespace {

// out[dst + i] = out[src + i] for i = 0 .. n - 1 in increasing order, so a
// source close behind the destination repeats itself (src < dst). The bytes
// written repeat with period dst - src, so once one period is in place the
// copy doubles from the destination itself; a source far enough behind is
// copied in one go.
inline void copyForward(uint8_t* out, uint32_t src, uint32_t dst, uint32_t n) {
    const uint32_t distance = dst - src;
    uint8_t* const to = out + dst;
    if (distance >= n) {
        std::memcpy(to, out + src, n);
        return;
    }
    std::memcpy(to, out + src, distance);
    for (uint32_t done = distance; done < n;) {
        const uint32_t chunk = std::min(done, n - done);
        std::memcpy(to + done, to, chunk);
        done += chunk;
    }
}

// Index of the next escape byte at or after ip, or length.
inline uint32_t nextEscape(const uint8_t* in, uint32_t ip, uint32_t length, uint8_t e1) {
    const void* hit = std::memchr(in + ip, e1, length - ip);
    return hit == nullptr ? length : static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - in);
}

struct MatchCode {
    uint32_t units;      // length before adding minMatch - 1
    uint32_t codeBytes;  // e1 e2 v and its extension bytes
};

// Reads the length of the code whose length byte is in[ip + 2] (non-zero).
// Returns false when its extension bytes lie beyond the input.
inline bool readMatchCode(const uint8_t* in, uint32_t ip, uint32_t length, MatchCode& code) {
    const uint32_t v = in[ip + 2];
    if (v < 0x80) {
        code = {v, 3};
        return true;
    }
    if (v < 0xC0) {
        if (length - ip <= 3) return false;
        code = {(v - 0x80) + 64u * in[ip + 3], 4};
        return true;
    }
    if (length - ip <= 4) return false;
    code = {(v - 0xC0) + 64u * in[ip + 3] + 16384u * in[ip + 4], 5};
    return true;
}

}  // namespace

LzpDecoder::LzpDecoder(std::span<uint32_t> table) : table_(table.data()) {
    if (table.size() < tableEntries) throw ConstructionError();
}

int64_t LzpDecoder::decodeBytes(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity) {
    return decode<false>(in, length, out, outCapacity);
}

int64_t LzpDecoder::decodeWords(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity) {
    return decode<true>(in, length, out, outCapacity);
}

// Table entries hold position + 1; 0 marks an entry not written in this call.
template <bool words>
int64_t LzpDecoder::decode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity) {
    if (length == 0) return 0;
    std::fill_n(table_, tableEntries, 0u);
    const uint32_t head = std::min(length, 2u);
    if (head > outCapacity) return -1;
    std::memcpy(out, in, head);
    uint32_t ip = head;
    uint32_t op = head;
    while (ip < length) {
        // Literals up to the next escape byte: each records its context.
        const uint32_t stop = nextEscape(in, ip, length, e1);
        if (stop != ip) {
            if (stop - ip > outCapacity - op) return -1;
            uint32_t ctx = out[op - 2] | (uint32_t{out[op - 1]} << 8);
            for (; ip < stop; ++ip, ++op) {
                table_[ctx] = op + 1;
                const uint8_t b = in[ip];
                out[op] = b;
                ctx = (ctx >> 8) | (uint32_t{b} << 8);
            }
            if (ip == length) break;
        }
        const uint32_t ctx = out[op - 2] | (uint32_t{out[op - 1]} << 8);
        if (length - ip > 2 && in[ip + 1] == e2) {
            if (in[ip + 2] == 0) {
                if (outCapacity - op < 2) return -1;
                table_[ctx] = op + 1;
                out[op] = e1;
                table_[out[op - 1] | (uint32_t{e1} << 8)] = op + 2;
                out[op + 1] = e2;
                op += 2;
                // Word form: three filler bytes follow (a cut-short tail is tolerated).
                ip = words ? std::min(ip + 6, length) : ip + 3;
                continue;
            }
            MatchCode code;
            if (!readMatchCode(in, ip, length, code)) return -1;
            uint32_t count;
            uint32_t codeBytes = code.codeBytes;
            if constexpr (words) {
                count = 4 * (code.units + (minMatch >> 2) - 1);
                codeBytes = codeBytes == 5 ? 8 : 4;  // padded with fillers
            } else {
                count = code.units + minMatch - 1;
            }
            const uint32_t entry = table_[ctx];
            if (entry == 0 || entry - 1 >= op) return -1;
            if (count > outCapacity - op) return -1;
            copyForward(out, entry - 1, op, count);
            op += count;
            ip = length - ip < codeBytes ? length : ip + codeBytes;
            continue;
        }
        // An escape byte that starts no code is a literal.
        if (op >= outCapacity) return -1;
        table_[ctx] = op + 1;
        out[op++] = in[ip++];
    }
    return op;
}

uint32_t HashedLzpDecoder::tableBits(uint32_t maxBlock) {
    return static_cast<uint32_t>(std::bit_width(uint64_t{maxBlock} + 1024)) - 1;
}

HashedLzpDecoder::HashedLzpDecoder(std::span<uint32_t> table, uint32_t maxBlock) : table_(table.data()) {
    const uint32_t bits = tableBits(maxBlock);
    if (bits >= 32 || table.size() < (size_t{1} << bits)) throw ConstructionError();
    tableSize_ = 1u << bits;
    tableMask_ = tableSize_ - 1;
}

void HashedLzpDecoder::resetParameters() {
    contextLag_ = defaultContextLag;
    quietAfterMatch_ = defaultContextLag;
    e1_ = static_cast<uint8_t>(defaultEscape & 0xFF);
    e2_ = static_cast<uint8_t>(defaultEscape >> 8);
}

void HashedLzpDecoder::setEscape(uint16_t value) {
    e1_ = static_cast<uint8_t>(value & 0xFF);
    e2_ = static_cast<uint8_t>(value >> 8);
}

void HashedLzpDecoder::setContextLag(uint32_t d) {
    contextLag_ = std::max(d, 4u);
    quietAfterMatch_ = std::min(contextLag_, 1024u);
}

void HashedLzpDecoder::clearTable() {
    std::fill_n(table_, tableSize_, 0u);
    generation_ = 0;
}

void HashedLzpDecoder::nextGeneration() {
    if (generation_ >= maxGeneration) clearTable();
    ++generation_;
}

int64_t HashedLzpDecoder::decodeHashed(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity) {
    clearTable();
    nextGeneration();
    return decodePass(in, length, out, outCapacity);
}

int64_t HashedLzpDecoder::decodePass(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity) {
    if (length == 0) return 0;  // (an empty input may have no address)
    const uint32_t capacity = std::min(outCapacity, maxOutput);
    const uint32_t lag = contextLag_;
    const uint32_t head = static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t{lag} + 4));
    if (head > capacity) return -1;
    if (head != 0) std::memcpy(out, in, head);  // an empty block may come without buffers
    if (head == length) return length;

    const uint32_t mask = tableMask_;
    const uint32_t tag = generation_ << positionBits;
    uint32_t* const table = table_;
    const auto hashAt = [out, mask](uint32_t p) {
        const uint32_t w = out[p - 4] | (uint32_t{out[p - 3]} << 8) | (uint32_t{out[p - 2]} << 16) |
                           (uint32_t{out[p - 1]} << 24);
        return (w ^ (w >> 19)) & mask;
    };
    // The table learns a position only lag bytes after it was written.
    const auto record = [&](uint32_t p) {
        const uint32_t q = p - lag;
        table[hashAt(q)] = tag | q;
    };

    const uint8_t e1 = e1_;
    const uint8_t e2 = e2_;
    uint32_t quiet = 0;
    uint32_t ip = head;
    uint32_t op = head;
    while (ip < length) {
        // Literals up to the next escape byte, copied at once; then the
        // positions they bring in are recorded (each record reads only bytes
        // lag behind it).
        const uint32_t stop = nextEscape(in, ip, length, e1);
        if (stop != ip) {
            const uint32_t run = stop - ip;
            if (run > capacity - op) return -1;
            std::memcpy(out + op, in + ip, run);
            const uint32_t silent = std::min(quiet, run);
            quiet -= silent;
            for (uint32_t p = op + silent; p < op + run; ++p) record(p);
            op += run;
            ip = stop;
            if (ip == length) break;
        }
        if (length - ip > 2 && in[ip + 1] == e2) {
            if (in[ip + 2] == 0) {
                if (capacity - op < 2) return -1;
                for (const uint8_t b : {e1, e2}) {
                    if (quiet == 0)
                        record(op);
                    else
                        --quiet;
                    out[op++] = b;
                }
                ip += 3;
                continue;
            }
            MatchCode code;
            if (!readMatchCode(in, ip, length, code)) return -1;
            const uint32_t count = 4 * (code.units + minMatchWords - 1);
            const uint32_t entry = table[hashAt(op)];
            if ((entry >> positionBits) != generation_) return -1;
            const uint32_t src = entry & (maxOutput - 1);
            if (uint64_t{src} + lag > op) return -1;
            if (count > capacity - op) return -1;
            copyForward(out, src, op, count);
            op += count;
            ip += code.codeBytes;
            quiet = quietAfterMatch_;
            continue;
        }
        // An escape byte that starts no code is a literal.
        if (op >= capacity) return -1;
        if (quiet == 0)
            record(op);
        else
            --quiet;
        out[op++] = in[ip++];
    }
    return op;
}

uint8_t* HashedLzpDecoder::runLzpPasses(uint32_t lzpMode, uint32_t lzpParam, std::span<uint8_t> block,
                                        std::span<uint8_t> other, uint32_t& n) {
    if (n > block.size()) return nullptr;
    if (lzpMode == 0) return block.data();
    if (lzpMode > 2 || (lzpMode == 2 && lzpParam > 15)) return nullptr;
    // The table memory held other data before (the BWT links): start clean.
    clearTable();
    std::span<uint8_t> source = block;
    std::span<uint8_t> target = other;
    const auto pass = [&]() {
        nextGeneration();
        const auto capacity =
            static_cast<uint32_t>(std::min<size_t>(target.size(), std::numeric_limits<uint32_t>::max()));
        const int64_t result = decodePass(source.data(), n, target.data(), capacity);
        if (result < 0) return false;
        n = static_cast<uint32_t>(result);
        std::swap(source, target);
        return true;
    };
    if (lzpMode == 2) {
        for (uint32_t q = lzpParam + 1; q-- > 0;) {
            resetParameters();
            setEscape(lzpPassEscape(q));
            setContextLag(lzpPassContextLag(q));
            if (!pass()) return nullptr;
        }
    }
    resetParameters();
    if (!pass()) return nullptr;
    return source.data();
}

}  // namespace unqbz
