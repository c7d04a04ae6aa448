// The listing of the l command and the properties shown by the i command.
#pragma once

namespace unqbz {

class ArchiveReader;
class Console;
struct Settings;

int printListing(ArchiveReader& reader, Settings& settings, Console& console);
int printInformation(ArchiveReader& reader, Settings& settings, Console& console);

}  // namespace unqbz
