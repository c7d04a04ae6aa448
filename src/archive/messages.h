// The reader's messages: the numbered catalogue and the notices outside it,
// with their texts before the arguments are filled in.
#pragma once

#include <cstdint>
#include <string_view>

namespace unqbz {

// A numbered message, 1..42; each one's occasion and arguments are fixed
// (0, 28 and 36 are never shown).
using MessageId = uint32_t;
inline constexpr MessageId kMessageCount = 43;

// Messages outside the numbered catalogue. The ones about an entry take its
// name as their one argument. Their numbers follow the catalogue's.
enum class Notice : uint32_t {
    // A text sub-block uses the byte substitution table, which this program does not have.
    textTableMissing = 100,
    // An entry is not extracted: its name starts with a separator or has a ".." component.
    nameLeavesOutputFolder,
    // An entry is not extracted: a folder on its way is a symbolic link.
    nameThroughLinkedFolder,
    // An entry is not extracted: a part of its name, or the whole path, is too long for the file system.
    nameTooLong,
    // An entry is not extracted: an earlier entry is written under that name or needs it as a folder,
    // or needs one of its folders as a file.
    nameTaken,
};

// The text of a message before its arguments are filled in (printf-style,
// see format.h); empty above 42. %s widths place names on a terminal row.
std::string_view messageText(MessageId id);
std::string_view noticeText(Notice id);

}  // namespace unqbz
