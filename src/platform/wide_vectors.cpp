/*
 * Asks once for AVX2 and keeps the answer; other builds answer false.
 */
#include "platform/wide_vectors.h"

namespace unqbz::platform {

bool haveWideVectors() {
#if UNQBZ_WIDE_VECTORS
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

}  // namespace unqbz::platform
