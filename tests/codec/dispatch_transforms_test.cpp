// The x86, column/fixed-layout and image sub-blocks through the dispatcher:
// writer-made blocks at every model level, and damaged header fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/block_decoder.h"
#include "support/dispatch.h"
#include "support/sample_files.h"
#include "transforms/columns.h"
#include "writer/codec/block_writer.h"
#include "writer/codec/content_choice.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
#include "writer/transforms/x86_encoder.h"

namespace unqbz {
namespace {

using Bytes = std::vector<uint8_t>;
using writer::BlockRecipe;
using writer::HeaderBitWriter;
using writer::SubBlockRecipe;

// The largest block length used in these tests, 1048575 bytes. DamagedSubBlocksFail adds 4160
// bytes to it for the cases whose output room should not be the limit.
constexpr uint32_t kMaxBlock = 0xFFFFF;
// Twenty-five one bits. A sub-block header starts with a 25-bit length, and this value in that
// place is read as the end of the list instead of a length.
constexpr uint32_t kEnd = 0x1FFFFFF;

using test::Dispatch;

// Copies n bytes from offset from without a range check, so the caller must keep from + n within
// b.size().
Bytes slice(const Bytes& b, size_t from, size_t n) { return {b.begin() + from, b.begin() + from + n}; }

SubBlockRecipe x86(Bytes b, bool lzp = false) {
    return SubBlockRecipe::encoded(2, std::move(b), writer::x86Encoder(), lzp);
}
// Type 3 covers two forms. This one names its column count in the header, while fixedLayout()
// below uses the same type and is told apart by count 0 together with more than 8192 coded bytes.
SubBlockRecipe columns(Bytes b, uint32_t count) {
    return SubBlockRecipe::encoded(3, std::move(b), writer::columnsEncoder(count));
}
SubBlockRecipe fixedLayout(Bytes b) { return SubBlockRecipe::encoded(3, std::move(b), writer::fixedLayoutEncoder()); }
SubBlockRecipe image(Bytes b, uint32_t width) {
    return SubBlockRecipe::encoded(7, std::move(b), writer::imageEncoder(width));
}

TEST(DispatchTransforms, WriterBlocksDecodeAtEveryLevel) {
    const Bytes exe = test::readBytes(test::machineExecutables().front());
    const Bytes text = test::readBytes(test::corpusDir() / "alice29.txt");
    const Bytes sheet = test::readBytes(test::corpusDir() / "kennedy.xls");
    const Bytes fax = test::readBytes(test::corpusDir() / "ptt5");
    // The case list takes fixed slices of the executable that reach offset 51000, and slice() does
    // not check them, so a shorter file has to stop the test here.
    ASSERT_GT(exe.size(), 60000u);

    struct Case {
        const char* name;
        BlockRecipe recipe;
    };
    std::vector<Case> cases;
    cases.push_back({"x86 executable", {{x86(slice(exe, 0, 300000 < exe.size() ? 300000 : exe.size()))}}});
    cases.push_back({"x86 after the LZP pre-pass", {{x86(slice(exe, 1000, 50000), true)}}});
    cases.push_back({"x86 text, 511 and 512 bytes", {{x86(slice(text, 0, 20000)), x86(slice(exe, 0, 511)), x86(slice(exe, 0, 512))}}});
    cases.push_back({"x86 behind a ring prefix", {{SubBlockRecipe::plain(slice(exe, 0, 4000)), x86(slice(exe, 9000, 30000)).withRing(0, 1000)}}});
    cases.push_back({"columns 181 and 2", {{columns(slice(sheet, 0, 200000), 181), columns(slice(sheet, 5, 99999), 2)}}});
    // Here 255 columns meet only 100 bytes, so there are more columns than bytes. The empty
    // sub-block behind it checks that length 0 is accepted together with a column count.
    cases.push_back({"columns 255 beyond the length", {{columns(slice(sheet, 0, 100), 255), columns({}, 3)}}});
    cases.push_back({"columns 0 at exactly 8192", {{columns(slice(sheet, 0, 8192), 0)}}});
    cases.push_back({"fixed layout above 8192", {{fixedLayout(slice(text, 0, 8193)), fixedLayout(slice(sheet, 0, 300000))}}});
    // The width field has 12 bits, so 0 and 4095 are the two ends of what the header can say.
    cases.push_back({"image widths", {{image(slice(fax, 0, 100000), 72), image(slice(fax, 0, 262143), 3253), image(slice(fax, 7, 5000), 0),
                                       image(slice(fax, 7, 5000), 1), image(slice(fax, 7, 5000), 4095)}}});
    BlockRecipe shortImages;
    // The length is also the offset, so the 34 sub-blocks take different text: length 0 is empty
    // and length 33 takes bytes 33 to 65. At width 2 they cover rows that are missing, cut short
    // and complete.
    for (size_t length = 0; length <= 33; ++length) shortImages.subBlocks.push_back(image(slice(text, length, length), 2));
    cases.push_back({"image lengths 0 to 33", shortImages});
    cases.push_back({"all three", {{x86(slice(exe, 0, 40000)), columns(slice(sheet, 0, 40000), 13), image(slice(fax, 0, 40000), 72),
                                    fixedLayout(slice(sheet, 40000, 100000))}}});

    // The same level must reach the writer and the dispatcher, because it changes which header
    // fields follow a type; the hand-written type 3 and type 7 headers further down carry one more
    // bit at levels 1 and 2.
    for (uint32_t level : {0u, 1u, 2u}) {
        // The staged form: converted, then record filtered at this level.
        auto staged = [level](Bytes b, bool lzp = false) {
            return SubBlockRecipe::encoded(2, std::move(b), writer::x86FilteredEncoder(level), lzp);
        };
        // A copy per level, since the staged recipe added below is encoded for one level and must
        // not stay in the list for the next.
        std::vector<Case> levelCases = cases;
        BlockRecipe stagedBlock{{staged(slice(sheet, 0, 200000)), staged(slice(sheet, 200000, 60000), true),
                                 SubBlockRecipe::plain(slice(text, 0, 100))}};
        // Code the filter may leave unwritten at this level is not part of it.
        if (writer::encodeFilterStage(slice(exe, 0, 200000), level).complete)
            stagedBlock.subBlocks.push_back(staged(slice(exe, 0, 200000)));
        levelCases.push_back({"x86 staged", stagedBlock});
        for (const Case& c : levelCases) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            const writer::BuiltBlock built = writer::buildBlock(c.recipe, level);
            Dispatch d(level);
            // The length is asserted first, so a failed decode stops here and is not followed by a
            // byte comparison that says less.
            ASSERT_EQ(d.run(built.headerBits, built.input), built.decoded.size());
            EXPECT_TRUE(d.out == built.decoded);
        }
    }
}

// A type 3 sub-block with count 0 is the column form (a copy) up to 8192
// bytes and the fixed layout from 8193 on.
TEST(DispatchTransforms, ColumnCountZeroSwitchesAt8193) {
    Bytes input(8193);
    // The bytes run 1, 8, 15 and so on. Since 7 is odd, a value comes back only after 256 steps,
    // so run-length decoding finds no runs and the length stays as it was.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);  // no equal neighbours
    for (const size_t length : std::vector<size_t>{8192, 8193}) {
        SCOPED_TRACE(length);
        const Bytes in = slice(input, 0, length);
        SubBlockRecipe sub;
        // A custom recipe takes its input and fields as they stand, without an encoder. This
        // allows count 0 in 8 bits to be put in front of the same raw bytes at both lengths, so
        // only the length can change the form.
        sub.kind = writer::SubBlockKind::custom;
        sub.type = 3;
        sub.input = in;
        sub.fields = {{0, 8}};
        const auto built = writer::buildBlock({{sub}}, 0);
        Dispatch d(0);
        ASSERT_EQ(d.run(built.headerBits, built.input), length);
        if (length == 8192) {
            EXPECT_TRUE(d.out == in);
        } else {
            // The expected bytes come from calling the fixed layout decoder directly. The test is
            // about which form the dispatcher picks, not about the layout itself.
            Bytes scratch(length), expected(length);
            ASSERT_EQ(decodeFixedLayout(in, scratch, expected), static_cast<int64_t>(length));
            EXPECT_TRUE(d.out == expected);
            // Without this check a layout that happened to leave the input unchanged could not be
            // told from the copy form.
            EXPECT_FALSE(d.out == in);
        }
    }
}

// Header bits written by hand: each case is one coded sub-block of the input
// with its fields, then the end marker (unless the fields run out first).
TEST(DispatchTransforms, DamagedSubBlocksFail) {
    Bytes distinct(20000);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i * 7 + 1);
    // That is 2303234 bytes, more than twice the 1052735 bytes of room, from an input that is
    // itself short enough.
    Bytes expanding(9000, 0x41);  // run-length decodes to 2 + 256 x 8997 bytes
    Bytes shrinking;              // three bytes to two: 41 41 41 42 42 42 ...
    for (size_t i = 0; i < 9000; ++i) shrinking.push_back((i / 3) % 2 == 0 ? 0x41 : 0x42);
    struct Case {
        const char* name;
        uint32_t level;
        const Bytes* input;
        uint32_t length;
        uint32_t type;
        // Pairs of value and bit width. A width below the real one cuts the field short, as with 5
        // of the 8 count bits or 11 of the 12 width bits.
        std::vector<std::pair<uint32_t, uint32_t>> fields;  // after the ring flag
        bool end;
        uint32_t capacity;
        uint32_t expected;  // 0: the block fails
    };
    const uint32_t room = kMaxBlock + 4160;
    // The pairs of cases sit on either side of a limit. Three shrinking bytes become two, so 8568
    // coded bytes give exactly 5712 and pass, while 8565 give 5710 and fail. Rooms of 999, 8192
    // and 4999 are each one byte less than the output needs.
    const std::vector<Case> cases = {
        {"x86 in place", 0, &distinct, 1000, 2, {{0, 1}, {0, 1}}, true, room, 1000},
        {"x86 staged, too short for the filter", 0, &distinct, 1000, 2, {{0, 1}, {1, 1}}, true, room, 0},
        {"x86 flag missing", 0, &distinct, 1000, 2, {{0, 1}}, false, room, 0},
        {"x86 longer than the room", 0, &distinct, 1000, 2, {{0, 1}, {0, 1}}, true, 999, 0},
        {"columns at level 1", 1, &distinct, 1000, 3, {{7, 8}, {0, 1}}, true, room, 1000},
        {"columns count cut", 0, &distinct, 1000, 3, {{7, 5}}, false, room, 0},
        {"columns longer than the room", 0, &distinct, 1000, 3, {{7, 8}}, true, 999, 0},
        {"fixed layout of 8193", 0, &distinct, 8193, 3, {{0, 8}}, true, room, 8193},
        {"fixed layout beyond the room", 0, &distinct, 8193, 3, {{0, 8}}, true, 8192, 0},
        {"fixed layout below 5712 bytes", 0, &shrinking, 8565, 3, {{0, 8}}, true, room, 0},
        {"fixed layout of 5712 bytes", 0, &shrinking, 8568, 3, {{0, 8}}, true, room, 5712},
        {"fixed layout beyond the output buffer", 0, &expanding, 9000, 3, {{0, 8}}, true, room, 0},
        {"image", 2, &distinct, 5000, 7, {{100, 12}, {0, 1}}, true, room, 5000},
        {"image width cut", 0, &distinct, 5000, 7, {{100, 11}}, false, room, 0},
        {"image longer than the room", 0, &distinct, 5000, 7, {{100, 12}}, true, 4999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBitWriter h;
        // The order is fixed: 25 bits of length, a one bit for a coded sub-block, 3 bits of type,
        // a zero ring flag, then the fields of that type. A change in any width shifts everything
        // behind it.
        h.writeBits(c.length, 25);
        h.writeBits(1, 1);
        h.writeBits(c.type, 3);
        h.writeBits(0, 1);
        for (auto [v, w] : c.fields) h.writeBits(v, w);
        // Left out where the header is meant to end inside a field, because the marker's one bits
        // would otherwise be read as the rest of that field.
        if (c.end) h.writeBits(kEnd, 25);
        Dispatch d(c.level);
        // A failed block reports 0, so the failing cases and the lengths of the good ones go
        // through the same comparison.
        EXPECT_EQ(d.run(h, *c.input, c.capacity), c.expected);
    }
}

// The piece coders pick the type (and its fields) by the file's content; each
// choice decodes back to its piece.
TEST(PieceCoders, ChooseByContent) {
    const Bytes exe = test::readBytes(test::machineExecutables().front());
    const Bytes text = test::readBytes(test::corpusDir() / "alice29.txt");
    const Bytes sheet = test::readBytes(test::corpusDir() / "kennedy.xls");
    const Bytes fax = test::readBytes(test::corpusDir() / "ptt5");
    // A row of 72 pixels at 3 bytes is 216 bytes, and 2376 rows make 513216, the size of ptt5.
    const Bytes ppm = test::ppmFile(72, 2376, fax);
    // BMP rows are padded to a multiple of 4 bytes: 101 pixels take 303 bytes and get one more,
    // while the 100 pixels of the next picture take 300 and need none.
    const Bytes bmp = test::bmpFile(101, 50, test::smoothPicture(101, 50, 9));
    const Bytes bmpWhole = test::bmpFile(100, 50, test::smoothPicture(100, 50, 9));
    struct Case {
        const char* name;
        const char* coder;
        const Bytes* file;
        size_t offset, length;
        uint32_t type;
        std::vector<writer::HeaderField> fields;  // checked when the type is not plain
    };
    // The PPM piece at offset 50000 holds no header of its own, so its width of 72 can only come
    // from the whole file that is passed along with the piece. The first 10 bytes alone are too
    // little picture and are expected as type 5.
    const std::vector<Case> cases = {
        {"auto: executable", "auto", &exe, 4096, 30000, 2, {{0, 1}}},
        {"auto: PPM", "auto", &ppm, 0, 40000, 7, {{72, 12}}},
        {"auto: PPM piece behind the header", "auto", &ppm, 50000, 40000, 7, {{72, 12}}},
        {"auto: BMP rows padded to 304 bytes", "auto", &bmp, 0, bmp.size(), 7, {{101, 12}}},
        {"auto: BMP rows of whole pixels", "auto", &bmpWhole, 0, bmpWhole.size(), 7, {{100, 12}}},
        {"auto: PPM header alone", "auto", &ppm, 0, 10, 5, {}},
        {"auto: text", "auto", &text, 0, 30000, 4, {}},
        {"x86 on text", "x86", &text, 0, 30000, 2, {{0, 1}}},
        {"columns: records", "columns", &sheet, 0, 60000, 3, {}},
        {"columns: runs without records take the fixed layout", "columns", &fax, 0, 200000, 3, {{0, 8}}},
        {"columns: 8192 bytes of text are copied", "columns", &text, 0, 8192, 3, {{0, 8}}},
        {"image on text", "image", &text, 0, 30000, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const writer::PieceCoder* coder = writer::pieceCoderNamed(c.coder);
        ASSERT_NE(coder, nullptr);
        const std::span<const uint8_t> piece = std::span<const uint8_t>(*c.file).subspan(c.offset, c.length);
        const SubBlockRecipe sub = (*coder)(writer::FilePiece{piece, *c.file, c.offset, "name"}, 1);
        EXPECT_EQ(sub.type, c.type);
        // Only an encoded recipe has an encoder to ask for fields. The other kinds are checked by
        // type here and by the round trip below.
        if (sub.kind == writer::SubBlockKind::encoded) {
            const writer::TypeEncoding coded = sub.encoder(piece);
            if (!c.fields.empty()) {
                ASSERT_EQ(coded.fields.size(), c.fields.size());
                for (size_t i = 0; i < c.fields.size(); ++i) {
                    EXPECT_EQ(coded.fields[i].value, c.fields[i].value);
                    EXPECT_EQ(coded.fields[i].width, c.fields[i].width);
                }
            } else if (c.type == 3) {
                // A type 3 case without listed fields expects real columns. The exact count is
                // left open, but 0 would mean the other form and 1 would separate nothing.
                EXPECT_GE(coded.fields.at(0).value, 2u);
            }
            // The decoder chooses between copy and fixed layout by the coded length, not the
            // decoded one. A fixed layout that was coded down to the limit or below would
            // therefore be read back as a plain copy.
            if (c.type == 3 && coded.fields.at(0).value == 0 && c.length > kColumnFormLimit) {
                EXPECT_GT(coded.input.size(), kColumnFormLimit);
            }
        }
        const auto built = writer::buildBlock({{sub}}, 1);
        Dispatch d(1);
        // This has to be an assertion: std::equal below reads piece.size() bytes from d.out and
        // does not know where it ends.
        ASSERT_EQ(d.run(built), piece.size());
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), d.out.begin()));
    }
}

}  // namespace
}  // namespace unqbz
