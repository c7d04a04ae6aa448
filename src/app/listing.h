// The listing of the l command and the properties shown by the i command.
#pragma once

#include "qbz/archive.h"

namespace unqbz {

class Console;

// The selected entries of an opened archive and the totals; verbose: every
// name on a line of its own above its figures.
void printListing(const qbz::Archive& archive, bool verbose, Console& console);
// The properties of an opened archive.
void printInformation(const qbz::Archive& archive, Console& console);

}  // namespace unqbz
