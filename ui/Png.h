#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace ui {

// Where a decoded picture goes: a buffer of width * height pixels for the picture's size, or
// nullptr to give up.
using PixelTarget = std::function<uint32_t*(int width, int height)>;

// Decodes a non-interlaced PNG of any colour type and bit depth into 32-bit premultiplied BGRA
// pixels (alpha in the top byte), top row first. False when the file is damaged, interlaced, not
// a PNG or too large, or when the target gives up; the target's buffer may then hold a part.
bool DecodePng(std::span<const uint8_t> file, const PixelTarget& target);

// Undoes the row filters in place: rows holds height rows, each its filter byte (0 to 4) and then
// stride bytes; the byte "to the left" is pixelBytes back (1 for pixels of less than a byte).
// False at a filter byte of no filter, or when rows is shorter than that.
bool UnfilterRows(std::span<uint8_t> rows, size_t stride, int height, size_t pixelBytes);

}  // namespace ui
