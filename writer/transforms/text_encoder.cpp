#include "writer/transforms/text_encoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "entropy/frequency_model.h"
#include "transforms/text_dictionary.h"
#include "transforms/text_transform.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"

namespace unqbz::writer {

namespace {

using Bytes = std::vector<uint8_t>;
using TT = TextTransform;

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kFirstSquare = 0xC0;
constexpr uint32_t kPassSymbol = TT::kLineSymbols - 1;
constexpr uint32_t kMaxCountedSpaces = 24;
constexpr uint32_t kFirstBreakSpace = 8;  // symbol 0 breaks at the 8th counted space

bool isLower(uint8_t b) { return b >= 'a' && b <= 'z'; }
bool isUpper(uint8_t b) { return b >= 'A' && b <= 'Z'; }
bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

Bytes escapeCapitals(std::span<const uint8_t> in, uint8_t capitalEscape) {
    Bytes out;
    out.reserve(in.size() + in.size() / 16);
    for (const uint8_t b : in) {
        if (isUpper(b) || b == capitalEscape) {
            out.push_back(capitalEscape);
            out.push_back(static_cast<uint8_t>(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// Dictionary codes by their first two letters, longest text first.
class DictionaryIndex {
public:
    DictionaryIndex() {
        for (uint32_t i = 0; i < kDictionaryCodes; ++i) {
            const std::string_view t = kTextDictionary[i];
            byPrefix_[slot(static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]))].push_back(
                static_cast<uint8_t>(kFirstDictionaryCode + i));
        }
        for (auto& codes : byPrefix_)
            std::stable_sort(codes.begin(), codes.end(),
                             [](uint8_t a, uint8_t b) { return textOf(a).size() > textOf(b).size(); });
    }

    // The longest code below codeLimit whose text starts at in[i]; 0 for none.
    uint8_t match(std::span<const uint8_t> in, size_t i, uint32_t codeLimit) const {
        if (in.size() - i < 2 || !isLower(in[i]) || !isLower(in[i + 1])) return 0;
        for (const uint8_t code : byPrefix_[slot(in[i], in[i + 1])]) {
            const std::string_view t = textOf(code);
            if (code >= codeLimit || in.size() - i < t.size()) continue;
            if (std::equal(t.begin(), t.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                           [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; }))
                return code;
        }
        return 0;
    }

    static std::string_view textOf(uint8_t code) { return kTextDictionary[code - kFirstDictionaryCode]; }

private:
    static size_t slot(uint8_t a, uint8_t b) { return static_cast<size_t>(a - 'a') * 26 + static_cast<size_t>(b - 'a'); }
    std::array<std::vector<uint8_t>, 26 * 26> byPrefix_;
};

std::optional<Bytes> compressDictionary(std::span<const uint8_t> in, uint8_t literalEscape, uint32_t codeLimit) {
    static const DictionaryIndex index;
    // An escape inside the code range would be read as a code.
    const bool canEscape = !isDictionaryCode(literalEscape);
    Bytes out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        if (const uint8_t code = index.match(in, i, codeLimit); code != 0) {
            out.push_back(code);
            i += DictionaryIndex::textOf(code).size();
            continue;
        }
        const uint8_t b = in[i++];
        if (isDictionaryCode(b) || b == literalEscape) {
            if (!canEscape) return std::nullopt;
            out.push_back(literalEscape);
        }
        out.push_back(b);
    }
    return out;
}

// Bits 4 and 5 without bit 3: the decoder turns the byte after each CR into
// LF, so every CR but a last one needs its LF, which becomes a space.
std::optional<Bytes> crLfToCrSpace(std::span<const uint8_t> in) {
    Bytes out(in.begin(), in.end());
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] != kCarriageReturn) continue;
        if (out[i + 1] != kLineFeed) return std::nullopt;
        out[++i] = kSpace;
    }
    return out;
}

// Bit 4 or 5 alone: the decoder drops one space after each line end.
Bytes spaceAfter(std::span<const uint8_t> in, uint8_t lineEnd) {
    Bytes out;
    out.reserve(in.size() + in.size() / 32);
    for (const uint8_t b : in) {
        out.push_back(b);
        if (b == lineEnd) out.push_back(kSpace);
    }
    return out;
}

// Bits 3, 4 and 5: the decoder puts an LF behind every CR, so each CR must
// have one, which is dropped here.
std::optional<Bytes> dropLfAfterCr(std::span<const uint8_t> in) {
    Bytes out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] != kCarriageReturn) continue;
        if (i + 1 == in.size() || in[i + 1] != kLineFeed) return std::nullopt;
        ++i;
    }
    return out;
}

