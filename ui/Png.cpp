// The program's own PNG reader: the artwork is decoded at every start, and the system's decoders
// (GDI+ and the imaging components behind it) cost more to load than the artwork takes to inflate.
#include "ui/Png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui {
namespace {

// Larger pictures are refused before their memory is taken.
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{1} << 24;

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Deflate's bit stream, least significant bit first. Past the end it reads zeros and notes the
// overrun, so that a truncated stream fails instead of reading beyond the buffer.
class BitReader {
  public:
    explicit BitReader(std::span<const uint8_t> input) : input_(input) {}

    uint32_t Peek(int count) {
        Fill(count);
        return static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
    }
    void Drop(int count) {
        bits_ >>= count;
        held_ -= count;
    }
    uint32_t Take(int count) {
        uint32_t value = Peek(count);
        Drop(count);
        return value;
    }
    void AlignToByte() { Drop(held_ % 8); }
    // Whether more bits were taken than the input has.
    bool Overrun() const { return next_ * 8 - static_cast<size_t>(held_) > input_.size() * 8; }

  private:
    void Fill(int count) {
        while (held_ < count) {
            uint64_t byte = next_ < input_.size() ? input_[next_] : 0;
            ++next_;
            bits_ |= byte << held_;
            held_ += 8;
        }
    }

    std::span<const uint8_t> input_;
    size_t next_ = 0;
    uint64_t bits_ = 0;
    int held_ = 0;
};

// A canonical Huffman code, decoded with one look-up of the next 15 bits.
class Huffman {
  public:
    static constexpr int kMaxBits = 15;

    // False when the lengths over-subscribe the code; an incomplete code is allowed, and its
    // unused bit patterns fail when met.
    bool Build(const uint8_t* lengths, int count) {
        std::array<int, kMaxBits + 1> perLength{};
        for (int symbol = 0; symbol < count; ++symbol) {
            ++perLength[lengths[symbol]];
        }
        perLength[0] = 0;
        int left = 1;
        for (int length = 1; length <= kMaxBits; ++length) {
            left = (left << 1) - perLength[length];
            if (left < 0) {
                return false;
            }
        }
        std::array<int, kMaxBits + 2> next{};
        for (int length = 1; length <= kMaxBits; ++length) {
            next[length + 1] = (next[length] + perLength[length]) << 1;
        }
        table_.assign(size_t{1} << kMaxBits, 0);
        for (int symbol = 0; symbol < count; ++symbol) {
            int length = lengths[symbol];
            if (length == 0) {
                continue;
            }
            // Codes are sent from their top bit; the table is indexed by the stream's order.
            int code = next[length]++;
            int reversed = 0;
            for (int bit = 0; bit < length; ++bit) {
                reversed = reversed << 1 | ((code >> bit) & 1);
            }
            auto entry = static_cast<uint16_t>(symbol << 4 | length);
            for (size_t index = static_cast<size_t>(reversed); index < table_.size(); index += size_t{1} << length) {
                table_[index] = entry;
            }
        }
        return true;
    }

    // The next symbol, or -1 for a bit pattern without a code.
    int Decode(BitReader& bits) const {
        uint16_t entry = table_[bits.Peek(kMaxBits)];
        if (entry == 0) {
            return -1;
        }
        bits.Drop(entry & 15);
        return entry >> 4;
    }

  private:
    std::vector<uint16_t> table_;
};

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Inflates a zlib stream into exactly output.size() bytes; false when the stream is damaged,
// ends early or holds more than that.
class Inflater {
  public:
    Inflater(std::span<const uint8_t> input, std::span<uint8_t> output) : bits_(input), output_(output) {}

    bool Run() {
        uint32_t method = bits_.Take(8), flags = bits_.Take(8);
        if ((method & 15) != 8 || (method >> 4) > 7 || (method << 8 | flags) % 31 != 0 || (flags & 0x20)) {
            return false;
        }
        bool last = false;
        while (!last) {
            last = bits_.Take(1) == 1;
            bool ok = false;
            switch (bits_.Take(2)) {
                case 0: ok = Stored(); break;
                case 1: ok = Fixed(); break;
                case 2: ok = Dynamic(); break;
                default: break;
            }
            if (!ok || bits_.Overrun()) {
                return false;
            }
        }
        if (written_ != output_.size()) {
            return false;
        }
        bits_.AlignToByte();
        uint32_t checksum = 0;
        for (int byte = 0; byte < 4; ++byte) {
            checksum = checksum << 8 | bits_.Take(8);
        }
        return !bits_.Overrun() && checksum == Adler32();
    }

