// 256-bit vector code (AVX2): built where the compiler can target it, run
// only where the processor has it.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define UNQBZ_WIDE_VECTORS 1
#else
#define UNQBZ_WIDE_VECTORS 0
#endif

namespace unqbz::platform {

// True when this processor (and its system) runs 256-bit vector code; asked
// of the processor once.
bool haveWideVectors();

}  // namespace unqbz::platform
