#include "transforms/text_transform.h"

#include <algorithm>
#include <array>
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

// The dictionary as the decoder's look-up: four letter bytes (written whole,
// advanced by length) for each code, length 0 for every other byte.
struct PackedText {
    std::array<uint8_t, kMaxDictionaryText> letters{};
    uint8_t length = 0;
};

constexpr std::array<PackedText, 256> packDictionary() {
    std::array<PackedText, 256> table{};
    for (uint32_t i = 0; i < kDictionaryCodes; ++i) {
        PackedText& entry = table[kFirstDictionaryCode + i];
        const std::string_view text = kTextDictionary[i];
        for (size_t k = 0; k < text.size(); ++k) entry.letters[k] = static_cast<uint8_t>(text[k]);
        entry.length = static_cast<uint8_t>(text.size());
    }
    return table;
}

constexpr std::array<PackedText, 256> kPackedDictionary = packDictionary();

// Output cursor of one step over a span: every write is checked against the
// room left, so a step can never pass the end of its buffer.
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
    uint8_t* at(size_t k) { return base_ + k; }
    size_t room() const { return capacity_ - used_; }
    size_t used() const { return used_; }
    void advance(size_t n) { used_ += n; }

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
    Output o(out);
    const uint8_t* ip = in.data();
    const uint8_t* const end = ip + in.size();
    while (ip != end) {
        const size_t stretch = std::min(static_cast<size_t>(end - ip), o.room() / kMaxDictionaryText);
        if (stretch != 0) {
            // An escape may take the byte just behind the stretch; its one
            // output byte for two input bytes stays within the bound.
            const uint8_t* const stop = ip + stretch;
            uint8_t* const base = o.at(0);
            size_t op = o.used();
            while (ip < stop) {
                const uint8_t b = *ip++;
                const PackedText& text = kPackedDictionary[b];
                if (text.length != 0) {
                    std::memcpy(base + op, text.letters.data(), kMaxDictionaryText);
                    op += text.length;
                } else if (b != literalEscape) {
                    base[op++] = b;
                } else if (ip != end) {
                    base[op++] = *ip++;
                }
            }
            o.advance(op - o.used());
            continue;
        }
        // Less than four bytes of room: exact checks.
        const uint8_t b = *ip++;
        const PackedText& text = kPackedDictionary[b];
        bool fits = true;
        if (text.length != 0)
            fits = o.put(text.letters.data(), text.length);
        else if (b != literalEscape)
            fits = o.put(b);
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
    uint32_t spaces = 0;
    const size_t n = in.size();
    bool fits = true;
    for (size_t i = 0; i < n && fits; ++i) {
        const uint8_t x = in[i];
        if (x == kSpace) {
            if (pending == kNoLineLength) pending = lineModel_.decodeSymbol();
            if (spaces < std::min(pending + 7, kMaxCountedSpaces)) {
                ++spaces;
                fits = o.put(kSpace);
            } else {
                fits = pending == kPassSymbol ? o.put(kSpace) : putLineEnd();
                pending = kNoLineLength;
                spaces = 0;
            }
        } else if (x == lineEnd) {
            fits = putLineEnd();
            spaces = 0;
            if (i + 1 < n && in[i + 1] == kSpace) ++i;
        } else {
            fits = o.put(x);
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