// The line-break coder. It follows the decoder's state: once a symbol is due
// (at the first space after a break) its value is left open until the line
// shows where the break falls. A line end at counted position 8..25 becomes
// a space and fixes the symbol; the 25th space fixes it at "pass" (18); a
// line end that comes earlier stays, keeps the open symbol and gets a space
// behind it for the decoder to drop.
std::pair<Bytes, std::vector<uint32_t>> codeLineBreaks(std::span<const uint8_t> in, uint8_t lineEnd) {
    Bytes out;
    out.reserve(in.size() + in.size() / 64);
    std::vector<uint32_t> symbols;
    bool open = false;
    uint32_t spaces = 0;
    for (const uint8_t b : in) {
        if (b == kSpace) {
            if (!open) {
                open = true;
                symbols.push_back(kPassSymbol);
            }
            out.push_back(kSpace);
            if (spaces < kMaxCountedSpaces) {
                ++spaces;
            } else {
                symbols.back() = kPassSymbol;
                open = false;
                spaces = 0;
            }
        } else if (b == lineEnd) {
            if (open && spaces + 1 >= kFirstBreakSpace) {
                symbols.back() = spaces + 1 - kFirstBreakSpace;
                out.push_back(kSpace);
                open = false;
            } else {
                out.push_back(lineEnd);
                out.push_back(kSpace);
            }
            spaces = 0;
        } else {
            out.push_back(b);
        }
    }
    // A symbol still open lets the rest pass: fewer than 25 spaces follow it.
    return {std::move(out), std::move(symbols)};
}

// The symbols through the decoder's line model; the bytes come out in the
// order the decoder's range decoder reads them, four at the end included.
Bytes rangeCodeSymbols(const std::vector<uint32_t>& symbols) {
    FrequencyModel model(nullptr, TT::kLineSymbols);
    model.configure(TT::kLineIncrement, TT::kLineFreqLimit, TT::kLineTotalLimit);
    Bytes out;
    RangeEncoder encoder(out);
    for (const uint32_t s : symbols) encodeSymbol(encoder, model, s);
    encoder.flushEncoding();
    return out;
}

// Move numbers ("12." for the 12th since the last ']') become 0 bytes and
// squares a1..h8 one byte from 0xC0. The decoder rewrites every 0 byte and
// every byte from 0xC0, so those may not occur; it copies inputs of up to two
// bytes unchanged, so a result that short is left uncoded.
std::optional<Bytes> encodeChess(std::span<const uint8_t> in) {
    if (in.size() <= 2) return Bytes(in.begin(), in.end());
    for (const uint8_t b : in)
        if (b == 0 || b >= kFirstSquare) return std::nullopt;
    Bytes out;
    out.reserve(in.size());
    uint32_t move = 0;
    for (size_t i = 0; i < in.size();) {
        const uint8_t b = in[i];
        if (b == ']') {
            move = 0;
        } else if (isDigit(b) && (i == 0 || !isDigit(in[i - 1]))) {
            const std::string number = std::to_string(move + 1) + ".";
            if (in.size() - i >= number.size() &&
                std::equal(number.begin(), number.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                           [](char c, uint8_t x) { return static_cast<uint8_t>(c) == x; })) {
                out.push_back(0);
                ++move;
                i += number.size();
                continue;
            }
        } else if (b >= 'a' && b <= 'h' && i + 1 < in.size() && in[i + 1] >= '1' && in[i + 1] <= '8') {
            out.push_back(static_cast<uint8_t>(kFirstSquare + ((b - 'a') << 3) + (in[i + 1] - '1')));
            i += 2;
            continue;
        }
        out.push_back(b);
        ++i;
    }
    if (out.size() <= 2) return Bytes(in.begin(), in.end());
    return out;
}

}  // namespace

