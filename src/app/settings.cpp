#include "app/settings.h"

#include <algorithm>

namespace unqbz {

Settings::~Settings() {
    // The password must not outlive the run in memory.
    if (password) {
        volatile char* p = password->data();
        for (size_t i = 0; i < password->size(); ++i) p[i] = 0;
    }
}

}  // namespace unqbz
