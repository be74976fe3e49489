/*
 * Builds complete BMP file images in memory from a platform bitmap, and supplies the size
 * calculations and field writers this takes. CreateBMPImage measures with CalcDIBSizes, allocates
 * one zero-filled block for the headers, colour table and rows, and lets ReadDIBPixels fill it.
 * Pixels are read as 24-bit colour, as palette indices, or unchanged when the format names no
 * depth of its own. The row readers rely on the block being zero: most leave row padding
 * untouched, and indices of 1 and 4 bits are ORed into place.
 */
#include "colour/DibImage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "colour/ZelkGraph.h"
#include "platform/base/Errors.h"

namespace zelk {

namespace {

constexpr int kBytesPerPixel24 = 3;
constexpr int kBytesPerPixel32 = 4;
// bfSize is a 32-bit field: larger images cannot be described at all.
constexpr int64_t kMaxBmpFileSize = 0xFFFFFFFFll;

int BitCountOfFormat(TPixelFormat format, int ownBitCount) {
    switch (format) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf24bit: return 24;
        default: return ownBitCount;
    }
}

// Depths up to 8 bits carry a full table of 2^bits entries, even if the bitmap's own table is
// shorter. At 8 bits that is 40 + 4 * 256 = 1064 bytes, at 1 bit 48, and above 8 bits only the
// 40-byte header.
uint32_t HeaderSizeOfDepth(int bits) {
    return bits <= 8 ? kBmpInfoHeaderSize + kRgbQuadSize * (1u << bits) : kBmpInfoHeaderSize;
}

// The product is formed in 64 bits so that it cannot wrap before the check. The limit covers
// headers as well as rows because bfSize counts the whole file; past the check, the narrowing to
// 32 bits loses nothing. The height must not be negative, which is why FillInfoHeader passes its
// absolute value.
uint32_t ImageSizeOfDepth(int32_t width, int bits, int32_t height) {
    const int64_t size = static_cast<int64_t>(ScanLineBytes(width, bits)) * height;
    if (size + kBmpFileHeaderSize + HeaderSizeOfDepth(bits) > kMaxBmpFileSize)
        throw EOutOfResources(Format("Bitmap of %d x %d pixels is too large for a BMP image", width, height));
    return static_cast<uint32_t>(size);
}

// Rows of the BMP image run bottom-up, the surface's top-down.
const uint8_t* SurfaceRowForBmpRow(const TSurface& surface, int bmpRow) {
    // With a height of 10, BMP row 0 is surface row 9 and BMP row 9 is surface row 0.
    return surface.Row(surface.Height() - 1 - bmpRow);
}

// The leftmost pixel sits in the highest bits of a byte. At 1 bit, x = 10 is byte 1 shifted right
// by 5; at 4 bits, an even x is the high half and an odd x the low half.
uint32_t IndexAt(const uint8_t* row, int x, int bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4: return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
        default: return row[x];
    }
}

// Below 8 bits the index is ORed in, so the target bits must be zero beforehand; writing a pixel
// twice would mix both indices. The masks keep an oversized index from spilling into neighbouring
// pixels.
void PutIndexAt(uint8_t* row, int x, int bits, uint32_t index) {
    switch (bits) {
        case 1: row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | ((index & 1u) << (7 - (x & 7)))); break;
        case 4: row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | ((index & 0x0Fu) << ((x & 1) ? 0 : 4))); break;
        default: row[x] = static_cast<uint8_t>(index); break;
    }
}

// Blue, green, red of each of the 256 possible indices; indices the table does not
// hold read as black, as the surface itself draws them.
using TBgrTable = std::array<uint8_t, 256 * kBytesPerPixel24>;

TBgrTable ExpandColorTable(const TSurface& surface) {
    TBgrTable bgr{};
    const auto& table = surface.ColorTable();
    // A table longer than 256 entries is cut here, or the loop would write past the array.
    const size_t count = std::min<size_t>(table.size(), 256);
    for (size_t i = 0; i < count; ++i) {
        bgr[i * 3] = table[i].rgbBlue;
        bgr[i * 3 + 1] = table[i].rgbGreen;
        bgr[i * 3 + 2] = table[i].rgbRed;
    }
    return bgr;
}

void PixelBgr(const TSurface& surface, const TBgrTable& bgr, const uint8_t* row, int x, uint8_t* out) {
    const int bits = surface.BitCount();
    if (bits <= 8) {
        std::memcpy(out, &bgr[IndexAt(row, x, bits) * 3], kBytesPerPixel24);
    } else {
        // For 32-bit pixels this takes the first three bytes and drops the fourth.
        std::memcpy(out, row + x * (bits / 8), kBytesPerPixel24);
    }
}

