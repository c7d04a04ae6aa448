/*
 * Replaces repeated stretches of a buffer with short codes that the LZP decoders expand again. A
 * table maps the bytes before a position to one earlier position, and the data there is the sole
 * match candidate, so a code carries a length but no distance. Encoder and decoder must therefore
 * write their table entries at the same moments, and a change to that timing has to be made on
 * both sides. The two-byte-context form and the hashed form share the code writers, and
 * encodeLzpPasses chains hashed passes.
 */
#include "writer/codec/lzp_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "codec/lzp.h"

namespace unqbz::writer {
namespace {

// Largest value the three-byte length code holds: 6 bits in its first byte and 8 in each of the
// others. The match loops cap their search with it.
constexpr uint32_t maxExtra = (1u << 22) - 1;  // 63 + 64 * 255 + 16384 * 255

void appendFillers(std::vector<uint8_t>& out, int count) {
    for (int i = 0; i < count; ++i) out.push_back(0);
}

// Appends e1 e2 and the length code for units = length - (minMatch - 1).
// padded: the word form, which pads the code to 4 or 8 bytes.
void appendMatch(std::vector<uint8_t>& out, uint8_t e1, uint8_t e2, uint32_t units, bool padded) {
    out.push_back(e1);
    out.push_back(e2);
    // Zero takes the two-byte form, 80 00, because a third byte of 0 marks an escaped pair. 200
    // becomes 88 03 (8 + 3 * 64) and 20000 becomes E0 38 01 (32 + 56 * 64 + 16384).
    if (units >= 1 && units <= 0x7F) {
        out.push_back(static_cast<uint8_t>(units));
        if (padded) out.push_back(0);
    } else if (units <= 63 + 64 * 255) {
        out.push_back(static_cast<uint8_t>(0x80 + (units & 63)));
        out.push_back(static_cast<uint8_t>(units >> 6));
    } else {
        out.push_back(static_cast<uint8_t>(0xC0 + (units & 63)));
        out.push_back(static_cast<uint8_t>((units >> 6) & 0xFF));
        out.push_back(static_cast<uint8_t>(units >> 14));
        if (padded) appendFillers(out, 3);
    }
}

// The code for the bytes e1 e2 themselves; the word form adds three fillers.
void appendEscapedPair(std::vector<uint8_t>& out, uint8_t e1, uint8_t e2, bool padded) {
    out.push_back(e1);
    out.push_back(e2);
    out.push_back(0);
    // Two source bytes become six, so output and source offsets stay equal modulo 4, as they do
    // across padded matches.
    if (padded) appendFillers(out, 3);
}

// The stretches may overlap: src only has to lie before pos, so a run can match itself one byte
// back. The caller keeps pos + limit within data.
size_t commonLength(std::span<const uint8_t> data, size_t src, size_t pos, size_t limit) {
    size_t n = 0;
    while (n < limit && data[src + n] == data[pos + n]) ++n;
    return n;
}

// Mirrors LzpDecoder::decode: the same table updates, greedy matches.
std::vector<uint8_t> encodeByteLzp(std::span<const uint8_t> data, bool words) {
    constexpr uint8_t e1 = LzpDecoder::e1;
    constexpr uint8_t e2 = LzpDecoder::e2;
    const uint32_t unit = words ? 4 : 1;
    const uint32_t base = words ? (LzpDecoder::minMatch >> 2) - 1 : LzpDecoder::minMatch - 1;
    std::vector<uint32_t> table(LzpDecoder::tableEntries, 0);  // position + 1
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 8 + 16);
    const size_t n = data.size();
    // A lookup needs two bytes of context, so the first two go out raw, even if they are e1 e2.
    const size_t head = std::min<size_t>(n, 2);
    for (size_t i = 0; i < head; ++i) out.push_back(data[i]);
    size_t pos = head;
    while (pos < n) {
        const uint32_t ctx = data[pos - 2] | (uint32_t{data[pos - 1]} << 8);
        if (table[ctx] != 0) {
            const size_t src = table[ctx] - 1;
            const size_t limit = std::min<size_t>(n - pos, size_t{base + maxExtra} * unit);
            // Rounds down to whole units: 15 equal bytes make 3 units in the word form, and the
            // remainder is coded after the match.
            const size_t units = commonLength(data, src, pos, limit) / unit;
            if (units >= base) {
                appendMatch(out, e1, e2, static_cast<uint32_t>(units - base), words);
                // Positions inside a match enter no table slot, and the entry that led to the
                // match stays as it was.
                pos += units * unit;
                continue;
            }
        }
        if (data[pos] == e1 && pos + 1 < n && data[pos + 1] == e2) {
            table[ctx] = static_cast<uint32_t>(pos + 1);
            // The pair's second byte has its own context, the byte before the pair and e1, so both
            // positions are entered.
            table[data[pos - 1] | (uint32_t{e1} << 8)] = static_cast<uint32_t>(pos + 2);
            appendEscapedPair(out, e1, e2, words);
            pos += 2;
            continue;
        }
        table[ctx] = static_cast<uint32_t>(pos + 1);
        out.push_back(data[pos++]);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> encodeLzpBytes(std::span<const uint8_t> data) { return encodeByteLzp(data, false); }

std::vector<uint8_t> encodeLzpWords(std::span<const uint8_t> data) { return encodeByteLzp(data, true); }

// Mirrors HashedLzpDecoder::decodePass.
std::vector<uint8_t> encodeHashedLzp(std::span<const uint8_t> data, uint32_t tableBits, uint16_t escape,
                                     uint32_t contextLag) {
    const auto e1 = static_cast<uint8_t>(escape & 0xFF);
    const auto e2 = static_cast<uint8_t>(escape >> 8);
    const size_t lag = std::max<uint32_t>(contextLag, 4);
    // Recording pauses for this many literal bytes after a match. With lag 66 and a match ending
    // at 500, it resumes at 566, which enters position 500, the first one after the match.
    const uint32_t quietAfterMatch = static_cast<uint32_t>(std::min<size_t>(lag, 1024));
    const uint32_t base = HashedLzpDecoder::minMatchWords - 1;
    const uint32_t mask = (1u << tableBits) - 1;
    const size_t n = data.size();

    std::vector<uint8_t> out;
    out.reserve(n + n / 8 + 16);
    // record(p) hashes the four bytes before p - lag, so p must be at least lag + 4. With lag 66
    // the first 70 bytes go out raw, and shorter input is returned unchanged.
    const size_t head = std::min(n, lag + 4);
    for (size_t i = 0; i < head; ++i) out.push_back(data[i]);
    if (head == n) return out;

    std::vector<uint32_t> table(size_t{mask} + 1, 0);  // position + 1
    const auto hashAt = [&](size_t p) {
        const uint32_t w = data[p - 4] | (uint32_t{data[p - 3]} << 8) | (uint32_t{data[p - 2]} << 16) |
                           (uint32_t{data[p - 1]} << 24);
        // Folds the top 13 bits onto the low ones, so that the byte nearest to p still counts when
        // the mask is narrow.
        return (w ^ (w >> 19)) & mask;
    };
    // Enters the position lag bytes back, not p itself, which keeps match candidates more than lag
    // bytes behind.
    const auto record = [&](size_t p) { table[hashAt(p - lag)] = static_cast<uint32_t>(p - lag + 1); };

    uint32_t quiet = 0;
    // With e1 = e2 a literal e1 followed by any code would read as a code
    // itself, so no code may directly follow a literal e1 then.
    bool afterLiteralE1 = false;
    size_t pos = head;
    while (pos < n) {
        const bool codeAllowed = !(e1 == e2 && afterLiteralE1);
        const uint32_t entry = table[hashAt(pos)];
        if (entry != 0 && codeAllowed) {
            const size_t src = entry - 1;
            const size_t limit = std::min<size_t>(n - pos, size_t{base + maxExtra} * 4);
            const size_t units = commonLength(data, src, pos, limit) / 4;
            if (units >= base) {
                appendMatch(out, e1, e2, static_cast<uint32_t>(units - base), false);
                pos += units * 4;
                quiet = quietAfterMatch;
                afterLiteralE1 = false;
                continue;
            }
        }
        if (data[pos] == e1 && pos + 1 < n && data[pos + 1] == e2) {
            // A literal e1 is only written when no e2 follows, so here a code is allowed.
            if (!codeAllowed) throw std::logic_error("escape pair after a literal escape byte");
            // Each byte of the pair counts as a literal for the table and for the pause, so the
            // pause may end between them.
            for (int i = 0; i < 2; ++i) {
                if (quiet == 0)
                    record(pos);
                else
                    --quiet;
                ++pos;
            }
            appendEscapedPair(out, e1, e2, false);
            afterLiteralE1 = false;
            continue;
        }
        if (quiet == 0)
            record(pos);
        else
            --quiet;
        afterLiteralE1 = data[pos] == e1;
        out.push_back(data[pos++]);
    }
    return out;
}

std::vector<uint8_t> encodeLzpPasses(uint32_t lzpMode, uint32_t lzpParam, std::span<const uint8_t> data,
                                     uint32_t maxBlock) {
    if (lzpMode == 0) return {data.begin(), data.end()};
    const uint32_t bits = HashedLzpDecoder::tableBits(maxBlock);
    // The decoder's last pass is the default one, so it is applied first here.
    std::vector<uint8_t> coded = encodeHashedLzp(data, bits);
    if (lzpMode == 2) {
        // Runs lzpParam + 1 further passes, each over the previous output: lzpParam 2 gives four
        // passes with the default one.
        for (uint32_t q = 0; q <= lzpParam; ++q)
            coded = encodeHashedLzp(coded, bits, lzpPassEscape(q), lzpPassContextLag(q));
    }
    return coded;
}

}  // namespace unqbz::writer