  private:
    bool Stored() {
        bits_.AlignToByte();
        uint32_t length = bits_.Take(16), complement = bits_.Take(16);
        if ((length ^ 0xFFFF) != complement || length > output_.size() - written_) {
            return false;
        }
        for (uint32_t i = 0; i < length; ++i) {
            output_[written_++] = static_cast<uint8_t>(bits_.Take(8));
        }
        return true;
    }

    bool Fixed() {
        std::array<uint8_t, 288 + 30> lengths{};
        std::fill_n(lengths.begin(), 144, 8);
        std::fill_n(lengths.begin() + 144, 112, 9);
        std::fill_n(lengths.begin() + 256, 24, 7);
        std::fill_n(lengths.begin() + 280, 8, 8);
        std::fill_n(lengths.begin() + 288, 30, 5);
        return literals_.Build(lengths.data(), 288) && distances_.Build(lengths.data() + 288, 30) && Codes();
    }

    bool Dynamic() {
        static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
        int literalCount = static_cast<int>(bits_.Take(5)) + 257;
        int distanceCount = static_cast<int>(bits_.Take(5)) + 1;
        int lengthCodeCount = static_cast<int>(bits_.Take(4)) + 4;
        if (literalCount > 286 || distanceCount > 30) {
            return false;
        }
        std::array<uint8_t, 19> lengthCodeLengths{};
        for (int i = 0; i < lengthCodeCount; ++i) {
            lengthCodeLengths[kOrder[i]] = static_cast<uint8_t>(bits_.Take(3));
        }
        Huffman lengthCode;
        if (!lengthCode.Build(lengthCodeLengths.data(), 19)) {
            return false;
        }
        std::array<uint8_t, 286 + 30> lengths{};
        int filled = 0;
        while (filled < literalCount + distanceCount) {
            int symbol = lengthCode.Decode(bits_);
            if (symbol < 0 || bits_.Overrun()) {
                return false;
            }
            if (symbol < 16) {
                lengths[filled++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (filled == 0) {
                    return false;
                }
                repeated = lengths[filled - 1];
                times = 3 + static_cast<int>(bits_.Take(2));
            } else if (symbol == 17) {
                times = 3 + static_cast<int>(bits_.Take(3));
            } else {
                times = 11 + static_cast<int>(bits_.Take(7));
            }
            if (filled + times > literalCount + distanceCount) {
                return false;
            }
            std::fill_n(lengths.begin() + filled, times, repeated);
            filled += times;
        }
        // A block without its end code could never end.
        if (lengths[256] == 0) {
            return false;
        }
        return literals_.Build(lengths.data(), literalCount) &&
               distances_.Build(lengths.data() + literalCount, distanceCount) && Codes();
    }

    bool Codes() {
        for (;;) {
            int symbol = literals_.Decode(bits_);
            if (symbol < 0 || bits_.Overrun()) {
                return false;
            }
            if (symbol < 256) {
                if (written_ == output_.size()) {
                    return false;
                }
                output_[written_++] = static_cast<uint8_t>(symbol);
                continue;
            }
            if (symbol == 256) {
                return true;
            }
            symbol -= 257;
            if (symbol >= static_cast<int>(kLengthBase.size())) {
                return false;
            }
            size_t length = kLengthBase[symbol] + bits_.Take(kLengthExtra[symbol]);
            int distanceSymbol = distances_.Decode(bits_);
            if (distanceSymbol < 0 || distanceSymbol >= static_cast<int>(kDistanceBase.size())) {
                return false;
            }
            size_t distance = kDistanceBase[distanceSymbol] + bits_.Take(kDistanceExtra[distanceSymbol]);
            if (distance > written_ || length > output_.size() - written_) {
                return false;
            }
            uint8_t* to = output_.data() + written_;
            if (distance == 1) {
                // A run of one byte, the commonest copy in flat artwork.
                std::fill_n(to, length, to[-1]);
            } else if (distance >= length) {
                std::memcpy(to, to - distance, length);
            } else {
                // The copy overlaps what it writes: byte by byte.
                const uint8_t* from = to - distance;
                for (size_t i = 0; i < length; ++i) {
                    to[i] = from[i];
                }
            }
            written_ += length;
        }
    }

    uint32_t Adler32() const {
        uint32_t low = 1, high = 0;
        size_t done = 0;
        while (done < output_.size()) {
            // 5552 bytes is the most that cannot overflow before the modulo.
            size_t chunk = std::min<size_t>(5552, output_.size() - done);
            for (size_t i = 0; i < chunk; ++i) {
                low += output_[done + i];
                high += low;
            }
            low %= 65521;
            high %= 65521;
            done += chunk;
        }
        return high << 16 | low;
    }

    BitReader bits_;
    std::span<uint8_t> output_;
    size_t written_ = 0;
    Huffman literals_;
    Huffman distances_;
};

uint32_t Crc32(const uint8_t* bytes, size_t length) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

struct Header {
    int width = 0;
    int height = 0;
    int depth = 0;
    int colorType = 0;
    int channels = 0;
};

bool ReadHeader(const uint8_t* data, uint32_t length, Header& header) {
    if (length != 13) {
        return false;
    }
    uint32_t width = ReadBigEndian32(data), height = ReadBigEndian32(data + 4);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        uint64_t{width} * height > kMaxPixels) {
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

uint8_t Paeth(int left, int up, int upLeft) {
    int estimate = left + up - upLeft;
    int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<uint8_t>(left);
    }
    return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes the rows' filters in place: each row is its filter byte and then stride bytes.
bool Unfilter(std::vector<uint8_t>& rows, size_t stride, int height, size_t pixelBytes) {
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
        previous = line;
    }
    return true;
}

// value * alpha / 255, rounded, without a division.
uint32_t Times(uint32_t value, uint32_t alpha) {
    uint32_t product = value * alpha + 128;
    return (product + (product >> 8)) >> 8;
}

uint32_t Premultiplied(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    if (alpha == 255) {
        return 0xFF000000u | red << 16 | green << 8 | blue;
    }
    return alpha << 24 | Times(red, alpha) << 16 | Times(green, alpha) << 8 | Times(blue, alpha);
}

// Turns the unfiltered rows into premultiplied BGRA.
class Converter {
  public:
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
            for (uint32_t sample = 0; sample < (1u << header.depth); ++sample) {
                uint32_t grey = ToByte(sample);
                lookup_.push_back(hasKey_ && sample == key_[0] ? 0 : Premultiplied(grey, grey, grey, 255));
            }
        }
    }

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
                return (sample * 255 + 32767) / 65535;
            default:
                return sample * 255 / ((1u << header_.depth) - 1);
        }
    }

    const Header& header_;
    // Premultiplied pixels by sample: a palette's entries, or the grey levels up to 8 bits.
    std::vector<uint32_t> lookup_;
    std::array<uint32_t, 3> key_{};
    bool hasKey_ = false;
};

}  // namespace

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
        if (file.size() - at < 12) {
            return false;
        }
        uint32_t length = ReadBigEndian32(file.data() + at);
        if (length > file.size() - at - 12) {
            return false;
        }
        const uint8_t* type = file.data() + at + 4;
        const uint8_t* data = type + 4;
        if (Crc32(type, length + 4) != ReadBigEndian32(data + length)) {
            return false;
        }
        at += 12 + size_t{length};
        auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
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
            compressed.insert(compressed.end(), data, data + length);
        } else if (is("IEND")) {
            ended = true;
        } else if (!(type[0] & 0x20)) {
            // A critical chunk this reader does not know changes how the picture must be read.
            return false;
        }
    }
    if (header.colorType == 3 && palette.empty()) {
        return false;
    }
    const size_t pixelBits = static_cast<size_t>(header.channels) * header.depth;
    const size_t stride = (static_cast<size_t>(header.width) * pixelBits + 7) / 8;
    std::vector<uint8_t> rows((stride + 1) * static_cast<size_t>(header.height));
    if (!Inflater(compressed, rows).Run()) {
        return false;
    }
    compressed = {};
    if (!Unfilter(rows, stride, header.height, std::max<size_t>(1, pixelBits / 8))) {
        return false;
    }
    uint32_t* pixels = target(header.width, header.height);
    if (!pixels) {
        return false;
    }
    Converter converter(header, palette, transparency);
    for (int y = 0; y < header.height; ++y) {
        if (!converter.Row(rows.data() + static_cast<size_t>(y) * (stride + 1) + 1,
                           pixels + static_cast<size_t>(y) * header.width)) {
            return false;
        }
    }
    return true;
}

}  // namespace ui
