/*
 * Builds the shown texts from a printf-like format and tagged arguments. format walks the text
 * once, parses each conversion into a Conversion, takes the arguments strictly in order, reads
 * them through the as... helpers and places the result with padNumber or padText. Text arguments
 * are escaped before their width is measured, so the width applies to what is really shown.
 * Character lengths and offsets come from the platform's UTF-8 functions, on which both the
 * cutting and the search for control characters depend.
 */
#include "archive/format.h"

#include <cmath>
#include <cstdio>

#include "platform/text_encoding.h"

namespace unqbz {

namespace {

// A dot without digits has a meaning of its own: it groups the digits of whole numbers, and lets a
// cut %s begin with "...". That is why dot and hasPrecision are kept apart.
struct Conversion {
    bool left = false;     // '-'
    bool zero = false;     // '0'
    bool dot = false;      // '.' seen
    bool hasPrecision = false;
    size_t width = 0;
    size_t precision = 0;
};

// Numeric value of an argument as the conversion letter wants it; a missing or
// mismatched argument reads as 0 so that no text can make the formatter fail.
int64_t asSigned(const FormatArg* a) {
    if (!a) return 0;
    switch (a->kind) {
    case FormatArg::Kind::i32: return static_cast<int32_t>(a->i);
    case FormatArg::Kind::u32:
    case FormatArg::Kind::character: return static_cast<int32_t>(static_cast<uint32_t>(a->u));
    // Only the low 32 bits count for %d, read as signed: 4294967295 gives -1. Larger values need
    // %U.
    case FormatArg::Kind::u64: return static_cast<int32_t>(static_cast<uint32_t>(a->u));
    case FormatArg::Kind::f64: return 0;
    default: return 0;
    }
}

uint64_t asUnsigned64(const FormatArg* a) {
    if (!a) return 0;
    switch (a->kind) {
    // A negative value wraps to a large unsigned one; asUnsigned32 then keeps its low half, so -1
    // shows as ffffffff with %x.
    case FormatArg::Kind::i32: return static_cast<uint64_t>(a->i);
    case FormatArg::Kind::u32:
    case FormatArg::Kind::character:
    case FormatArg::Kind::u64: return a->u;
    default: return 0;
    }
}

uint32_t asUnsigned32(const FormatArg* a) { return static_cast<uint32_t>(asUnsigned64(a)); }

// Whole numbers are accepted for %f as well; a character or a text reads as 0.
double asDouble(const FormatArg* a) {
    if (!a) return 0;
    switch (a->kind) {
    case FormatArg::Kind::f64: return a->d;
    case FormatArg::Kind::i32: return static_cast<double>(a->i);
    case FormatArg::Kind::u32:
    case FormatArg::Kind::u64: return static_cast<double>(a->u);
    default: return 0;
    }
}

// Serves %s and %z. The result is only a view, so the argument's text must outlive its use.
std::string_view asText(const FormatArg* a) {
    if (!a) return {};
    if (a->kind == FormatArg::Kind::text || a->kind == FormatArg::Kind::bytes) return a->s;
    return {};
}

std::string decimal(uint64_t v, bool group) {
    std::string digits = std::to_string(v);
    if (!group) return digits;
    std::string out;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one with 6 and
        // one with 3 digits left, giving 1,234,567. The test i > 0 prevents a leading comma in
        // 123456.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Pads a number to the width: zeros after the sign with '0', else spaces.
void padNumber(std::string& out, std::string body, bool negative, const Conversion& conv) {
    std::string sign = negative ? "-" : "";
    size_t len = sign.size() + body.size();
    // A number is never cut, even when it exceeds the width. '-' wins over '0', as trailing zeros
    // would change the value. For -5 and width 4 the three forms are "-5  ", "-005" and "  -5".
    if (len >= conv.width) {
        out += sign + body;
    } else if (conv.left) {
        out += sign + body + std::string(conv.width - len, ' ');
    } else if (conv.zero) {
        out += sign + std::string(conv.width - len, '0') + body;
    } else {
        out += std::string(conv.width - len, ' ') + sign + body;
    }
}

// Widths of texts count characters (UTF-8 sequences), not bytes.
void padText(std::string& out, std::string_view body, const Conversion& conv) {
    // Pads but does not cut; the cutting of %s happens in format. The '0' flag has no effect on
    // the padding here, which is made of spaces.
    const size_t length = platform::utf8CharacterCount(body);
    if (length >= conv.width) {
        out += body;
    } else if (conv.left) {
        out += body;
        out.append(conv.width - length, ' ');
    } else {
        out.append(conv.width - length, ' ');
        out += body;
    }
}

// Fixed point, rounded half up at the precision; fractional digits beyond the
// eighth print as 0.
std::string fixedPoint(double v, size_t precision, bool& negative) {
    // The sign is returned apart from the digits so that padNumber can put zeros between them.
    // Negative zero counts as positive.
    negative = std::signbit(v) && v != 0;
    if (std::isnan(v)) { negative = false; return "nan"; }
    if (std::isinf(v)) return "inf";
    double a = std::fabs(v);
    size_t digits = precision < 8 ? precision : 8;
    double scale = std::pow(10.0, static_cast<double>(digits));
    double ip = std::floor(a);
    double frac = std::floor((a - ip) * scale + 0.5);
    // Rounding can carry into the whole part: 1.96 at precision 1 gives ip 1 and frac 10, which
    // becomes 2 and 0, so "2.0". At precision 0 the scale is 1 and this step does all the
    // rounding, 2.5 becoming 3.
    if (frac >= scale) {
        ip += 1;
        frac -= scale;
    }
    // The largest double has 309 digits before the point, so the buffer holds any finite value.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", ip);
    std::string out = buf;
    if (precision > 0) {
        out += '.';
        std::string f = std::to_string(static_cast<uint64_t>(frac));
        // Restores the leading zeros lost in the conversion to an integer: 3.05 at precision 2 has
        // frac 5, which must print as "05".
        if (f.size() < digits) out.append(digits - f.size(), '0');
        out += f.substr(0, digits);
        out.append(precision - digits, '0');
    }
    return out;
}

// Bytes at text[pos] that form one control character: 1 for a C0 control,
// DEL or a lone byte 0x80-0x9F, 2 for the UTF-8 form of U+0080-U+009F, 0
// when the character there is no control.
size_t controlLength(std::string_view text, size_t pos, size_t characterLength) {
    // char may be signed, in which case bytes from 0x80 up would compare as negative.
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (characterLength == 1) return lead < 0x20 || lead == 0x7F || (lead >= 0x80 && lead <= 0x9F) ? 1 : 0;
    // The sequences from C2 A0 on are printable or spacing characters and stay as they are.
    if (characterLength == 2 && lead == 0xC2 && static_cast<unsigned char>(text[pos + 1]) <= 0x9F) return 2;
    return 0;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char named[] = "abtnvfr";  // bytes 7 to 13
    out += '\\';
    if (byte >= 7 && byte <= 13) {
        out += named[byte - 7];
        return;
    }
    // Always three digits, so a digit that follows in the text cannot be read as part of the
    // escape. Byte 127 gives 1, 7 and 7.
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

// Steps by whole characters, because the later bytes of an ordinary UTF-8 character may lie in
// 0x80-0x9F: C4 80 is a letter and not a control.
bool hasControls(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = platform::utf8CharacterLength(text, pos);
        if (controlLength(text, pos, length) != 0) return true;
        pos += length;
    }
    return false;
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = platform::utf8CharacterLength(text, pos);
        if (controlLength(text, pos, length) != 0) {
            for (size_t i = 0; i < length; ++i) appendEscaped(out, static_cast<unsigned char>(text[pos + i]));
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

std::string format(std::string_view formatText, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(formatText.size() + 32);
    size_t next = 0;
    // Arguments are used up from left to right. Past the last one the result is null, which the
    // as... helpers turn into 0 or an empty text.
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };

    size_t i = 0;
    while (i < formatText.size()) {
        char ch = formatText[i++];
        if (ch != '%') {
            out += ch;
            continue;
        }
        Conversion conv;
        // Zeros are flags only before the first other digit: in %048.s the 0 is the flag and 48
        // the width.
        while (i < formatText.size() && (formatText[i] == '-' || formatText[i] == '0')) {
            if (formatText[i] == '-') conv.left = true;
            else conv.zero = true;
            ++i;
        }
        while (i < formatText.size() && formatText[i] >= '0' && formatText[i] <= '9') {
            // Further digits are still consumed but ignored once the value has reached 100000,
            // which keeps it below a million and free of overflow.
            if (conv.width < 100000) conv.width = conv.width * 10 + static_cast<size_t>(formatText[i] - '0');
            ++i;
        }
        if (i < formatText.size() && formatText[i] == '.') {
            conv.dot = true;
            ++i;
            while (i < formatText.size() && formatText[i] >= '0' && formatText[i] <= '9') {
                conv.hasPrecision = true;
                if (conv.precision < 100000) conv.precision = conv.precision * 10 + static_cast<size_t>(formatText[i] - '0');
                ++i;
            }
        }
        // A conversion cut off by the end of the text is dropped: "50%" gives "50".
        if (i >= formatText.size()) break;
        char letter = formatText[i++];
        bool group = conv.dot && !conv.hasPrecision;
        switch (letter) {
        case '%': out += '%'; break;
        case 'c': {
            char c = static_cast<char>(asUnsigned32(take()) & 0xFF);
            if (c == 0) c = ' ';
            padText(out, std::string_view(&c, 1), conv);
            break;
        }
        case 'd': {
            int64_t v = asSigned(take());
            // Negating cannot overflow, since asSigned returns values of the 32-bit range in 64
            // bits.
            uint64_t mag = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
            padNumber(out, decimal(mag, group), v < 0, conv);
            break;
        }
        case 'u': padNumber(out, decimal(asUnsigned32(take()), group), false, conv); break;
        case 'U': padNumber(out, decimal(asUnsigned64(take()), group), false, conv); break;
        case 'x': {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(asUnsigned32(take())));
            padNumber(out, buf, false, conv);
            break;
        }
        case 'f': {
            bool negative = false;
            std::string body = fixedPoint(asDouble(take()), conv.dot ? conv.precision : 6, negative);
            padNumber(out, body, negative, conv);
            break;
        }
        case 's': {
            std::string_view text = asText(take());
            // Declared outside the if, because text may point into it until the end of this case.
            std::string escaped;
            if (hasControls(text)) {
                escaped = escapeControls(text);
                text = escaped;
            }
            const size_t length = platform::utf8CharacterCount(text);
            if (length > conv.width && conv.zero) {
                // The last width characters stay; with '.' the first three of
                // them give way to "...".
                size_t dropped = length - conv.width;
                // At least one character must remain beside the dots. With %08.s and abcdefghijkl,
                // 12 - 8 = 4 characters are dropped, then 3 more, leaving "...hijkl", which is
                // again 8 wide.
                if (conv.dot && conv.width >= 4) {
                    dropped += 3;
                    out += "...";
                }
                out += text.substr(platform::utf8CharacterOffset(text, dropped));
            } else {
                padText(out, text, conv);
            }
            break;
        }
        case 'z': {
            static constexpr char hex[] = "0123456789abcdef";
            std::string_view bytes = asText(take());
            std::string body;
            body.reserve(bytes.size() * 2);
            for (unsigned char b : bytes) {
                body += hex[b >> 4];
                body += hex[b & 15];
            }
            padText(out, body, conv);
            break;
        }
        // An unknown letter is written without its percent sign and flags, and takes no argument.
        default: out += letter; break;
        }
    }
    return out;
}

std::string withoutTextWidths(std::string_view formatText) {
    std::string out;
    out.reserve(formatText.size());
    for (size_t i = 0; i < formatText.size();) {
        if (formatText[i] != '%') {
            out += formatText[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < formatText.size() && (formatText[end] == '-' || formatText[end] == '0' || formatText[end] == '.' ||
                                           (formatText[end] >= '1' && formatText[end] <= '9')))
            ++end;
        if (end < formatText.size() && formatText[end] == 's') {
            out += "%s";
        } else {
            // Other conversions are copied whole, letter included. For "%%s" this copies both
            // percent signs and goes on after them, so the s stays plain text. "%048.s" takes the
            // branch above and becomes "%s".
            out.append(formatText.substr(i, end + 1 - i));
        }
        i = end + 1;
    }
    return out;
}

}  // namespace unqbz