// Returns false, with pixels untouched, for a source depth it cannot expand. The depth is tested
// once per row rather than per pixel for the common cases; only 1-bit and 4-bit sources take the
// slower route through PixelBgr.
bool ReadRows24(const TSurface& surface, uint8_t* pixels) {
    const int width = surface.Width();
    const int height = surface.Height();
    const int bits = surface.BitCount();
    const size_t stride = ScanLineBytes(width, 24);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    const TBgrTable bgr = bits <= 8 ? ExpandColorTable(surface) : TBgrTable{};
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = SurfaceRowForBmpRow(surface, y);
        uint8_t* dst = pixels + static_cast<size_t>(y) * stride;
        if (bits == 24) {
            // Copies the pixels without the padding: at width 5 that is 15 bytes of a 16-byte row.
            std::memcpy(dst, src, static_cast<size_t>(width) * kBytesPerPixel24);
        } else if (bits == 32) {
            for (int x = 0; x < width; ++x) std::memcpy(dst + x * kBytesPerPixel24, src + x * kBytesPerPixel32, 3);
        } else if (bits == 8) {
            for (int x = 0; x < width; ++x) std::memcpy(dst + x * kBytesPerPixel24, &bgr[src[x] * 3u], 3);
        } else {
            for (int x = 0; x < width; ++x) PixelBgr(surface, bgr, src, x, dst + x * kBytesPerPixel24);
        }
    }
    return true;
}

// The entry nearest to a colour; a tie goes to the lower index.
uint32_t NearestEntry(const std::vector<TRGBQuad>& table, const uint8_t* bgr) {
    uint32_t best = 0;
    // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry is
    // always accepted. An empty table yields index 0.
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < table.size(); ++i) {
        const int db = table[i].rgbBlue - bgr[0], dg = table[i].rgbGreen - bgr[1], dr = table[i].rgbRed - bgr[2];
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<uint32_t>(i);
        }
    }
    return best;
}

// The count must not exceed the table's size; both callers pass the smaller of the table's size
// and the entries of the depth. Entries beyond it keep what the destination held, which is zero in
// a block from CreateBMPImage.
void WriteTableEntries(uint8_t* at, const std::vector<TRGBQuad>& table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        TRGBQuad entry = table[i];
        entry.rgbReserved = 0;
        WriteColorTable(at + i * kRgbQuadSize, &entry, 1);
    }
}

// A palette depth read: a bitmap of that depth gives its own table and indices;
// any other is mapped to the nearest colour of the platform's standard table.
bool ReadIndexedRows(const TSurface& surface, int bits, uint8_t* colourTable, uint8_t* pixels) {
    const int width = surface.Width();
    const int height = surface.Height();
    const size_t stride = ScanLineBytes(width, bits);
    const size_t entries = size_t{1} << bits;
    // At equal depth the indices stay valid only together with the bitmap's own table, so both are
    // copied and no colour is matched. Whole strides are copied, padding included, so the
    // surface's rows must be at least that long.
    if (surface.BitCount() == bits) {
        const auto& table = surface.ColorTable();
        WriteTableEntries(colourTable, table, std::min(table.size(), entries));
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels + static_cast<size_t>(y) * stride, SurfaceRowForBmpRow(surface, y), stride);
        return true;
    }
    const int sourceBits = surface.BitCount();
    if (sourceBits != 1 && sourceBits != 4 && sourceBits != 8 && sourceBits != 24 && sourceBits != 32) return false;
    const std::vector<TRGBQuad> table = StandardColorTable(bits);
    WriteTableEntries(colourTable, table, std::min(table.size(), entries));
    const TBgrTable bgr = sourceBits <= 8 ? ExpandColorTable(surface) : TBgrTable{};
    // Remembers the last colour and its index, so a run of equal pixels costs one search of the
    // table. It starts with black already looked up, so the first comparison is valid even if the
    // first pixel is black, and it carries over from row to row.
    uint8_t lastColour[3] = {0, 0, 0};
    uint32_t lastIndex = NearestEntry(table, lastColour);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = SurfaceRowForBmpRow(surface, y);
        uint8_t* dst = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t colour[3];
            PixelBgr(surface, bgr, src, x, colour);
            if (std::memcmp(colour, lastColour, 3) != 0) {
                std::memcpy(lastColour, colour, 3);
                lastIndex = NearestEntry(table, colour);
            }
            PutIndexAt(dst, x, bits, lastIndex);
        }
    }
    return true;
}

// Serves depths such as 32 bits, whose rows are copied byte for byte without conversion.
bool ReadRowsAsStored(const TSurface& surface, uint8_t* colourTable, uint8_t* pixels) {
    const int bits = surface.BitCount();
    if (bits <= 8) return ReadIndexedRows(surface, bits, colourTable, pixels);
    const size_t stride = ScanLineBytes(surface.Width(), bits);
    for (int y = 0; y < surface.Height(); ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * stride, SurfaceRowForBmpRow(surface, y), stride);
    return true;
}

}  // namespace

