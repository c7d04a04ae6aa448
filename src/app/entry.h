// Process entry: start-up, command line, dispatch of the one command.
#pragma once

namespace unqbz {

int runMain(int argc, char** argv);

}  // namespace unqbz
