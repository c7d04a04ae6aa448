// The sinks of the C++ interface.
#include <algorithm>
#include <cstdio>

#include "qbz/archive.h"

namespace qbz {

Sink::~Sink() = default;
// The defaults let a run go on, and failed() being false makes a refusal count as a stop, not a
// write failure.
bool Sink::begin(std::size_t, const Entry&) { return true; }
bool Sink::end(std::size_t) { return true; }
bool Sink::failed() const { return false; }

bool MemorySink::begin(std::size_t index, const Entry& entry) {
    std::vector<std::byte>& bytes = contents_[index];
    bytes.clear();
    // The stated size is only a hint, reserved up to 64 MiB (2^26 bytes); a larger entry grows as
    // write appends.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, std::uint64_t{1} << 26)));
    return true;
}

bool MemorySink::write(std::size_t index, std::span<const std::byte> data) {
    std::vector<std::byte>& bytes = contents_[index];
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
}

const std::vector<std::byte>& MemorySink::contents(std::size_t index) const {
    // One shared empty vector gives an unknown index something to refer to without adding it to
    // the map.
    static const std::vector<std::byte> none;
    const auto found = contents_.find(index);
    return found == contents_.end() ? none : found->second;
}

FileSink::FileSink(std::string path) : path_(std::move(path)) {}

FileSink::~FileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FileSink::begin(std::size_t, const Entry&) {
    // Opened at the first begin only, so later entries follow in the same file. Opening again with
    // "wb" would cut off what is already written.
    if (file_ == nullptr && !failed_) file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) failed_ = true;
    return !failed_;
}

bool FileSink::write(std::size_t, std::span<const std::byte> data) {
    if (file_ == nullptr || std::fwrite(data.data(), 1, data.size(), file_) != data.size()) failed_ = true;
    return !failed_;
}

bool FileSink::end(std::size_t) {
    // Everything must have reached the file before the entry counts as done.
    if (file_ == nullptr || std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

// An unset function returns false, which ends the run at the first write.
bool CallbackSink::write(std::size_t index, std::span<const std::byte> data) { return write_ && write_(index, data); }

}  // namespace qbz
