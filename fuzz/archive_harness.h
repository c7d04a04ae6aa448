// What the whole-archive fuzz targets share: a console that answers every
// question and shows nothing, and a scratch folder in memory that holds the
// archive's files and the extraction output of one run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/console.h"
#include "app/settings.h"
#include "archive/archive_reader.h"
#include "stream/volume_stream.h"

namespace fuzzing {

// Shows nothing and answers yes: the run goes on past every question (a data
// check of none, a next volume, overwriting a file). No password is entered.
class SilentConsole final : public unqbz::Console {
public:
    SilentConsole() : Console(true) {}
    using Console::message;
    void message(unqbz::MessageId id, std::span<const unqbz::FormatArg>) override {
        if (std::getenv("FUZZ_SHOW_MESSAGES") != nullptr) std::fprintf(stderr, "message %u\n", id);
    }
    int confirm(std::string_view) override { return 1; }
    size_t askChoice(std::string_view) override { return 0; }
    int askPassword(std::string& buffer) override {
        buffer.clear();
        return 2;
    }
    void print(std::string_view) override {}
    void askFileName(std::string&) override {}
};

// A folder on a memory file system (made once per process, removed at its
// end) for the archive files of one input and the folder extraction writes to.
class ScratchFolder {
public:
    static ScratchFolder& get() {
        static ScratchFolder folder;
        return folder;
    }
    const std::filesystem::path& path() const { return path_; }
    std::string archiveName() const { return (path_ / "arc.qbz").string(); }
    std::filesystem::path outputFolder() const { return path_ / "out"; }

    // Empties the folder, then writes the archive: one file, or for a split
    // archive volumes[0] as arc.qbz and the others as arc.000, arc.001, ...
    void writeVolumes(const std::vector<std::span<const uint8_t>>& volumes) {
        clear();
        for (size_t v = 0; v < volumes.size(); ++v) {
            const std::string name = v == 0 ? archiveName() : *unqbz::volumeFileName(archiveName(), static_cast<uint32_t>(v - 1));
            std::ofstream out(name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(volumes[v].data()), static_cast<std::streamsize>(volumes[v].size()));
        }
    }

    // True when the folder holds nothing but the archive files and the output folder.
    bool onlyOwnFiles() const {
        std::error_code ec;
        for (const auto& item : std::filesystem::directory_iterator(path_, ec)) {
            const std::string name = item.path().filename().string();
            if (name != "out" && name.rfind("arc.", 0) != 0) return false;
        }
        return true;
    }

    void clear() const {
        std::error_code ec;
        for (const auto& item : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(item.path(), ec);
    }

private:
    ScratchFolder() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // The process id in the name tells scripts/fuzz which folders a
        // crashed run left behind.
        std::string pattern = std::string(base) + "/unqbz-fuzz-" + std::to_string(::getpid()) + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};

// The archive in the scratch folder through the reader with each command in
// turn: v (decode and verify everything), t (the stored digests only) or x
// (without stored paths, so every file lands directly in the output folder).
// Every question is answered yes. Traps when anything is written beside the
// output folder.
inline void runArchive(std::initializer_list<unqbz::Command> commands, const std::optional<std::string>& password) {
    ScratchFolder& scratch = ScratchFolder::get();
    for (const unqbz::Command command : commands) {
        unqbz::ReaderOptions options;
        options.bufferSize = 0;
        options.archiveName = scratch.archiveName();
        if (password) options.password = *password;
        SilentConsole console;
        unqbz::ArchiveReader reader(options, console);
        if (command == unqbz::Command::extract) {
            options.keepPaths = false;
            options.assumeYes = true;
            options.outputDir = scratch.outputFolder().string();
            reader.extract();
        } else {
            reader.test(command == unqbz::Command::verify);
        }
    }
    if (!scratch.onlyOwnFiles()) __builtin_trap();
}

}  // namespace fuzzing
