// Texts fitted to the screen: names shown whole on plain lines, or shortened
// so that a message stays on one terminal row and can be redrawn in place.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "archive/format.h"

namespace unqbz {

// At most width characters of text, from its start.
std::string cutToWidth(std::string_view text, size_t width);

// formatText filled with args in at most width characters (UTF-8 characters
// count one each). When the text is longer, the padding of its texts goes and
// the first text argument (a name) keeps only its end after "..."; when even
// that does not fit, the line is cut at the width.
std::string fittedText(std::string_view formatText, std::span<const FormatArg> args, size_t width);

// Characters of text: UTF-8 sequences count one each, like any other byte.
size_t displayLength(std::string_view text);

}  // namespace unqbz
