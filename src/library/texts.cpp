// The version and the names and texts of the C++ interface.
#include <array>

#include "archive/format.h"
#include "archive/messages.h"
#include "archive/reader_options.h"
#include "archive/versions.h"
#include "crypto/block_cipher.h"
#include "crypto/checksum.h"
#include "qbz/archive.h"

namespace qbz {

namespace {

// "0.970": the version's four digits, made once at compile time.
constexpr std::array<char, 6> kVersionText = [] {
    // Only the low 12 bits hold the digits, so n is at most 4095 and n / 1000 is always a single
    // digit.
    constexpr uint32_t n = unqbz::programVersion & 0xFFF;
    static_assert(n < 10000 && (unqbz::programVersion & 0x1000) == 0);
    // For n = 970 the divisions give 0, 9, 7 and 0, with the point after the first. The sixth
    // character is the terminator that lets version() return the array as a C string.
    return std::array<char, 6>{static_cast<char>('0' + n / 1000), '.', static_cast<char>('0' + n / 100 % 10),
                               static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), '\0'};
}();

}  // namespace

const char* version() noexcept { return kVersionText.data(); }

std::string_view statusText(Status status) noexcept {
    // Each text must stay a string literal, because qbz_strerror hands out the view's data as a C
    // string. Having no default lets a compiler warn when a new Status has no text here.
    switch (status) {
    case Status::ok: return "success";
    case Status::notFound: return "the archive or a volume of it does not exist or cannot be read";
    case Status::notArchive: return "not a QBZ archive";
    case Status::otherVersion: return "a QBZ archive of another format version";
    case Status::damaged: return "the archive data are damaged or end too early";
    case Status::password: return "wrong or missing password";
    case Status::writeFailed: return "an output file could not be written";
    case Status::outOfMemory: return "out of memory";
    case Status::stopped: return "stopped by a callback";
    case Status::refused: return "entries not extracted for their names";
    case Status::unsupported: return "the archive uses something this library cannot decode";
    case Status::invalid: return "invalid argument";
    case Status::failed: return "the operation failed";
    }
    // Reached by a number cast to Status that matches no enumerator.
    return "unknown status";
}

// Numbers above 7 give an empty view and do not reach the inner lookup; checkName keeps the same
// bound.
std::string_view cipherName(unsigned cipher) noexcept { return cipher <= 7 ? unqbz::cipherName(cipher) : ""; }

std::string_view checkName(unsigned method) noexcept { return method <= 7 ? unqbz::checkMethodName(method) : ""; }

std::string_view modelLevelName(unsigned level) noexcept { return unqbz::modelLevelName(level); }

std::string_view messageText(MessageId id) noexcept { return unqbz::messageText(id); }

std::string formatMessage(MessageId id, std::span<const Argument> arguments) noexcept {
    try {
        // Building the strings can throw, and this function is noexcept: without the catch,
        // running out of memory would end the process. The caller gets an empty string instead.
        return unqbz::format(unqbz::withoutTextWidths(unqbz::messageText(id)), arguments);
    } catch (...) {
        return {};
    }
}

}  // namespace qbz
