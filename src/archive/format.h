// The printf-style formatter that fills in the messages' arguments, for every
// text the program shows and the library's results.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "qbz/reporter.h"

namespace unqbz {

// One argument of a conversion: the tagged values of the public interface.
using FormatArg = qbz::Argument;

// Every %s conversion shows its text through escapeControls, so no name or
// argument can carry a control sequence to the terminal.
std::string format(std::string_view formatText, std::span<const FormatArg> args);
inline std::string format(std::string_view formatText, std::initializer_list<FormatArg> args) {
    return format(formatText, std::span<const FormatArg>(args.begin(), args.size()));
}

// formatText with the flags and width of every %s conversion removed, so that
// texts are neither padded nor cut.
std::string withoutTextWidths(std::string_view formatText);

// The text as a terminal may be given it: every byte a terminal would act on
// (the C0 controls, DEL, and the C1 controls U+0080-U+009F, as UTF-8 or as a
// lone byte) is written the way `ls -b` writes it: \a \b \t \n \v \f \r, else
// three octal digits per byte (\033, \177, \302\233). Everything else stays,
// backslashes and spaces included, so applying it twice changes nothing more.
std::string escapeControls(std::string_view text);
// True when escapeControls would change the text.
bool hasControls(std::string_view text);

}  // namespace unqbz
