// Inverse BWT of arbitrary bytes. The first four bytes give the primary row
// (little-endian), the rest is the last column.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/inverse_bwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t primary = data[0] | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    const auto n = static_cast<uint32_t>(size - 4);
    // Exact-size copies so any read or write past the buffers is caught.
    std::vector<uint8_t> src(data + 4, data + size);
    std::vector<uint8_t> dst(size_t{n} + unqbz::kInverseBwtSlack), check(n);
    std::vector<uint32_t> links(n);
    const int r = unqbz::inverseBwt(src.data(), n, dst.data(), links.data(), primary);
    if (r != ((n >= 2 && primary >= n) ? -1 : 0)) std::abort();
    if (r == 0 && n >= 2) {
        const std::vector<uint8_t> last(data + 4, data + size);
        unqbz::bwt_detail::unpackedWalk(last.data(), n, check.data(), links.data(), primary);
        if (!std::equal(check.begin(), check.end(), dst.begin())) std::abort();
        // Segments of a few positions exercise every cut and cycle case, in
        // both entry forms, staged in a pool of exactly the promised size.
        std::vector<uint8_t> pool(size_t{n} + unqbz::kInverseBwtSlack);
        std::vector<uint8_t> out(n);
        unqbz::InverseBwt inverse;
        const uint32_t segments =
            inverse.prepare(last.data(), n, pool.data(), pool.size(), links.data(), primary, 1 + primary % 6,
                            (primary & 8) != 0);
        inverse.walkSegments(0, segments);
        if (!inverse.finish(out.data()) || out != check) std::abort();
    }
    return 0;
}