uint32_t explicitEscapeFlags(uint8_t capitalEscape, uint8_t literalEscape) {
    const uint32_t a = 255u - capitalEscape;
    const uint32_t b = (254u - a - literalEscape) & 0xFF;
    return TT::kExplicitEscapes | (a << 8) | (b << 16);
}

std::optional<TypeEncoding> encodeText(std::span<const uint8_t> text, uint32_t textFlags) {
    if ((textFlags & TT::kSubstitution) != 0) throw std::invalid_argument("the substitution table is not known");
    const bool chess = (textFlags & TT::kChess) != 0;
    Bytes data(text.begin(), text.end());
    if ((textFlags & TT::kCapitals) != 0) data = escapeCapitals(data, TT::capitalEscapeOf(textFlags));
    if ((textFlags & TT::kDictionary) != 0) {
        // Chess notation turns every byte from 0xC0 into a square.
        auto coded = compressDictionary(data, TT::literalEscapeOf(textFlags), chess ? kFirstSquare : 0x100);
        if (!coded) return std::nullopt;
        data = std::move(*coded);
    }

    TypeEncoding encoding;
    const bool feeds = (textFlags & TT::kLineFeeds) != 0;
    const bool returns = (textFlags & TT::kCarriageReturns) != 0;
    if ((textFlags & TT::kLineBreaks) != 0) {
        if (feeds && returns) {
            auto collapsed = dropLfAfterCr(data);
            if (!collapsed) return std::nullopt;
            data = std::move(*collapsed);
        }
        auto [coded, symbols] = codeLineBreaks(data, returns ? kCarriageReturn : kLineFeed);
        data = std::move(coded);
        encoding.side = rangeCodeSymbols(symbols);
    } else if (feeds && returns) {
        auto coded = crLfToCrSpace(data);
        if (!coded) return std::nullopt;
        data = std::move(*coded);
    } else if (feeds || returns) {
        data = spaceAfter(data, feeds ? kLineFeed : kCarriageReturn);
    }

    if (chess) {
        auto coded = encodeChess(data);
        if (!coded) return std::nullopt;
        data = std::move(*coded);
    }
    encoding.input = std::move(data);
    encoding.fields = {{textFlags & 0xFFFFFF, TT::kFlagBits}};
    return encoding;
}

bool looksLikeText(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return false;
    size_t controls = 0;
    size_t high = 0;
    for (const uint8_t b : bytes) {
        if (b == 0) return false;
        if ((b < 0x20 && b != '\t' && b != kLineFeed && b != '\f' && b != kCarriageReturn) || b == 0x7F) ++controls;
        if (b >= 0x80) ++high;
    }
    return controls * 1000 <= bytes.size() && high * 10 <= bytes.size();
}

