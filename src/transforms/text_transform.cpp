#include "transforms/text_transform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>

#include "entropy/range_decoder.h"
#include "transforms/text_dictionary.h"

namespace unqbz {

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kChessReset = 0x5D;  // ']' ends a game's tags: move numbers start again
constexpr uint8_t kFirstSquare = 0xC0;
constexpr uint8_t kCaseBit = 0x20;
constexpr uint32_t kNoLineLength = TextTransform::kLineSymbols;  // no symbol decoded since the last break
constexpr uint32_t kPassSymbol = kNoLineLength - 1;              // 25 spaces pass, counting restarts
constexpr uint32_t kMaxCountedSpaces = 24;
constexpr size_t kMaxDictionaryText = 4;

// The dictionary as the decoder's look-up, for every byte: the letters of a
// code, or the byte itself with length 1. Four bytes are always written and
// the output advanced by the length, so the loop needs no branch per byte.
struct alignas(8) PackedText {
    std::array<uint8_t, kMaxDictionaryText> letters{};
    uint32_t length = 1;
};

constexpr std::array<PackedText, 256> packDictionary() {
    std::array<PackedText, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) table[b].letters[0] = static_cast<uint8_t>(b);
    for (uint32_t i = 0; i < kDictionaryCodes; ++i) {
        PackedText& entry = table[kFirstDictionaryCode + i];
        const std::string_view text = kTextDictionary[i];
        for (size_t k = 0; k < text.size(); ++k) entry.letters[k] = static_cast<uint8_t>(text[k]);
        entry.length = static_cast<uint32_t>(text.size());
    }
    return table;
}

constexpr std::array<PackedText, 256> kPackedDictionary = packDictionary();

// Output cursor of one step over a span. put() checks every write against
// the room left; bulk writers check room() themselves, write at cursor() and
// advance() by what they wrote. Either way nothing lands past the buffer.
class Output {
public:
    explicit Output(std::span<uint8_t> out) : base_(out.data()), capacity_(out.size()) {}

    bool put(uint8_t b) {
        if (used_ == capacity_) [[unlikely]]
            return false;
        base_[used_++] = b;
        return true;
    }
    bool put(const uint8_t* bytes, size_t n) {
        if (n > capacity_ - used_) [[unlikely]]
            return false;
        if (n != 0) std::memcpy(base_ + used_, bytes, n);
        used_ += n;
        return true;
    }
    uint8_t* cursor() { return base_ + used_; }
    size_t room() const { return capacity_ - used_; }
    size_t used() const { return used_; }
    void advance(size_t n) {
        assert(n <= room());
        used_ += n;
    }

private:
    uint8_t* base_;
    size_t capacity_;
    size_t used_ = 0;
};

int64_t copyAll(std::span<const uint8_t> in, std::span<uint8_t> out) {
    Output o(out);
    if (!o.put(in.data(), in.size())) return -1;
    return static_cast<int64_t>(o.used());
}

// Move numbers (0 bytes), board squares (0xC0..0xFF) and ']' resets.
int64_t decodeChess(std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (in.size() <= 2) return copyAll(in, out);
    Output o(out);
    uint32_t move = 0;
    for (const uint8_t b : in) {
        bool fits;
        if (b == 0) {
            ++move;
            std::array<char, 11> digits{};
            char* end = std::to_chars(digits.data(), digits.data() + digits.size() - 1, move).ptr;
            *end++ = '.';
            fits = o.put(reinterpret_cast<const uint8_t*>(digits.data()), static_cast<size_t>(end - digits.data()));
        } else if (b >= kFirstSquare) {
            const uint8_t square[2] = {static_cast<uint8_t>('a' + ((b - kFirstSquare) >> 3)),
                                       static_cast<uint8_t>('1' + (b & 7))};
            fits = o.put(square, 2);
        } else {
            if (b == kChessReset) move = 0;
            fits = o.put(b);
        }
        if (!fits) return -1;
    }
    return static_cast<int64_t>(o.used());
}

// Copies in up to and including the next byte equal to mark; returns where
// the scan stopped (one past the mark, or the end).
const uint8_t* copyThrough(const uint8_t* ip, const uint8_t* end, uint8_t mark, Output& o, bool& fits) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(ip, mark, static_cast<size_t>(end - ip)));
    const uint8_t* stop = hit != nullptr ? hit + 1 : end;
    fits = o.put(ip, static_cast<size_t>(stop - ip));
    return stop;
}

