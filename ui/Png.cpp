// The program's own PNG reader, with zlib's inflate: the artwork is decoded at every start, and the
// system's decoders (GDI+ and the imaging components behind it) cost more to load than that takes.
#include "ui/Png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace ui {
namespace {

// Larger pictures are refused before their memory is taken.
constexpr uint32_t kMaxSide = 16384;
// Limits the area as well as the sides: 4096 by 4096 just fits, and a width of 16384 leaves at
// most 1024 rows.
constexpr uint64_t kMaxPixels = uint64_t{1} << 24;

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    // The bytes are widened before the shift, as a first byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int. The bytes 0, 0, 1, 0 give 256.
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Inflates a zlib stream into exactly output.size() bytes; false when the stream is damaged,
// ends early or holds more than that.
bool Inflate(std::span<const uint8_t> input, std::span<uint8_t> output) {
    // zlib counts in 32 bits; the largest picture allowed needs less.
    if (input.size() > UINT32_MAX || output.size() > UINT32_MAX) {
        return false;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    // The cast is for zlib's non-const pointer type; inflate only reads its input.
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    // Z_STREAM_END comes only after the checksum has matched; a stream longer than the output
    // stops with Z_BUF_ERROR.
    const int result = inflate(&stream, Z_FINISH);
    // A stream may end properly and still be too short for the picture; the result code alone
    // would not tell.
    const bool filled = stream.avail_out == 0;
    inflateEnd(&stream);
    return result == Z_STREAM_END && filled;
}

uint32_t Crc32(const uint8_t* bytes, uint32_t length) {
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), bytes, length));
}

struct Header {
    int width = 0;
    int height = 0;
    int depth = 0;
    int colorType = 0;
    // Samples per pixel, set by ReadHeader from the colour type; a palette image has one, its
    // index.
    int channels = 0;
};

// Accepts only the sizes, colour types and depths that Converter can handle. On false the header
// may be partly filled and must not be used.
bool ReadHeader(const uint8_t* data, uint32_t length, Header& header) {
    if (length != 13) {
        return false;
    }
    uint32_t width = ReadBigEndian32(data), height = ReadBigEndian32(data + 4);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels) {
        return false;
    }
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    header.depth = data[8];
    header.colorType = data[9];
    // Compression and filter methods have one value each; interlaced files are not read.
    if (data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return false;
    }
    const int depth = header.depth;
    switch (header.colorType) {
        case 0:  // grey
            header.channels = 1;
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 2:  // RGB
            header.channels = 3;
            return depth == 8 || depth == 16;
        case 3:  // palette
            header.channels = 1;
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 4:  // grey and alpha
            header.channels = 2;
            return depth == 8 || depth == 16;
        case 6:  // RGBA
            header.channels = 4;
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// Predicts a byte from the neighbour nearest to left + up - upLeft. With 10, 20 and 12 the
// estimate is 18, the distances are 8, 2 and 6, and up wins. The order of the tests settles ties
// as left, up, upLeft and must stay so, because the encoder made the same choice.
uint8_t Paeth(int left, int up, int upLeft) {
    int estimate = left + up - upLeft;
    int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<uint8_t>(left);
    }
    return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

}  // namespace

