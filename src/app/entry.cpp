#include "app/entry.h"

namespace unqbz {

int runMain(int, char**) { return 0; }

}  // namespace unqbz
