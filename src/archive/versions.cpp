/*
 * Writes the low twelve bits as thousands and remainder: 0x13CA becomes "0.970 beta".
 */
#include "archive/versions.h"

#include "archive/format.h"

namespace unqbz {

std::string versionText(uint32_t version) {
    uint32_t n = version & 0xFFF;
    std::string text = format("%u.%03u", {n / 1000, n % 1000});
    if (version & 0x1000) text += " beta";
    return text;
}

}  // namespace unqbz
