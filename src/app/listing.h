// The listing of the l command and the properties shown by the i command.
#pragma once

namespace unqbz {

class ArchiveReader;
class Console;
struct ReaderOptions;

// The selected entries of a listed archive (verbose rows with the reader's verbosity).
int printListing(ArchiveReader& reader, Console& console);
// Lists the archive (with verbosity 2, set in options, which the reader
// reads) and shows its properties; the result of the list operation.
int printInformation(ArchiveReader& reader, ReaderOptions& options, Console& console);

}  // namespace unqbz