namespace {

struct LineCounts {
    size_t crLf = 0;
    size_t loneCr = 0;  // a CR at the very end of the text is not counted
    size_t loneLf = 0;
    size_t lines = 0;
    size_t wrapped = 0;  // lines that start with a letter and hold 7..24 spaces
};

LineCounts countLines(std::span<const uint8_t> t) {
    LineCounts c;
    size_t lineStart = 0;
    size_t spaces = 0;
    const auto endLine = [&](size_t at) {
        if (at > lineStart) {
            ++c.lines;
            const uint8_t first = t[lineStart];
            if ((isLower(first) || isUpper(first)) && spaces >= 7 && spaces <= 24) ++c.wrapped;
        }
        spaces = 0;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const uint8_t b = t[i];
        if (b == kSpace) {
            ++spaces;
        } else if (b == kCarriageReturn) {
            if (i + 1 < t.size() && t[i + 1] == kLineFeed) {
                ++c.crLf;
                endLine(i);
                lineStart = i + 2;
                ++i;
            } else {
                if (i + 1 < t.size()) ++c.loneCr;
                endLine(i);
                lineStart = i + 1;
            }
        } else if (b == kLineFeed) {
            ++c.loneLf;
            endLine(i);
            lineStart = i + 1;
        }
    }
    return c;
}

bool isGameRecord(std::span<const uint8_t> t, std::string_view name) {
    if (name.size() >= 4) {
        std::string ext(name.substr(name.size() - 4));
        for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        if (ext == ".pgn") return true;
    }
    static constexpr std::string_view tag = "[Event ";
    return std::search(t.begin(), t.end(), tag.begin(), tag.end(),
                       [](uint8_t b, char c) { return b == static_cast<uint8_t>(c); }) != t.end();
}

// Two escape bytes below 0xC0 outside the dictionary codes that the text does
// not use, for chess notation; nullopt when there are none.
std::optional<std::pair<uint8_t, uint8_t>> chessEscapes(std::span<const uint8_t> t) {
    std::array<bool, 256> used{};
    for (const uint8_t b : t) used[b] = true;
    std::vector<uint8_t> free;
    for (uint32_t b = 1; b < 0x80 && free.size() < 2; ++b)
        if (!used[b] && b != kLineFeed && b != kCarriageReturn && b != kSpace && b != ']') free.push_back(static_cast<uint8_t>(b));
    if (free.size() < 2) return std::nullopt;
    return std::pair{free[0], free[1]};
}

}  // namespace

uint32_t chooseTextFlags(std::span<const uint8_t> text, std::string_view name) {
    if (!looksLikeText(text)) return 0;
    uint32_t flags = 0;
    size_t letters = 0;
    bool capitals = false;
    for (const uint8_t b : text) {
        if (isLower(b) || isUpper(b)) ++letters;
        capitals |= isUpper(b);
    }
    if (capitals) flags |= TT::kCapitals;
    if (letters * 2 >= text.size()) flags |= TT::kDictionary;

    const LineCounts lines = countLines(text);
    uint32_t lineEnds = 0;
    if (lines.crLf != 0 && lines.loneCr == 0 && lines.loneLf == 0)
        lineEnds = TT::kLineFeeds | TT::kCarriageReturns;
    else if (lines.loneLf != 0 && lines.crLf == 0 && lines.loneCr == 0)
        lineEnds = TT::kLineFeeds;
    else if (lines.loneCr != 0 && lines.crLf == 0 && lines.loneLf == 0)
        lineEnds = TT::kCarriageReturns;
    flags |= lineEnds;
    const bool prose = lineEnds != 0 && lines.wrapped * 2 >= lines.lines && lines.lines >= 4;
    if (prose) flags |= TT::kLineBreaks;

    if (isGameRecord(text, name)) {
        if (const auto escapes = chessEscapes(text)) flags |= TT::kChess | explicitEscapeFlags(escapes->first, escapes->second);
    }

    // The first of these that codes the text.
    const uint32_t withoutLineEnds = flags & ~(TT::kLineBreaks | TT::kLineFeeds | TT::kCarriageReturns);
    const uint32_t candidates[] = {
        flags,
        flags & ~TT::kLineBreaks,
        withoutLineEnds,
        withoutLineEnds & ~(TT::kChess | TT::kExplicitEscapes | 0xFFFF00u),
    };
    for (const uint32_t c : candidates)
        if (encodeText(text, c)) return c;
    return 0;
}

SubBlockRecipe textSubBlock(std::vector<uint8_t> bytes, uint32_t textFlags) {
    return SubBlockRecipe::encoded(4, std::move(bytes), [textFlags](std::span<const uint8_t> output) {
        std::optional<TypeEncoding> encoding = encodeText(output, textFlags);
        if (!encoding) throw std::invalid_argument("these text flags cannot code the sub-block");
        return std::move(*encoding);
    });
}

}  // namespace unqbz::writer
