// The versions this release is and reads: its own (the program's and the
// library's) and the archive format version, and how versions are written.
#pragma once

#include <cstdint>
#include <string>

namespace unqbz {

constexpr uint32_t programVersion = 970;
constexpr uint32_t ownFormatVersion = 969;  // the one archive format version read here

// "0.970" for 970; " beta" is appended when bit 12 is set.
std::string versionText(uint32_t version);

}  // namespace unqbz