// Undoes the row filters in place. Each row is one filter byte followed by stride bytes, and
// pixelBytes is the distance to the matching byte of the pixel on the left. An unknown filter
// returns false with the earlier rows already changed.
bool UnfilterRows(std::span<uint8_t> rows, size_t stride, int height, size_t pixelBytes) {
    // Dividing avoids a product that could overflow. With a stride of 4, three rows need 15 bytes;
    // 14 / 5 gives 2 and is refused. The sign is tested first, before the cast would make a
    // negative height huge.
    if (height < 0 || rows.size() / (stride + 1) < static_cast<size_t>(height)) {
        return false;
    }
    // Stands in for the row above the first one, so the filters that look upwards need no special
    // case.
    const std::vector<uint8_t> zeros(stride, 0);
    const uint8_t* previous = zeros.data();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + static_cast<size_t>(y) * (stride + 1);
        uint8_t filter = row[0];
        uint8_t* line = row + 1;
        switch (filter) {
            case 0:
                break;
            case 1:
                // Starts at the second pixel, as the first has no left neighbour and is stored
                // unchanged. Going left to right matters: each sum uses a byte already restored.
                // Sums wrap at 256, so 250 + 10 gives 4.
                for (size_t i = pixelBytes; i < stride; ++i) {
                    line[i] = static_cast<uint8_t>(line[i] + line[i - pixelBytes]);
                }
                break;
            case 2:
                for (size_t i = 0; i < stride; ++i) {
                    line[i] = static_cast<uint8_t>(line[i] + previous[i]);
                }
                break;
            case 3:
                for (size_t i = 0; i < stride; ++i) {
                    int left = i >= pixelBytes ? line[i - pixelBytes] : 0;
                    // The sum is taken as int before halving: 200 and 100 give 150, where a byte
                    // sum would have wrapped to 44 and given 22.
                    line[i] = static_cast<uint8_t>(line[i] + ((left + previous[i]) >> 1));
                }
                break;
            case 4:
                for (size_t i = 0; i < stride; ++i) {
                    int left = i >= pixelBytes ? line[i - pixelBytes] : 0;
                    int upLeft = i >= pixelBytes ? previous[i - pixelBytes] : 0;
                    line[i] = static_cast<uint8_t>(line[i] + Paeth(left, previous[i], upLeft));
                }
                break;
            default:
                return false;
        }
        // Points at restored bytes, past the filter byte, which is what the next row's prediction
        // is based on.
        previous = line;
    }
    return true;
}

namespace {

// value * alpha / 255, rounded, without a division.
uint32_t Times(uint32_t value, uint32_t alpha) {
    // 200 at alpha 128 gives 25728, then (25728 + 100) >> 8 = 100. Full value at full alpha gives
    // 65153, then (65153 + 254) >> 8 = 255, so nothing is lost at the top.
    uint32_t product = value * alpha + 128;
    return (product + (product >> 8)) >> 8;
}

uint32_t Premultiplied(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    // A shortcut with the same result, as scaling by 255 leaves each channel unchanged.
    if (alpha == 255) {
        return 0xFF000000u | red << 16 | green << 8 | blue;
    }
    return alpha << 24 | Times(red, alpha) << 16 | Times(green, alpha) << 8 | Times(blue, alpha);
}

// Turns the unfiltered rows into premultiplied BGRA.
class Converter {
  public:
    // Prepares what Row needs. The transparency bytes mean two things: for a palette image a list
    // of alphas by entry, otherwise one colour to be shown as transparent. Types with an alpha
    // channel of their own never consult that colour.
    Converter(const Header& header, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& transparency)
        : header_(header) {
        if (header.colorType == 3) {
            // Every pixel is a look-up: the palette's entries with their alpha, opaque past the list.
            for (size_t entry = 0; entry < palette.size() / 3; ++entry) {
                uint32_t alpha = entry < transparency.size() ? transparency[entry] : 255;
                lookup_.push_back(
                    Premultiplied(palette[entry * 3], palette[entry * 3 + 1], palette[entry * 3 + 2], alpha));
            }
            return;
        }
        if (!transparency.empty()) {
            // The transparent colour, as raw samples of the image's depth.
            for (size_t i = 0; i + 1 < transparency.size() && i / 2 < 3; i += 2) {
                key_[i / 2] = transparency[i] << 8 | transparency[i + 1];
            }
            hasKey_ = true;
        }
        if (header.colorType == 0 && header.depth <= 8) {
            // One entry for each possible sample, so 2, 4, 16 or 256; a grey index can therefore
            // not run past the table.
            for (uint32_t sample = 0; sample < (1u << header.depth); ++sample) {
                uint32_t grey = ToByte(sample);
                lookup_.push_back(hasKey_ && sample == key_[0] ? 0 : Premultiplied(grey, grey, grey, 255));
            }
        }
    }

