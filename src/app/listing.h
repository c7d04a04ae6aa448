// The directory listing of l and the archive information of i.
#pragma once

#include "app/console.h"
#include "app/settings.h"
#include "archive/archive_reader.h"

namespace unqbz {

// After a successful list(): one row per selected entry, then the totals.
int printListing(ArchiveReader& reader, Settings& settings, Console& console);
// The whole i command: opens the archive and reads its directory itself.
int printInformation(ArchiveReader& reader, Settings& settings, Console& console);

}  // namespace unqbz
