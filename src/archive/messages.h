// The reader's messages: the numbered catalogue and the notices outside it,
// with their texts before the arguments are filled in.
#pragma once

#include <cstdint>
#include <string_view>

#include "qbz/reporter.h"

namespace unqbz {

// A numbered message, 1..42 (0, 28 and 36 are never shown), or a notice
// (100 and up): the public numbers.
using qbz::MessageId;
using qbz::Notice;
inline constexpr MessageId kMessageCount = 43;

// The text of a message or notice before its arguments are filled in
// (printf-style, see format.h); empty for a number without one. %s widths
// place names on a terminal row.
std::string_view messageText(MessageId id);
std::string_view noticeText(Notice id);

}  // namespace unqbz
