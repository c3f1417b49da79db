// The PNG reader against pictures written by ImageMagick and by a small writer of its own (every
// row filter), each beside the RGBA bytes it holds; against damaged files, which must fail; and
// its row filters as a table.
#include "ui/Png.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadTestFile(const std::string& name) {
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path(exe, length);
    path = path.substr(0, path.rfind('\\')) + "\\testdata\\png\\" + name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

Decoded Decode(const std::vector<uint8_t>& file) {
    Decoded result;
    result.ok = ui::DecodePng(file, [&](int width, int height) {
        result.width = width;
        result.height = height;
        result.pixels.assign(static_cast<size_t>(width) * height, 0xDEADBEEF);
        return result.pixels.data();
    });
    return result;
}

// The fixtures' RGBA bytes as the reader's premultiplied BGRA.
std::vector<uint32_t> ExpectedPixels(const std::vector<uint8_t>& rgba) {
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        uint32_t alpha = rgba[i + 3];
        auto times = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
        pixels.push_back(alpha << 24 | times(rgba[i]) << 16 | times(rgba[i + 1]) << 8 | times(rgba[i + 2]));
    }
    return pixels;
}

// Whether two premultiplied pixels differ by at most that much in every channel.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

TEST(Png, ReadsEveryColourTypeDepthFilterAndBlockKind) {
    struct Fixture {
        const char* name;
        // Sixteen-bit samples may round to 8 bits either way: ImageMagick rounds some up that
        // Windows' decoder and this reader round down.
        int tolerance = 0;
    };
    const Fixture fixtures[] = {
        {"rgba8"},    {"rgba16", 1},    {"rgb8"},      {"rgb16", 1},     {"grey1"},          {"grey2"},
        {"grey4"},    {"grey8"},        {"grey16", 1}, {"greyalpha8"},   {"greyalpha16", 1}, {"palette1"},
        {"palette2"}, {"palette4"},     {"palette8"},  {"palettealpha"}, {"rgbkey"},         {"greykey"},
        {"filters"},  {"filtersgrey4"}, {"stored"},    {"fixedcodes"},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        Decoded picture = Decode(ReadTestFile(std::string(fixture.name) + ".png"));
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.width, 17);
        EXPECT_EQ(picture.height, 9);
        std::vector<uint32_t> expected = ExpectedPixels(ReadTestFile(std::string(fixture.name) + ".rgba"));
        ASSERT_EQ(picture.pixels.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_PRED3(Near, picture.pixels[i], expected[i], fixture.tolerance)
                << "pixel " << i % 17 << "," << i / 17;
        }
    }
}

uint32_t Crc32(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Where a chunk of the file starts (its length field); the file's fixtures all have them.
size_t FindChunk(const std::vector<uint8_t>& file, const char* type) {
    size_t at = 8;
    while (at + 8 <= file.size() && std::string(file.begin() + at + 4, file.begin() + at + 8) != type) {
        at += 12 + (size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return at;
}

// Changes a byte of a chunk's data and gives the chunk its right checksum again, so that only
// the change itself can make the file fail.
std::vector<uint8_t> WithChunkByte(std::vector<uint8_t> file, const char* type, size_t offset, uint8_t value) {
    size_t at = FindChunk(file, type);
    uint32_t length = static_cast<uint32_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    file[at + 8 + offset] = value;
    PutBigEndian32(file.data() + at + 8 + length, Crc32(file.data() + at + 4, length + 4));
    return file;
}

// The file with a three-byte chunk of that type put before its image data.
std::vector<uint8_t> WithChunkBeforeData(std::vector<uint8_t> file, const char* type) {
    std::vector<uint8_t> chunk = {0, 0, 0, 3, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0};
    std::copy_n(type, 4, chunk.begin() + 4);
    PutBigEndian32(chunk.data() + 11, Crc32(chunk.data() + 4, 7));
    file.insert(file.begin() + static_cast<long>(FindChunk(file, "IDAT")), chunk.begin(), chunk.end());
    return file;
}

TEST(Png, DamagedFilesFail) {
    const std::vector<uint8_t> good = ReadTestFile("rgba8.png");
    ASSERT_TRUE(Decode(good).ok);
    const size_t idat = FindChunk(good, "IDAT");
    const size_t iend = FindChunk(good, "IEND");

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"signature only", {good.begin(), good.begin() + 8}},
        {"cut inside the header", {good.begin(), good.begin() + 20}},
        {"cut inside the image data", {good.begin(), good.begin() + static_cast<long>(idat) + 20}},
        {"no end chunk", {good.begin(), good.begin() + static_cast<long>(iend)}},
        {"interlaced", WithChunkByte(good, "IHDR", 12, 1)},
        {"unknown colour type", WithChunkByte(good, "IHDR", 9, 5)},
        {"depth the colour type lacks", WithChunkByte(good, "IHDR", 8, 4)},
        {"wider than the data", WithChunkByte(good, "IHDR", 3, 18)},
        {"narrower than the data", WithChunkByte(good, "IHDR", 3, 16)},
        {"too wide to take memory for", WithChunkByte(good, "IHDR", 0, 0x7F)},
        {"first deflate block of an unknown kind", WithChunkByte(good, "IDAT", 2, good[idat + 10] | 0x06)},
        {"damaged compressed data", WithChunkByte(good, "IDAT", 12, static_cast<uint8_t>(good[idat + 20] ^ 0x5A))},
        {"wrong zlib header", WithChunkByte(good, "IDAT", 0, 0x79)},
    };
    std::vector<uint8_t> badChecksum = good;
    badChecksum[idat + 9] ^= 1;
    cases.push_back({"wrong checksum", badChecksum});
    // Critical chunks have an upper-case first letter.
    cases.push_back({"unknown critical chunk", WithChunkBeforeData(good, "NOTE")});
    std::vector<uint8_t> hugeChunk = good;
    PutBigEndian32(hugeChunk.data() + idat, 0xFFFFFFF0u);
    cases.push_back({"chunk longer than the file", hugeChunk});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Decode(c.file).ok);
    }
}

