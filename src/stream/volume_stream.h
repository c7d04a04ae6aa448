// The multi-volume stream: an archive split over numbered volume files, read
// as one continuous stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace unqbz {

// The file name of the volume with the given number (0 for the first file
// after the archive itself): the archive name with everything after the last
// '.' of its last component replaced by the number in at least three digits
// (arc.qbz, arc.000, ..., arc.999, arc.1000). Nothing when that component has
// no '.', so the name cannot be formed.
std::optional<std::string> volumeFileName(const std::string& archiveName, uint32_t number);

// Asked before each further volume is opened, with its file name: true to go on.
using VolumeConfirm = std::function<bool(const std::string& name)>;
// Asked first of all before a further volume is opened, before its name is
// formed: a reader on another thread waits here until it may go on. false
// leaves the stream as it is and the read gets nothing.
using VolumeGate = std::function<bool()>;

// Read-only. The first volume is the archive file, already open in inner and
// read up to its current position; every later volume starts with the volume
// header, which is checked and skipped. Every volume but the last holds
// exactly volumeSize bytes. A read never crosses a volume boundary: it
// returns at most the rest of the current volume, and the next read moves on.
// A volume that cannot be named or opened sets volumeMissing, a "no" from the
// confirm callback volumeRefused, a wrong or short header volumeHeaderMismatch;
// after any failure the stream delivers nothing more.
class VolumeStream final : public Stream {
public:
    VolumeStream(std::unique_ptr<FileStream> inner, uint32_t volumeSize, std::string archiveName,
                 std::span<const uint8_t> header);

    void setConfirm(VolumeConfirm confirm) { confirm_ = std::move(confirm); }
    void setGate(VolumeGate gate) { gate_ = std::move(gate); }
    // The file name of the volume being read (or that failed to open).
    const std::string& currentName() const { return currentName_; }
    // The number the next volume file gets.
    uint32_t volumeNumber() const { return volumeNumber_; }
    FileStream& inner() { return *inner_; }

    uint32_t flush() override { return inner_->flush(); }
    uint32_t read(uint8_t* destination, uint32_t n) override;
    uint32_t write(const uint8_t* source, uint32_t n) override;
    uint8_t readByte() override;
    void writeByte(uint32_t value) override;
    uint32_t error() override { return flags_ | inner_->error(); }
    // The inner position grown by the volume headers the offset crosses.
    uint64_t position(uint64_t offset) override;
    void finish() override { inner_->finish(); }
    void clearError() override;

private:
    // Opens the next volume once the current one is used up; false after any failure.
    bool nextVolume();

    std::unique_ptr<FileStream> inner_;
    uint32_t volumeSize_;
    uint32_t volumeNumber_ = 0;
    uint32_t volumePosition_ = 0;  // bytes of the current volume file read so far
    std::string archiveName_;
    std::string currentName_;
    std::vector<uint8_t> header_;
    VolumeConfirm confirm_;
    VolumeGate gate_;
};

}  // namespace unqbz