void RaiseInvalidBitmap() { throw EInvalidGraphic(SInvalidBitmap); }

HBITMAP BitmapHandle(TBitmap& bitmap) { return bitmap.Empty() ? nullptr : bitmap.Surface(); }

void FillInfoHeader(HBITMAP bitmap, TBitmapInfoHeader& header, TPixelFormat format) {
    if (bitmap == nullptr) RaiseInvalidBitmap();
    // Clearing first leaves the fields not set below at 0. Width, height and depth must be set
    // before the image size, which is computed from them.
    header = TBitmapInfoHeader{};
    // The platform's bitmaps all keep device-independent pixels; they carry no resolution.
    header.biSize = kBmpInfoHeaderSize;
    header.biWidth = bitmap->Width();
    header.biHeight = bitmap->Height();
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(BitCountOfFormat(format, bitmap->BitCount()));
    header.biCompression = kBiRgb;
    header.biSizeImage = ImageSizeOfDepth(header.biWidth, header.biBitCount, std::abs(header.biHeight));
}

// Goes through FillInfoHeader so that the sizes agree with the header written later. It therefore
// also throws for a null bitmap or one too large for a BMP file.
TDIBSizes CalcDIBSizes(HBITMAP bitmap, TPixelFormat format) {
    TBitmapInfoHeader header;
    FillInfoHeader(bitmap, header, format);
    return TDIBSizes{HeaderSizeOfDepth(header.biBitCount), header.biSizeImage};
}

// The header area must have room for HeaderSize bytes and pixels for ImageSize bytes, as
// CalcDIBSizes gives them for the same format. On a false result the info header has already been
// written.
bool ReadDIBPixels(HBITMAP bitmap, [[maybe_unused]] HPALETTE palette, uint8_t* headerArea, TPixelFormat format,
                   uint8_t* pixels) {
    TBitmapInfoHeader header;
    FillInfoHeader(bitmap, header, format);
    // In a BMP a positive height means bottom-up rows, the order in which the readers below store
    // them.
    header.biHeight = std::abs(header.biHeight);
    WriteInfoHeader(headerArea, header);
    uint8_t* colourTable = headerArea + kBmpInfoHeaderSize;
    switch (header.biBitCount) {
        case 24: return ReadRows24(*bitmap, pixels);
        case 1:
        case 4:
        case 8: return ReadIndexedRows(*bitmap, header.biBitCount, colourTable, pixels);
        default:
            // Reached when the format names no depth, in which case FillInfoHeader has taken over
            // the bitmap's own.
            if (header.biBitCount == bitmap->BitCount()) return ReadRowsAsStored(*bitmap, colourTable, pixels);
            return false;
    }
}

TZeroedMemory CreateBMPImage(HBITMAP bitmap, HPALETTE palette, TPixelFormat format) {
    if (bitmap == nullptr) RaiseInvalidBitmap();
    const TDIBSizes sizes = CalcDIBSizes(bitmap, format);
    const uint32_t offBits = kBmpFileHeaderSize + sizes.HeaderSize;
    // ImageSizeOfDepth has already limited the sum to 32 bits, so the cast of the size below is
    // exact. For 10 x 2 pixels at 8 bits, the rows start at 14 + 1064 = 1078 and the block has
    // 1078 + 2 * 12 = 1102 bytes.
    TZeroedMemory block(size_t{offBits} + sizes.ImageSize);
    WriteFileHeader(block.data(), static_cast<uint32_t>(block.size()), offBits);
    ReadDIBPixels(bitmap, palette, block.data() + kBmpFileHeaderSize, format, block.data() + offBits);
    return block;
}

void WriteFileHeader(uint8_t* at, uint32_t fileSize, uint32_t offBits) {
    BITMAPFILEHEADER header;
    header.bfSize = fileSize;
    header.bfOffBits = offBits;
    PutFileHeader(at, header);
}

void WriteInfoHeader(uint8_t* at, const TBitmapInfoHeader& header) { PutInfoHeader(at, header); }

TBitmapInfoHeader ReadInfoHeader(const uint8_t* at) { return GetInfoHeader(at); }

// Writes byte by byte in file order, so the result does not depend on how TRGBQuad is laid out.
// The destination needs 4 * count bytes.
void WriteColorTable(uint8_t* at, const TRGBQuad* colours, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t* p = at + static_cast<size_t>(i) * kRgbQuadSize;
        p[0] = colours[i].rgbBlue;
        p[1] = colours[i].rgbGreen;
        p[2] = colours[i].rgbRed;
        p[3] = colours[i].rgbReserved;
    }
}

}  // namespace zelk
