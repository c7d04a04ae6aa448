// Entry names as an archive may hold them: any bytes. The first byte picks a
// code page, the next ones split the rest into a name and a pattern. The name
// is converted, matched, formatted and fitted to a screen row; each result
// must keep its promises (no ASCII introduced by a conversion, rows within
// their width, no control character shown), and nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.h"
#include "app/screen_text.h"
#include "archive/name_map.h"
#include "platform/text_encoding.h"

using namespace unqbz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const std::optional<std::string> codePages[] = {"WINDOWS-1252", "CP437", "IBM037", "UTF-8", "SHIFT_JIS",
                                                           std::nullopt};
    const std::optional<std::string>& codePage = codePages[data[0] % std::size(codePages)];
    const size_t width = 4 + data[1] % 80;
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t cut = rest.find('\0');
    const std::string_view name = rest.substr(0, cut);
    const std::string_view pattern = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    NameConverter converter = NameConverter::forCodePage(codePage);
    const std::string shown = converter.convert(name);
    // ASCII bytes are kept one for one, in order, and no new one appears
    // except '_'.
    std::string asciiIn, asciiOut;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x80) asciiIn += c;
    for (char c : shown)
        if (static_cast<unsigned char>(c) < 0x80 && (c != '_' || !codePage)) asciiOut += c;
    if (codePage) {
        std::string kept;
        for (char c : asciiIn)
            if (c != '_') kept += c;
        asciiIn = kept;
    }
    if (asciiIn != asciiOut) std::abort();

    matchPattern(shown, pattern);
    matchPattern(pattern, shown);
    format("%040.s|%-12s|%05.s", {shown, pattern, shown});
    const std::vector<FormatArg> args = {FormatArg(shown), FormatArg(uint32_t{7})};
    const std::string row = fittedText("Extracting %040.s, block %u", args, width);
    if (displayLength(row) > width) std::abort();
    // Nothing shown carries a byte a terminal would act on, and escaping
    // what is escaped changes nothing.
    const std::string escaped = escapeControls(name);
    if (hasControls(row) || hasControls(escaped) || hasControls(format("%s", {name})) ||
        escapeControls(escaped) != escaped)
        std::abort();
    std::string truncated(shown);
    platform::truncateToBytes(truncated, data[1]);
    if (truncated.size() > data[1]) std::abort();
    return 0;
}
