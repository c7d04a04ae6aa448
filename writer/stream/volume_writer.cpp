/*
 * An archive is cut into volumes in memory, and these are then written under names derived from
 * the archive's own. Joining the first volume to the others without their 5-byte headers gives
 * back the archive, apart from the flag bit set in byte 3.
 */
#include "writer/stream/volume_writer.h"

#include <algorithm>
#include <stdexcept>

#include "stream/volume_stream.h"
#include "writer/archive/directory_writer.h"

namespace unqbz::writer {

std::vector<std::vector<uint8_t>> splitIntoVolumes(std::span<const uint8_t> archive, uint32_t volumeSize) {
    static constexpr uint8_t kHeader[5] = {'Q', 'B', 'Z', 0, 0};
    if (archive.size() < sizeof kHeader) throw std::invalid_argument("an archive starts with its 5-byte signature");
    // This also keeps perVolume at 1 or more, so the loop below advances.
    if (volumeSize <= sizeof kHeader) throw std::invalid_argument("a volume holds more than its 5-byte header");
    std::vector<std::vector<uint8_t>> volumes;
    const size_t first = std::min<size_t>(archive.size(), volumeSize);
    volumes.emplace_back(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(first));
    // The bit is set even when everything fits into one volume.
    volumes[0][3] |= 0x80;
    const size_t perVolume = volumeSize - sizeof kHeader;
    // With 25 archive bytes and volumeSize = 10, the first volume takes 10 and three more take 5
    // each.
    for (size_t at = first; at < archive.size(); at += perVolume) {
        const size_t n = std::min(perVolume, archive.size() - at);
        std::vector<uint8_t>& v = volumes.emplace_back(std::begin(kHeader), std::end(kHeader));
        v.insert(v.end(), archive.begin() + static_cast<std::ptrdiff_t>(at),
                 archive.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return volumes;
}

std::vector<std::string> writeVolumes(const std::string& archiveName, const std::vector<std::vector<uint8_t>>& volumes) {
    std::vector<std::string> names;
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (i == 0) {
            names.push_back(archiveName);
        } else {
            // Numbering starts at 0 with the second volume. A single volume never gets here, so
            // its name needs no dot.
            std::optional<std::string> name = volumeFileName(archiveName, static_cast<uint32_t>(i - 1));
            if (!name) throw std::invalid_argument("volume names need a '.' in the archive's file name");
            names.push_back(*name);
        }
        writeFile(names.back(), volumes[i]);
    }
    return names;
}

}  // namespace unqbz::writer