// Without the line-break step: with both line-end bits every byte after a 13
// becomes 10 (13 13 gives 13 10); with one of them one space after each 10
// (or 13) is dropped.
int64_t decodeLineEnds(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t textFlags) {
    const bool feeds = (textFlags & TextTransform::kLineFeeds) != 0;
    const bool returns = (textFlags & TextTransform::kCarriageReturns) != 0;
    Output o(out);
    const uint8_t* ip = in.data();
    const uint8_t* const end = ip + in.size();
    const uint8_t mark = returns ? kCarriageReturn : kLineFeed;
    while (ip != end) {
        bool fits;
        ip = copyThrough(ip, end, mark, o, fits);
        if (!fits) return -1;
        if (ip == end) break;
        if (feeds && returns) {
            if (!o.put(kLineFeed)) return -1;
            ++ip;
        } else if (*ip == kSpace) {
            ++ip;
        }
    }
    return static_cast<int64_t>(o.used());
}

// Each code becomes its letters; the literal escape passes the next byte on
// unchanged. A code never produces more than four bytes, so stretches of
// input with room for four bytes each run without per-byte checks.
int64_t expandDictionary(std::span<const uint8_t> in, std::span<uint8_t> out, uint8_t literalEscape) {
    // An escape in the code range is read as a code: no byte matches 256.
    const uint32_t escape = isDictionaryCode(literalEscape) ? 256u : literalEscape;
    Output o(out);
    const uint8_t* ip = in.data();
    const uint8_t* const end = ip + in.size();
    while (ip != end) {
        const size_t stretch = std::min(static_cast<size_t>(end - ip), o.room() / kMaxDictionaryText);
        if (stretch != 0) {
            // An escape may take the byte just behind the stretch; its one
            // output byte for two input bytes stays within the bound.
            const uint8_t* const stop = ip + stretch;
            uint8_t* op = o.cursor();
            uint8_t* const start = op;
            while (ip < stop) {
                const uint8_t b = *ip++;
                if (b == escape) [[unlikely]] {
                    if (ip != end) *op++ = *ip++;
                    continue;
                }
                const PackedText& text = kPackedDictionary[b];
                std::memcpy(op, text.letters.data(), kMaxDictionaryText);
                op += text.length;
            }
            o.advance(static_cast<size_t>(op - start));
            continue;
        }
        // Less than four bytes of room: exact checks.
        const uint8_t b = *ip++;
        bool fits = true;
        if (b != escape)
            fits = o.put(kPackedDictionary[b].letters.data(), kPackedDictionary[b].length);
        else if (ip != end)
            fits = o.put(*ip++);
        if (!fits) return -1;
    }
    return static_cast<int64_t>(o.used());
}

// The capital escape is dropped and the byte after it toggles case; an
// escape as the last byte produces nothing.
int64_t restoreCapitals(std::span<const uint8_t> in, std::span<uint8_t> out, uint8_t capitalEscape) {
    Output o(out);
    const uint8_t* ip = in.data();
    const uint8_t* const end = ip + in.size();
    while (ip != end) {
        const auto* hit = static_cast<const uint8_t*>(std::memchr(ip, capitalEscape, static_cast<size_t>(end - ip)));
        const uint8_t* const stop = hit != nullptr ? hit : end;
        if (!o.put(ip, static_cast<size_t>(stop - ip))) return -1;
        ip = stop;
        if (ip == end) break;
        if (++ip == end) break;
        if (!o.put(static_cast<uint8_t>(*ip++ ^ kCaseBit))) return -1;
    }
    return static_cast<int64_t>(o.used());
}

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

// 0x80 in every byte of v equal to b, 0 elsewhere (exact: no carries cross
// bytes, since (x & 0x7F) + 0x7F never passes 0xFE).
uint64_t bytesEqual(uint64_t v, uint8_t b) {
    const uint64_t x = v ^ (kOnes * b);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Index of the first flagged byte of a bytesEqual mask (not 0) in memory order.
size_t firstFlagged(uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(mask) >> 3);
    return static_cast<size_t>(std::countl_zero(mask) >> 3);
}

// Copies the bytes of in that are neither spaces nor mark to o, up to the
// first one that is (or the end), and returns where it stopped; nullptr when
// o is full first. Eight bytes at a time while there is room for eight: they
// are stored whole and the output advanced by the bytes before the match.
const uint8_t* copyToSpaceOr(const uint8_t* p, const uint8_t* end, uint8_t mark, Output& o) {
    while (end - p >= 8 && o.room() >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        std::memcpy(o.cursor(), &v, 8);
        const uint64_t hits = bytesEqual(v, kSpace) | bytesEqual(v, mark);
        if (hits != 0) {
            const size_t k = firstFlagged(hits);
            o.advance(k);
            return p + k;
        }
        o.advance(8);
        p += 8;
    }
    for (; p != end && *p != kSpace && *p != mark; ++p)
        if (!o.put(*p)) return nullptr;
    return p;
}

enum class Step : uint32_t { chess, lineBreaks, lineEnds, dictionary, capitals };

}  // namespace

TextTransform::TextTransform() : lineModel_(nullptr, kLineSymbols) {
    lineModel_.configure(kLineIncrement, kLineFreqLimit, kLineTotalLimit);
}

