// The exception of a constructor that cannot build its object from the
// parameters it is given: an impossible size, level or id, or a table that
// cannot be sized. The lowest layer, so that every layer may throw it.
#pragma once

#include <exception>

namespace unqbz {

// The archive operation that started the work catches it (as it catches
// std::bad_alloc, which memory exhaustion stays) and reports message 4;
// nothing lets it leave the library.
class ConstructionError final : public std::exception {
public:
    const char* what() const noexcept override { return "an object cannot be built from these parameters"; }
};

}  // namespace unqbz
