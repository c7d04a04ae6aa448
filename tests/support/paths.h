// Where the tests find the built programs and the shared test material.
#pragma once

#include <filesystem>
#include <string>

namespace unqbz::test {

inline std::filesystem::path unqbzBinary() { return UNQBZ_BINARY; }
inline std::filesystem::path qbzpackBinary() { return QBZPACK_BINARY; }
inline std::filesystem::path sourceDir() { return UNQBZ_SOURCE_DIR; }
inline std::filesystem::path sharedDir() { return UNQBZ_SHARED_DIR; }
inline std::filesystem::path fixturesDir() { return sharedDir() / "fixtures"; }
inline std::filesystem::path corpusDir() { return sharedDir() / "corpus"; }

}  // namespace unqbz::test
