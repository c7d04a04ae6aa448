/*
 * Passes the command line to unqbz::runMain and returns its result as the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return unqbz::runMain(argc, argv); }
