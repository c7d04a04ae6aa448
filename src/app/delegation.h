// Archives of another format version are handed, with the same arguments, to
// the sibling program for that version in this program's directory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/console_io.h"

namespace unqbz {

struct Settings;

// The format version in the 5-byte signature of the named file, or nothing when
// the file cannot be read that far or lacks the magic.
std::optional<uint32_t> probeFormatVersion(const std::string& archiveName);

// "unqbz" and the four digits of the version (0960 for 960), in the directory
// of programPath.
std::string siblingProgramPath(const std::string& programPath, uint32_t version);

// The sibling's argument vector: its path, the arguments as received, and -ns
// when the sibling is one that could hand the archive on in its turn.
std::vector<std::string> siblingArguments(const std::string& siblingPath, std::span<const std::string> args,
                                          uint32_t version);

// Announces the hand-over, asks first when askFirst is set, runs the sibling and
// returns its exit status (1 when it was not run).
int delegateVersion(const Settings& settings, uint32_t version, bool askFirst, KeyInput& keys, TextOutput& out);

}  // namespace unqbz