    // Converts one row, given without its filter byte, into width pixels at out. The cases go from
    // the table look-up through the two common 8-bit layouts to a general loop. It fails only on
    // an index beyond the table, and then the pixels before it are already written.
    bool Row(const uint8_t* line, uint32_t* out) const {
        const int width = header_.width;
        if (!lookup_.empty()) {
            for (int x = 0; x < width; ++x) {
                uint32_t index = header_.depth == 8 ? line[x] : Sample(line, static_cast<size_t>(x));
                if (index >= lookup_.size()) {
                    return false;
                }
                out[x] = lookup_[index];
            }
            return true;
        }
        if (header_.depth == 8 && header_.colorType == 6) {
            for (int x = 0; x < width; ++x, line += 4) {
                out[x] = Premultiplied(line[0], line[1], line[2], line[3]);
            }
            return true;
        }
        if (header_.depth == 8 && header_.colorType == 2 && !hasKey_) {
            for (int x = 0; x < width; ++x, line += 3) {
                out[x] = 0xFF000000u | uint32_t{line[0]} << 16 | uint32_t{line[1]} << 8 | line[2];
            }
            return true;
        }
        // Sixteen-bit samples, grey with alpha, colour with a transparent key.
        for (int x = 0; x < width; ++x) {
            std::array<uint32_t, 4> raw{};
            for (int channel = 0; channel < header_.channels; ++channel) {
                raw[channel] = Sample(line, static_cast<size_t>(x) * header_.channels + channel);
            }
            uint32_t red, green, blue, alpha = 255;
            switch (header_.colorType) {
                case 0:
                    red = green = blue = ToByte(raw[0]);
                    // Compared before scaling: the 16-bit samples 0x8000 and 0x8001 both become
                    // 128, yet only one of them may be the key.
                    if (hasKey_ && raw[0] == key_[0]) {
                        alpha = 0;
                    }
                    break;
                case 2:
                    red = ToByte(raw[0]);
                    green = ToByte(raw[1]);
                    blue = ToByte(raw[2]);
                    if (hasKey_ && raw[0] == key_[0] && raw[1] == key_[1] && raw[2] == key_[2]) {
                        alpha = 0;
                    }
                    break;
                case 4:
                    red = green = blue = ToByte(raw[0]);
                    alpha = ToByte(raw[1]);
                    break;
                default:
                    red = ToByte(raw[0]);
                    green = ToByte(raw[1]);
                    blue = ToByte(raw[2]);
                    alpha = ToByte(raw[3]);
                    break;
            }
            out[x] = Premultiplied(red, green, blue, alpha);
        }
        return true;
    }

  private:
    // Reads the sample at index, counted in samples and not in pixels. Below 8 bits they are
    // packed from the high bit down: at depth 2, index 5 starts at bit 10, so byte 1 is shifted
    // right by 4 and masked with 3.
    uint32_t Sample(const uint8_t* line, size_t index) const {
        switch (header_.depth) {
            case 8:
                return line[index];
            case 16:
                return uint32_t{line[index * 2]} << 8 | line[index * 2 + 1];
            default: {
                size_t bit = index * static_cast<size_t>(header_.depth);
                int shift = 8 - header_.depth - static_cast<int>(bit % 8);
                return (line[bit / 8] >> shift) & ((1u << header_.depth) - 1);
            }
        }
    }

    // A grey or colour sample scaled to 0..255, rounded.
    uint32_t ToByte(uint32_t sample) const {
        switch (header_.depth) {
            case 8:
                return sample;
            case 16:
                // Adding half the divisor rounds to nearest. The largest sample gives 16744192,
                // well inside 32 bits, and comes out as 255.
                return (sample * 255 + 32767) / 65535;
            default:
                // Divides exactly, since 1, 3 and 15 all divide 255: at depth 4 a sample of 7
                // becomes 119 and 15 becomes 255.
                return sample * 255 / ((1u << header_.depth) - 1);
        }
    }

