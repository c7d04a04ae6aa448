// The per-run archive object: opening, directory, and the archive operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/settings.h"

namespace unqbz {

class ArchiveReader {
public:
    explicit ArchiveReader(Settings& settings);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    void attachConsole(Console& console);
    int initialise();

    int list();              // open and read the directory; 0 on success
    int extract();           // x
    int test(bool full);     // t (quick) and v (full)
};

}  // namespace unqbz
