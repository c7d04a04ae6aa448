// The printf-style formatter used for every text the program shows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace unqbz {

// One argument of a conversion; a tagged value instead of raw 32-bit words.
struct FormatArg {
    enum class Kind { i32, u32, u64, f64, text, bytes, character };
    Kind kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string_view s;

    FormatArg(int32_t v) : kind(Kind::i32), i(v) {}
    FormatArg(uint32_t v) : kind(Kind::u32), u(v) {}
    FormatArg(uint64_t v) : kind(Kind::u64), u(v) {}
    FormatArg(double v) : kind(Kind::f64), d(v) {}
    FormatArg(std::string_view v) : kind(Kind::text), s(v) {}
    FormatArg(const char* v) : kind(Kind::text), s(v) {}
    FormatArg(const std::string& v) : kind(Kind::text), s(v) {}
    static FormatArg character(char c) { FormatArg a(static_cast<uint32_t>(static_cast<unsigned char>(c))); a.kind = Kind::character; return a; }
    static FormatArg bytes(std::span<const uint8_t> b) { FormatArg a(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); a.kind = Kind::bytes; return a; }
};

// Every %s conversion shows its text through escapeControls, so no name or
// argument can carry a control sequence to the terminal.
std::string format(std::string_view formatText, std::span<const FormatArg> args);
inline std::string format(std::string_view formatText, std::initializer_list<FormatArg> args) {
    return format(formatText, std::span<const FormatArg>(args.begin(), args.size()));
}

// The text as a terminal may be given it: every byte a terminal would act on
// (the C0 controls, DEL, and the C1 controls U+0080-U+009F, as UTF-8 or as a
// lone byte) is written the way `ls -b` writes it: \a \b \t \n \v \f \r, else
// three octal digits per byte (\033, \177, \302\233). Everything else stays,
// backslashes and spaces included, so applying it twice changes nothing more.
std::string escapeControls(std::string_view text);
// True when escapeControls would change the text.
bool hasControls(std::string_view text);

}  // namespace unqbz