    // Held by reference, so the header must outlive the converter; in DecodePng both are locals
    // and the header is declared first.
    const Header& header_;
    // Premultiplied pixels by sample: a palette's entries, or the grey levels up to 8 bits.
    std::vector<uint32_t> lookup_;
    std::array<uint32_t, 3> key_{};
    // A separate flag, because a key of all zeros is a valid colour: black.
    bool hasKey_ = false;
};

}  // namespace

// Walks the chunks, joins the compressed data, inflates and unfilters it, and only then asks
// target for the pixel memory, with the width and height. A null from target makes the decoding
// fail. A bad palette index is found during conversion, so on false the target's memory may
// already be partly written.
bool DecodePng(std::span<const uint8_t> file, const PixelTarget& target) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
        return false;
    }
    Header header;
    bool haveHeader = false, ended = false;
    std::vector<uint8_t> palette, transparency, compressed;
    size_t at = sizeof kSignature;
    while (!ended) {
        // A chunk has 12 bytes besides its data: length, type and checksum. The position never
        // passes the end, so the subtraction cannot wrap. A file that stops without IEND fails
        // here.
        if (file.size() - at < 12) {
            return false;
        }
        uint32_t length = ReadBigEndian32(file.data() + at);
        // The length comes from the file and may be anything up to 32 bits; comparing it with what
        // remains avoids adding it to a position.
        if (length > file.size() - at - 12) {
            return false;
        }
        const uint8_t* type = file.data() + at + 4;
        const uint8_t* data = type + 4;
        // The checksum covers the type and the data but not the length field, hence the 4 extra
        // bytes.
        if (Crc32(type, length + 4) != ReadBigEndian32(data + length)) {
            return false;
        }
        at += 12 + size_t{length};
        auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
        // The first chunk must be IHDR. A second one later matches no branch by name and is
        // refused as an unknown critical chunk.
        if (!haveHeader) {
            if (!is("IHDR") || !ReadHeader(data, length, header)) {
                return false;
            }
            haveHeader = true;
        } else if (is("PLTE")) {
            if (length == 0 || length % 3 != 0 || length > 256 * 3) {
                return false;
            }
            palette.assign(data, data + length);
        } else if (is("tRNS")) {
            transparency.assign(data, data + length);
        } else if (is("IDAT")) {
            // The pieces form a single zlib stream and may be cut anywhere, so they are joined
            // before inflating.
            compressed.insert(compressed.end(), data, data + length);
        } else if (is("IEND")) {
            ended = true;
        } else if (!(type[0] & 0x20)) {
            // A critical chunk this reader does not know changes how the picture must be read.
            return false;
        }
    }
    // Without a palette the look-up table would stay empty and Row would treat the indices as
    // colour samples.
    if (header.colorType == 3 && palette.empty()) {
        return false;
    }
    const size_t pixelBits = static_cast<size_t>(header.channels) * header.depth;
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t stride = (static_cast<size_t>(header.width) * pixelBits + 7) / 8;
    std::vector<uint8_t> rows((stride + 1) * static_cast<size_t>(header.height));
    if (!Inflate(compressed, rows)) {
        return false;
    }
    compressed = {};
    // Filters work on bytes, so pixels smaller than a byte use a distance of 1; RGBA with 16 bits
    // uses 8.
    if (!UnfilterRows(rows, stride, header.height, std::max<size_t>(1, pixelBits / 8))) {
        return false;
    }
    uint32_t* pixels = target(header.width, header.height);
    if (!pixels) {
        return false;
    }
    Converter converter(header, palette, transparency);
    for (int y = 0; y < header.height; ++y) {
        // The added 1 skips the filter byte, which stays in front of each row after unfiltering.
        if (!converter.Row(rows.data() + static_cast<size_t>(y) * (stride + 1) + 1,
                           pixels + static_cast<size_t>(y) * header.width)) {
            return false;
        }
    }
    return true;
}

}  // namespace ui
