#include "writer/codec/bwt.h"

#include <divsufsort.h>

#include <limits>
#include <stdexcept>

namespace unqbz::writer {
namespace {

// Start of the lexicographically least rotation (two-candidate scan, O(n)).
size_t leastRotation(std::span<const uint8_t> t) {
    const size_t n = t.size();
    size_t i = 0, j = 1, k = 0;
    while (i < n && j < n && k < n) {
        const uint8_t a = t[(i + k) % n], b = t[(j + k) % n];
        if (a == b) {
            ++k;
            continue;
        }
        if (a > b)
            i += k + 1;
        else
            j += k + 1;
        if (i == j) ++j;
        k = 0;
    }
    return i < j ? i : j;
}

// Smallest period of w that divides its length.
size_t primitivePeriod(const std::vector<uint8_t>& w, std::vector<saidx_t>& scratch) {
    const size_t n = w.size();
    scratch.assign(n, 0);  // KMP failure function
    for (size_t q = 1; q < n; ++q) {
        auto k = static_cast<size_t>(scratch[q - 1]);
        while (k > 0 && w[q] != w[k]) k = static_cast<size_t>(scratch[k - 1]);
        if (w[q] == w[k]) ++k;
        scratch[q] = static_cast<saidx_t>(k);
    }
    const size_t p = n - static_cast<size_t>(scratch[n - 1]);
    return n % p == 0 ? p : n;
}

}  // namespace

// The text rotated to its least rotation is u^k with u a Lyndon word. For a
// Lyndon word the order of its suffixes is the order of its rotations, so one
// suffix sort of u gives the rotation order; each rotation of u stands for k
// equal rotations of the text, and equal rotations share their last byte.
uint32_t forwardBwt(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    const size_t n = in.size();
    if (n < 2) {
        out.assign(in.begin(), in.end());
        return 0;
    }
    if (n > static_cast<size_t>(std::numeric_limits<saidx_t>::max()))
        throw std::length_error("forwardBwt: block too large");

    const size_t r = leastRotation(in);
    std::vector<uint8_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = in[(r + i) % n];
    std::vector<saidx_t> sa;
    const size_t p = primitivePeriod(w, sa);
    const size_t copies = n / p;

    sa.assign(p, 0);
    if (divsufsort(w.data(), sa.data(), static_cast<saidx_t>(p)) != 0)
        throw std::runtime_error("forwardBwt: suffix sorting failed");

    // The original text is the rotation of w starting at n - r, i.e. the
    // rotation of u starting at (n - r) mod p.
    const size_t original = ((n - r) % n) % p;
    std::vector<uint8_t> last(n);
    uint32_t primary = 0;
    size_t row = 0;
    for (const saidx_t s : sa) {
        const auto start = static_cast<size_t>(s);
        if (start == original) primary = static_cast<uint32_t>(row);
        const uint8_t c = w[start == 0 ? p - 1 : start - 1];
        for (size_t k = 0; k < copies; ++k) last[row++] = c;
    }
    out = std::move(last);
    return primary;
}

std::vector<uint8_t> forwardBwt(std::span<const uint8_t> in, uint32_t& primary) {
    std::vector<uint8_t> out;
    primary = forwardBwt(in, out);
    return out;
}

}  // namespace unqbz::writer