TEST(Png, AnUnknownAncillaryChunkIsSkipped) {
    Decoded picture = Decode(WithChunkBeforeData(ReadTestFile("rgba8.png"), "noTe"));
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.pixels, ExpectedPixels(ReadTestFile("rgba8.rgba")));
}

TEST(Png, ATargetThatGivesUpFailsTheDecode) {
    EXPECT_FALSE(ui::DecodePng(ReadTestFile("rgba8.png"), [](int, int) -> uint32_t* { return nullptr; }));
}

// The five row filters by hand: each byte is undone from the bytes to its left, above and above
// left as already undone, modulo 256, the row above the first one being zeros.
TEST(PngFilters, EachFilterIsUndoneFromTheBytesAlreadyUndone) {
    struct Case {
        const char* what;
        size_t pixelBytes;
        std::vector<std::vector<uint8_t>> rows;      // the filter byte, then the filtered bytes
        std::vector<std::vector<uint8_t>> expected;  // the bytes undone
    };
    const Case cases[] = {
        {"none", 1, {{0, 1, 2, 3}}, {{1, 2, 3}}},
        {"sub", 1, {{1, 1, 1, 1, 1}}, {{1, 2, 3, 4}}},
        {"sub, three bytes a pixel", 3, {{1, 10, 20, 30, 1, 2, 3}}, {{10, 20, 30, 11, 22, 33}}},
        {"sub wraps", 1, {{1, 200, 100}}, {{200, 44}}},
        {"up from the zeros above the first row", 1, {{2, 5, 6}}, {{5, 6}}},
        {"up", 1, {{0, 1, 2}, {2, 10, 250}}, {{1, 2}, {11, 252}}},
        {"up wraps", 1, {{0, 1, 2}, {2, 255, 255}}, {{1, 2}, {0, 1}}},
        {"average in the first row", 1, {{3, 10, 10, 10}}, {{10, 15, 17}}},
        {"average", 1, {{0, 100, 200}, {3, 1, 1}}, {{100, 200}, {51, 126}}},
        // The sum of left and up takes nine bits before it is halved.
        {"average of a sum past 255", 1, {{0, 255, 255}, {3, 0, 0}}, {{255, 255}, {127, 191}}},
        {"paeth in the first row is sub", 1, {{4, 1, 1, 1}}, {{1, 2, 3}}},
        {"paeth takes up", 1, {{0, 10, 20}, {4, 5, 5}}, {{10, 20}, {15, 25}}},
        // Ties: left before up before up-left.
        {"paeth, left ties with up-left", 1, {{0, 10, 12}, {4, 252, 1}}, {{10, 12}, {6, 7}}},
        {"paeth, up ties with up-left", 1, {{0, 10, 20}, {4, 251, 1}}, {{10, 20}, {5, 21}}},
        {"paeth, two bytes a pixel", 2, {{0, 1, 2, 3, 4}, {4, 1, 1, 1, 1}}, {{1, 2, 3, 4}, {2, 3, 4, 5}}},
        {"a filter per row",
         2,
         {{1, 1, 0, 2, 0}, {2, 1, 1, 1, 1}, {0, 9, 9, 9, 9}},
         {{1, 0, 3, 0}, {2, 1, 4, 1}, {9, 9, 9, 9}}},
        {"no rows", 1, {}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const size_t stride = row.expected.empty() ? 4 : row.expected.front().size();
        std::vector<uint8_t> bytes;
        for (const std::vector<uint8_t>& filtered : row.rows) {
            ASSERT_EQ(filtered.size(), stride + 1);
            bytes.insert(bytes.end(), filtered.begin(), filtered.end());
        }
        ASSERT_TRUE(ui::UnfilterRows(bytes, stride, static_cast<int>(row.rows.size()), row.pixelBytes));
        std::vector<std::vector<uint8_t>> undone;
        for (size_t y = 0; y < row.rows.size(); ++y) {
            EXPECT_EQ(bytes[y * (stride + 1)], row.rows[y][0]) << "the filter byte stays";
            undone.emplace_back(bytes.begin() + static_cast<long>(y * (stride + 1) + 1),
                                bytes.begin() + static_cast<long>((y + 1) * (stride + 1)));
        }
        EXPECT_EQ(undone, row.expected);
    }
}

TEST(PngFilters, AnUnknownFilterOrTooFewBytesFail) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int height;
    } cases[] = {
        {"filter 5", {5, 1, 2}, 1},
        {"filter 255 in the second row", {0, 1, 2, 255, 1, 2}, 2},
        {"a row short", {0, 1, 2, 0, 1}, 2},
        {"a negative height", {0, 1, 2}, -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = row.bytes;
        EXPECT_FALSE(ui::UnfilterRows(bytes, 2, row.height, 1));
    }
}

}  // namespace
