// Splits a whole archive into volume files (test support and qbzpack).
//
//   auto volumes = writer::splitIntoVolumes(archive, 20000);
//   writer::writeVolumes("arc.qbz", volumes);   // arc.qbz, arc.000, arc.001, ...
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace unqbz::writer {

// The archive (signature first) cut into volumes of volumeSize bytes each,
// the last one shorter: the first volume starts with the signature, now with
// the multi-volume flag set; every later one starts with the 5-byte volume
// header 'Q', 'B', 'Z', 0, 0 followed by the next archive bytes. Throws
// std::invalid_argument for a volume size below 6 or an archive shorter
// than its signature.
std::vector<std::vector<uint8_t>> splitIntoVolumes(std::span<const uint8_t> archive, uint32_t volumeSize);

// Writes volume 0 under archiveName and the others under their numbered
// names; returns the names. Throws std::invalid_argument when the name has no
// '.' in its last component (later volumes could not be named) and
// std::runtime_error when a file cannot be written.
std::vector<std::string> writeVolumes(const std::string& archiveName, const std::vector<std::vector<uint8_t>>& volumes);

}  // namespace unqbz::writer
