#include "app/screen_text.h"

#include <vector>

#include "platform/text_encoding.h"

namespace unqbz {

namespace {

// The shortest name that still shows something after its "...".
constexpr size_t kShortestName = 4;

}  // namespace

size_t displayLength(std::string_view text) { return platform::utf8CharacterCount(text); }

std::string cutToWidth(std::string_view text, size_t width) {
    return std::string(text.substr(0, platform::utf8CharacterOffset(text, width)));
}

std::string fittedText(std::string_view formatText, std::span<const FormatArg> rawArgs, size_t width) {
    // Lengths are those of the texts as shown, their controls escaped.
    std::vector<std::string> escapedTexts;
    escapedTexts.reserve(rawArgs.size());
    std::vector<FormatArg> args(rawArgs.begin(), rawArgs.end());
    for (FormatArg& a : args)
        if (a.kind == FormatArg::Kind::text && hasControls(a.s)) a.s = escapedTexts.emplace_back(escapeControls(a.s));
    std::string shown = format(formatText, args);
    if (displayLength(shown) <= width) return shown;
    const std::string plain = withoutTextWidths(formatText);
    size_t name = 0;
    while (name < args.size() && args[name].kind != FormatArg::Kind::text) ++name;
    if (name < args.size()) {
        std::vector<FormatArg> shortened(args.begin(), args.end());
        shortened[name] = std::string_view();
        const size_t rest = displayLength(format(plain, shortened));
        if (rest + kShortestName <= width) {
            const size_t room = width - rest;
            const std::string_view whole = args[name].s;
            const std::string tail =
                displayLength(whole) <= room ? std::string(whole) : format("%0" + std::to_string(room) + ".s", {whole});
            shortened[name] = std::string_view(tail);
            return format(plain, shortened);
        }
        // Not even the rest fits: the name keeps its shortest end, and the
        // line ends at the width.
        const std::string tail = format("%0" + std::to_string(kShortestName) + ".s", {args[name].s});
        shortened[name] = std::string_view(tail);
        return cutToWidth(format(plain, shortened), width);
    }
    return cutToWidth(format(plain, args), width);
}

}  // namespace unqbz
