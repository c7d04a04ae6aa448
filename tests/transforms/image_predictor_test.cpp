#include "transforms/image_predictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/sample_files.h"
#include "writer/transforms/image_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;

// A predictor over its own table memory, filled with junk first: every call
// must clear what it uses.
struct Predictor {
    Bytes tables = Bytes(ImagePredictor::kWorkBytes, 0xAB);
    ImagePredictor predictor{tables};

    Bytes decode(const Bytes& src, uint32_t width) {
        Bytes out(src.size() + 8, 0xEE);
        predictor.decodeImage(src, out, width);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
        out.resize(src.size());
        return out;
    }
};

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

TEST(ImagePredictor, ShortInputsAndNarrowWidthsAreCopied) {
    struct Case {
        size_t length;
        uint32_t width;
    };
    for (const Case c : {Case{0, 5}, Case{1, 5}, Case{31, 5}, Case{31, 4095}, Case{1000, 0}, Case{1000, 1}}) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.width));
        const Bytes src = randomBytes(c.length, 3);
        Predictor p;
        EXPECT_EQ(p.decode(src, c.width), src);
    }
}

// Up to one row and a pixel, each byte adds the one three places before it.
TEST(ImagePredictor, FirstRowUsesTheLeftNeighbour) {
    for (const auto& [length, width] : {std::pair{size_t{40}, 20u}, {32, 2}, {32, 9}, {1000, 4095}}) {
        SCOPED_TRACE(std::to_string(length) + " " + std::to_string(width));
        const Bytes src = randomBytes(length, 7);
        Bytes expected = src;
        for (size_t i = 3; i < std::min<size_t>(length, 3 * width + 3); ++i)
            expected[i] = static_cast<uint8_t>(src[i] + expected[i - 3]);
        Predictor p;
        const Bytes out = p.decode(src, width);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + std::min<size_t>(length, 3 * width + 3)),
                  Bytes(expected.begin(), expected.begin() + std::min<size_t>(length, 3 * width + 3)));
        if (length <= 3 * width + 3) {
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(ImagePredictor, ZeroResidualsGiveAUniformImage) {
    Bytes src(20000, 0);
    src[0] = 0x10;
    src[1] = 0x80;
    src[2] = 0xF3;
    Predictor p;
    const Bytes out = p.decode(src, 37);
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != src[i % 3]) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
}

// The first predicted byte uses the left neighbour; with residual r the
// output is r plus the byte three places before.
TEST(ImagePredictor, FirstPredictionIsTheLeftNeighbour) {
    Bytes src = randomBytes(64, 11);
    Predictor p;
    const Bytes out = p.decode(src, 4);  // head: 15 bytes
    EXPECT_EQ(out[15], static_cast<uint8_t>(src[15] + out[12]));
}

// The decoder inverts the writer's separately written predictor on real and
// generated images at several widths, and keeps nothing between calls.
TEST(ImagePredictor, RoundTripsImages) {
    const Bytes fax = test::readBytes(test::corpusDir() / "ptt5");
    struct Case {
        const char* name;
        Bytes data;
        uint32_t width;
    };
    std::vector<Case> cases = {
        {"fax rows as 72 pixels", fax, 72},
        {"fax at 3253", Bytes(fax.begin(), fax.begin() + 262143), 3253},
        {"fax at 4095", Bytes(fax.begin(), fax.begin() + 100000), 4095},
        {"fax at 2", Bytes(fax.begin() + 1000, fax.begin() + 60000), 2},
        {"picture 64", test::smoothPicture(64, 300, 1), 64},
        {"picture 333", test::smoothPicture(333, 40, 2), 333},
        {"picture 5", test::smoothPicture(5, 2000, 3), 5},
        {"picture 250 at 251", test::smoothPicture(250, 30, 4), 251},
        {"random 32 at 2", randomBytes(32, 5), 2},
        {"random 33 at 3", randomBytes(33, 6), 3},
        {"random 70000 at 100", randomBytes(70000, 7), 100},
    };
    Predictor reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = writer::encodeImage(c.data, c.width);
        Predictor fresh;
        EXPECT_EQ(fresh.decode(coded, c.width), c.data);
        EXPECT_EQ(reused.decode(coded, c.width), c.data);
    }
}

}  // namespace
}  // namespace unqbz