// Spaces and line ends of the wrapped lines: the model's symbol, decoded at
// the first space after a break, says which counted space is the next break.
int64_t TextTransform::decodeLineBreaks(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t textFlags,
                                        DirectionalBitReader& sideReader) {
    const uint8_t lineEnd = (textFlags & kCarriageReturns) != 0 ? kCarriageReturn : kLineFeed;
    // With both line-end bits every 13 of the result is followed by a 10.
    const bool expand = (textFlags & kLineFeeds) != 0 && (textFlags & kCarriageReturns) != 0;

    BitReaderStream bytes(sideReader);
    RangeDecoder coder;
    lineModel_.attachCoder(&coder);
    lineModel_.reset();
    coder.startDecoding(bytes);

    Output o(out);
    const auto putLineEnd = [&] { return o.put(lineEnd) && (!expand || o.put(kLineFeed)); };
    uint32_t pending = kNoLineLength;
    uint32_t limit = 0;  // counted spaces before the next break, once pending is known
    uint32_t spaces = 0;
    const uint8_t* ip = in.data();
    const uint8_t* const end = ip + in.size();
    bool fits = true;
    while (ip != end && fits) {
        // Eight bytes without a line end whose spaces are all counted ones
        // go through whole: most of a wrapped line.
        if (pending != kNoLineLength) {
            while (end - ip >= 8 && o.room() >= 8) {
                uint64_t v;
                std::memcpy(&v, ip, 8);
                if (bytesEqual(v, lineEnd) != 0) break;
                const auto counted = static_cast<uint32_t>(std::popcount(bytesEqual(v, kSpace)));
                if (spaces + counted > limit) break;
                std::memcpy(o.cursor(), &v, 8);
                o.advance(8);
                ip += 8;
                spaces += counted;
            }
        }
        // Bytes other than spaces and line ends are copied as they are.
        ip = copyToSpaceOr(ip, end, lineEnd, o);
        if (ip == nullptr) {
            fits = false;
            break;
        }
        if (ip == end) break;
        if (*ip++ == kSpace) {
            if (pending == kNoLineLength) {
                pending = lineModel_.decodeSymbol();
                limit = std::min(pending + 7, kMaxCountedSpaces);
            }
            if (spaces < limit) {
                ++spaces;
                fits = o.put(kSpace);
            } else {
                fits = pending == kPassSymbol ? o.put(kSpace) : putLineEnd();
                pending = kNoLineLength;
                spaces = 0;
            }
        } else {
            fits = putLineEnd();
            spaces = 0;
            if (ip != end && *ip == kSpace) ++ip;
        }
    }
    lineModel_.attachCoder(nullptr);
    // A coded value outside its total only comes from damaged side data.
    if (!fits || coder.error()) return -1;
    return static_cast<int64_t>(o.used());
}

int64_t TextTransform::decodeText(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t textFlags,
                                  std::span<uint8_t> scratchA, std::span<uint8_t> scratchB,
                                  DirectionalBitReader& sideReader) {
    if ((textFlags & kSubstitution) != 0) return kUnsupported;

    // The steps in decoding order.
    std::array<Step, 5> steps{};
    size_t count = 0;
    if ((textFlags & kChess) != 0) steps[count++] = Step::chess;
    if ((textFlags & kLineBreaks) != 0)
        steps[count++] = Step::lineBreaks;
    else if ((textFlags & (kLineFeeds | kCarriageReturns)) != 0)
        steps[count++] = Step::lineEnds;
    if ((textFlags & kDictionary) != 0) steps[count++] = Step::dictionary;
    if ((textFlags & kCapitals) != 0) steps[count++] = Step::capitals;
    if (count == 0) {
        const int64_t n = copyAll(src, dst);
        return n < 0 ? kDamaged : n;
    }

    // The first step reads src; results alternate between the work buffers,
    // and the last step writes dst.
    std::span<const uint8_t> current = src;
    for (size_t k = 0; k < count; ++k) {
        const std::span<uint8_t> target = k + 1 == count ? dst : (k % 2 == 0 ? scratchA : scratchB);
        int64_t n = -1;
        switch (steps[k]) {
            case Step::chess: n = decodeChess(current, target); break;
            case Step::lineBreaks: n = decodeLineBreaks(current, target, textFlags, sideReader); break;
            case Step::lineEnds: n = decodeLineEnds(current, target, textFlags); break;
            case Step::dictionary: n = expandDictionary(current, target, literalEscapeOf(textFlags)); break;
            case Step::capitals: n = restoreCapitals(current, target, capitalEscapeOf(textFlags)); break;
        }
        if (n < 0) return kDamaged;
        current = target.first(static_cast<size_t>(n));
    }
    return static_cast<int64_t>(current.size());
}

}  // namespace unqbz
