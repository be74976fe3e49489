#include "compose/UnscaledCopy.h"

#include <array>
#include <cstring>

#include "drawing/IndexedRow.h"

namespace zelk {

namespace {

// Device pixels are B, G, R, X with X 0; colours are R, G, B from the low byte.
uint32_t DeviceOf(TColor rgb) {
    return static_cast<uint32_t>(GetBValue(rgb)) | (static_cast<uint32_t>(GetGValue(rgb)) << 8) |
           (static_cast<uint32_t>(GetRValue(rgb)) << 16);
}

// The device pixel of every colour index; indices beyond the table are black.
std::array<uint32_t, 256> DeviceTable(const TSurface& source) {
    std::array<uint32_t, 256> table{};
    const auto& entries = source.ColorTable();
    for (size_t i = 0; i < entries.size() && i < table.size(); ++i)
        table[i] = static_cast<uint32_t>(entries[i].rgbBlue) | (static_cast<uint32_t>(entries[i].rgbGreen) << 8) |
                   (static_cast<uint32_t>(entries[i].rgbRed) << 16);
    return table;
}

// The index of column c of a row packed at Bits per pixel, leftmost pixel in the
// high bits.
template <int Bits>
uint32_t IndexAt(const uint8_t* row, int c) {
    if constexpr (Bits == 8) return row[c];
    if constexpr (Bits == 4) return (c & 1) ? (row[c >> 1] & 0x0F) : (row[c >> 1] >> 4);
    return (row[c >> 3] >> (7 - (c & 7))) & 1;
}

// One row each: n pixels from in to out. A keyed row selects rather than branches
// (the key is scattered through a picture, a branch would mispredict) and always
// writes, which lets the compiler process several pixels at once.
void CopyRow32(uint32_t* __restrict out, const uint32_t* __restrict in, int n, bool keyed, uint32_t key) {
    if (keyed) {
        for (int i = 0; i < n; ++i) {
            const uint32_t p = in[i] & 0xFFFFFFu;
            out[i] = p == key ? out[i] : p;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = in[i] & 0xFFFFFFu;
    }
}

void CopyRow8(uint32_t* __restrict out, const uint8_t* __restrict in, int n, const uint32_t* __restrict table,
              bool keyed, uint32_t key) {
    if (keyed) {
        for (int i = 0; i < n; ++i) {
            const uint32_t p = table[in[i]];
            out[i] = p == key ? out[i] : p;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = table[in[i]];
    }
}

// first is the row's first column: it says which half of the first byte comes first.
void CopyRow4(uint32_t* __restrict out, const uint8_t* __restrict row, int first, int n,
              const uint32_t* __restrict table, bool keyed, uint32_t key) {
    for (int i = 0; i < n; ++i) {
        const int c = first + i;
        const uint32_t p = table[IndexAt<4>(row, c)];
        out[i] = keyed && p == key ? out[i] : p;
    }
}

// Columns [first, first + n) of a packed palette row (1 or 4 bits a pixel), a
// pixel of index key left out.
template <int Bits>
void CopyRowByIndex(uint32_t* __restrict out, const uint8_t* __restrict row, int first, int n,
                    const uint32_t* __restrict table, uint32_t key) {
    for (int i = 0; i < n; ++i) {
        const uint32_t index = IndexAt<Bits>(row, first + i);
        out[i] = index == key ? out[i] : table[index];
    }
}

// Whether source may be copied onto the context's surface by the copies here.
bool CopiesOnto(HDC dc, const TSurface& source, bool indexed = false) {
    if (dc == nullptr || dc->surface == nullptr) return false;
    const TSurface& target = *dc->surface;
    const int bits = source.BitCount();
    if (target.BitCount() != 32 || target.DeviceMonochrome() || source.DeviceMonochrome()) return false;
    // A surface drawn onto itself is read while written: the general blit copies it first.
    if (&source == &target) return false;
    return indexed ? bits == 1 || bits == 4 || bits == 8 : bits == 4 || bits == 8 || bits == 32;
}

// The part of a source at logical (x, y) that lands inside the clip region, in the
// source's columns and rows; empty when none does.
TRect VisiblePart(HDC dc, int x, int y, const TSurface& source) {
    TRect visible{x, y, x + source.Width(), y + source.Height()};
    if (!IntersectRect(visible, visible, GetClipBox(dc))) return TRect{};
    return TRect{visible.Left - x, visible.Top - y, visible.Right - x, visible.Bottom - y};
}

// Where source pixel (column, row) at logical (x, y) lands on the context's surface.
uint32_t* TargetPixel(HDC dc, int x, int y, int column, int row) {
    const TPoint origin = dc->state.viewportOrg;
    return dc->surface->Row32(y + row + origin.Y) + x + column + origin.X;
}

}  // namespace

bool CopyUnscaled(HDC dc, int x, int y, const TSurface& source, TColor key) {
    if (!CopiesOnto(dc, source)) return false;
    const TRect part = VisiblePart(dc, x, y, source);
    const int bits = source.BitCount();
    const bool keyed = key != clNone;
    const uint32_t deviceKey = keyed ? DeviceOf(key & 0xFFFFFF) : 0;
    const std::array<uint32_t, 256> table = bits <= 8 ? DeviceTable(source) : std::array<uint32_t, 256>{};

    const int from = part.Left, n = part.Width();
    for (int row = part.Top; row < part.Bottom; ++row) {
        const uint8_t* in = source.Row(row);
        uint32_t* out = TargetPixel(dc, x, y, from, row);
        switch (bits) {
            case 8: CopyRow8(out, in + from, n, table.data(), keyed, deviceKey); break;
            case 4: CopyRow4(out, in, from, n, table.data(), keyed, deviceKey); break;
            default: CopyRow32(out, reinterpret_cast<const uint32_t*>(in) + from, n, keyed, deviceKey); break;
        }
    }
    return true;
}

bool CopyUnscaledIndexed(HDC dc, int x, int y, const TSurface& source, int transparentIndex) {
    if (!CopiesOnto(dc, source, true)) return false;
    const TRect part = VisiblePart(dc, x, y, source);
    const int bits = source.BitCount();
    const std::array<uint32_t, 256> table = DeviceTable(source);
    // An index outside 0..255 matches no pixel: the whole source is drawn.
    const auto key = static_cast<uint32_t>(transparentIndex);
    const int from = part.Left, n = part.Width();
    for (int row = part.Top; row < part.Bottom; ++row) {
        const uint8_t* in = source.Row(row);
        uint32_t* out = TargetPixel(dc, x, y, from, row);
        switch (bits) {
            case 8: DrawIndexedRow(out, in + from, n, table.data(), key); break;
            case 4: CopyRowByIndex<4>(out, in, from, n, table.data(), key); break;
            default: CopyRowByIndex<1>(out, in, from, n, table.data(), key); break;
        }
    }
    return true;
}

bool CopyDevicePicture(HDC dc, int x, int y, const TSurface& picture) {
    if (picture.BitCount() != 32 || !CopiesOnto(dc, picture)) return false;
    const TRect part = VisiblePart(dc, x, y, picture);
    const size_t bytes = static_cast<size_t>(part.Width()) * 4;
    for (int row = part.Top; row < part.Bottom; ++row)
        std::memcpy(TargetPixel(dc, x, y, part.Left, row), picture.Row(row) + static_cast<size_t>(part.Left) * 4, bytes);
    return true;
}

}  // namespace zelk
