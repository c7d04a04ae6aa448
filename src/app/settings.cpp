#include "app/settings.h"

#include <algorithm>

namespace unqbz {

namespace {

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

}  // namespace

Settings::~Settings() {
    // The password must not outlive the run in memory, nor the arguments that
    // may carry it.
    if (password) wipe(*password);
    for (auto& a : programArguments) wipe(a);
}

}  // namespace unqbz
