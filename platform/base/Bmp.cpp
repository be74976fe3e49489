// BMP file images. Reading accepts the core (12-byte), 40-byte, V2/V3, V4 and V5
// info headers, 1/4/8/16/24/32 bits, BI_RGB and BI_BITFIELDS, bottom-up and
// top-down rows. Everything else is "Bitmap image is not valid"; data that end
// early are "Stream read error". Sizes are checked against what the stream holds
// before any pixel memory is taken.
#include <bit>
#include <cstring>

#include "Bitmap.h"
#include "BmpFormat.h"
#include "Errors.h"
#include "Limits.h"

namespace zelk {

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
// The largest header accepted, and so also the size of the buffer ReadInfoHeader parses from.
constexpr uint32_t kV5HeaderSize = 124;

[[noreturn]] void Invalid() { throw EInvalidGraphic(SInvalidBitmap); }

struct Header {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue
    bool core = false;
};

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    // For a 5-bit red mask of 0x7C00, shift is 10 and max is 31. An empty mask leaves max at 0,
    // which Get tests before it divides.
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    explicit Channel(uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uint8_t Get(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        // Adding max / 2 rounds to the nearest value. With max 31, a channel value of 16 gives
        // (4080 + 15) / 31 = 132, and 31 gives exactly 255. The product is taken in 64 bits
        // because a wide mask would overflow 32.
        return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
    }
};

// Reads the size field first, since it decides how many more bytes belong to the header. On return
// the stream stands just past the header and any separate masks, where a colour table would begin,
// and headerSize counts both. Field values are left for Validate to judge.
Header ReadInfoHeader(TStream& stream, uint32_t& headerSize) {
    uint8_t raw[kV5HeaderSize] = {};
    stream.ReadBuffer(raw, 4);
    headerSize = GetLe32(raw);
    Header h;
    if (headerSize == kCoreHeaderSize) {
        stream.ReadBuffer(raw + 4, kCoreHeaderSize - 4);
        h.core = true;
        // Core sizes are unsigned 16-bit numbers, so the height cannot be negative and such an
        // image is read as bottom-up.
        h.width = GetLe16(raw + 4);
        h.height = GetLe16(raw + 6);
        h.planes = GetLe16(raw + 8);
        h.bitCount = GetLe16(raw + 10);
        return h;
    }
    // This range check must come before the next read, which would otherwise run past raw.
    if (headerSize < kBmpInfoHeaderSize || headerSize > kV5HeaderSize) Invalid();
    stream.ReadBuffer(raw + 4, headerSize - 4);
    h.width = static_cast<int32_t>(GetLe32(raw + 4));
    h.height = static_cast<int32_t>(GetLe32(raw + 8));
    h.planes = GetLe16(raw + 12);
    h.bitCount = GetLe16(raw + 14);
    h.compression = GetLe32(raw + 16);
    h.colorsUsed = GetLe32(raw + 32);
    if (h.compression == BI_BITFIELDS) {
        // Headers of 52 bytes and more carry the masks inside, at offset 40. With a shorter header
        // they follow as 12 separate bytes, and adding those to headerSize keeps the table-end sum
        // in ReadBmp right: 40 becomes 52.
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i) h.masks[i] = GetLe32(raw + 40 + 4 * i);
        } else {
            uint8_t masks[12];
            stream.ReadBuffer(masks, sizeof masks);
            headerSize += sizeof masks;
            for (int i = 0; i < 3; ++i) h.masks[i] = GetLe32(masks + 4 * i);
        }
    }
    return h;
}

// Swaps rows from both ends inwards through one spare row, so no second image is needed. The
// middle row of an odd height stays where it is.
void FlipRows(TSurface& surface) {
    std::vector<uint8_t> spare(static_cast<size_t>(surface.Stride()));
    for (int top = 0, bottom = surface.Height() - 1; top < bottom; ++top, --bottom) {
        std::memcpy(spare.data(), surface.Row(top), spare.size());
        std::memcpy(surface.Row(top), surface.Row(bottom), spare.size());
        std::memcpy(surface.Row(bottom), spare.data(), spare.size());
    }
}

void Validate(const Header& h) {
    // INT32_MIN is refused because ReadBmp negates a negative height, and that value has no
    // positive counterpart in 32 bits.
    if (h.planes != 1 || h.width <= 0 || h.height == 0 || h.height == INT32_MIN) Invalid();
    switch (h.bitCount) {
        case 1: case 4: case 8: case 24:
            if (h.compression != BI_RGB) Invalid();
            break;
        case 16: case 32:
            if (h.compression != BI_RGB && h.compression != BI_BITFIELDS) Invalid();
            break;
        default: Invalid();
    }
    // Besides rejecting a bad table, this bounds the memory ReadBmp takes for it: at most 256
    // entries of 4 bytes.
    if (h.bitCount <= 8 && h.colorsUsed > (1u << h.bitCount)) Invalid();
}

}  // namespace

std::unique_ptr<TSurface> ReadBmp(TStream& stream) {
    // Pixel offsets in the file count from its signature, so the starting position is kept. This
    // lets an image be read from the middle of a longer stream.
    const int64_t start = stream.Position();
    uint8_t fileHeader[kBmpFileHeaderSize];
    stream.ReadBuffer(fileHeader, kBmpFileHeaderSize);
    if (GetLe16(fileHeader) != kBmpSignature) Invalid();
    const uint32_t offBits = GetLe32(fileHeader + 10);

    uint32_t headerSize = 0;
    const Header h = ReadInfoHeader(stream, headerSize);
    Validate(h);
    const bool topDown = h.height < 0;
    const int32_t width = h.width;
    // The negation is possible only because Validate has run.
    const int32_t height = topDown ? -h.height : h.height;

    // The colour table.
    std::vector<TRGBQuad> table;
    if (h.bitCount <= 8) {
        // A count of zero stands for the full table, for example 256 entries at 8 bits. Core
        // headers leave colorsUsed at zero and so take this path, with 3-byte entries instead of
        // 4.
        const uint32_t count = h.colorsUsed != 0 ? h.colorsUsed : (1u << h.bitCount);
        const uint32_t entrySize = h.core ? 3 : 4;
        const int64_t tableEnd = kBmpFileHeaderSize + headerSize + int64_t{count} * entrySize;
        // With a 40-byte header and 256 colours the table ends at 14 + 40 + 1024 = 1078, so a
        // smaller nonzero pixel offset is refused.
        if (offBits != 0 && offBits < tableEnd) Invalid();  // the table runs into the pixels
        std::vector<uint8_t> raw(count * entrySize);
        stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
        table.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = raw.data() + i * entrySize;
            table[i] = TRGBQuad{p[0], p[1], p[2], 0};
        }
    }

    // A zero offset means that the pixels follow directly after what has been read so far.
    const int64_t pixelStart = offBits != 0 ? start + offBits : stream.Position();
    // Also covers images without a table, whose offset could otherwise point back into the
    // headers.
    if (pixelStart < stream.Position()) Invalid();
    // Refuse absurd sizes before taking memory for them, and before the byte count
    // below, which would overflow for them.
    CheckBitmapSize(width, height);
    // Rows are padded to 4 bytes: 3 pixels of 24 bits take 9 bytes and are stored in 12.
    const size_t rowBytes = ScanLineBytes(width, h.bitCount);
    const int64_t needed = static_cast<int64_t>(rowBytes) * height;
    // The last row must be present with its padding too. Size leaves the stream's position as it
    // was.
    if (stream.Size() - pixelStart < needed) throw EReadError(SReadError);
    stream.SetPosition(pixelStart);

    const bool convert16 = h.bitCount == 16;
    // 32-bit pixels with the masks FF0000, FF00 and FF already lie in blue, green, red order, so
    // they can take the direct path below. Other masks need each channel picked out.
    const bool bitfields32 = h.bitCount == 32 && h.compression == BI_BITFIELDS &&
                             !(h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF);
    // 16-bit pixels are widened to 24 bits, so a surface made here does not have the file's depth
    // in that case.
    const int targetBits = convert16 ? 24 : h.bitCount;
    auto surface = std::make_unique<TSurface>(width, height, targetBits);
    if (h.bitCount <= 8) surface->ColorTable() = table;

    std::vector<uint8_t> row(rowBytes);
    uint32_t masks[3] = {h.masks[0], h.masks[1], h.masks[2]};
    if (h.compression == BI_RGB && h.bitCount == 16) {
        // Without masks of its own, a 16-bit image has 5 bits per channel, and the top bit is
        // ignored.
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    if (!convert16 && !bitfields32) {
        // The file's rows have the surface's layout: one read, then bottom-up rows
        // are put in order where they lie.
        stream.ReadBuffer(surface->Bits(), static_cast<int64_t>(surface->ByteSize()));
        if (!topDown) FlipRows(*surface);
        if (h.bitCount == 32)
            for (int32_t y = 0; y < height; ++y) {
                // The fourth byte of each pixel is cleared, so whatever the file stored there does
                // not reach the surface.
                uint8_t* out = surface->Row(y);
                for (int32_t x = 0; x < width; ++x) out[x * 4 + 3] = 0;
            }
        return surface;
    }
    for (int32_t i = 0; i < height; ++i) {
        // File row 0 is the bottom row unless the image is top-down. At height 10 it lands in
        // surface row 9.
        const int y = topDown ? i : height - 1 - i;
        uint8_t* out = surface->Row(y);
        stream.ReadBuffer(row.data(), static_cast<int64_t>(rowBytes));
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pixel = convert16 ? GetLe16(row.data() + x * 2) : GetLe32(row.data() + x * 4);
            uint8_t* p = out + x * (targetBits / 8);
            p[0] = blue.Get(pixel);
            p[1] = green.Get(pixel);
            p[2] = red.Get(pixel);
        }
    }
    return surface;
}

// Builds the whole file in memory and hands it over in one write. The output has a 40-byte header
// and bottom-up rows, whatever layout the surface was read from. Header fields not set here stay
// zero from the buffer's initial fill.
void WriteBmp(TStream& stream, const TSurface& surface) {
    const int bits = surface.BitCount();
    const uint32_t colors = bits <= 8 ? static_cast<uint32_t>(surface.ColorTable().size()) : 0;
    const uint32_t offBits = kBmpFileHeaderSize + kBmpInfoHeaderSize + colors * 4;
    const size_t rowBytes = static_cast<size_t>(surface.Stride());
    const size_t imageSize = rowBytes * static_cast<size_t>(surface.Height());

    std::vector<uint8_t> out(offBits + imageSize, 0);
    uint8_t* p = out.data();
    PutLe16(p, kBmpSignature);
    PutLe32(p + 2, static_cast<uint32_t>(out.size()));
    PutLe32(p + 10, offBits);
    p += kBmpFileHeaderSize;
    PutLe32(p, kBmpInfoHeaderSize);
    PutLe32(p + 4, static_cast<uint32_t>(surface.Width()));
    PutLe32(p + 8, static_cast<uint32_t>(surface.Height()));
    PutLe16(p + 12, 1);
    PutLe16(p + 14, static_cast<uint32_t>(bits));
    PutLe32(p + 16, BI_RGB);
    PutLe32(p + 20, static_cast<uint32_t>(imageSize));
    // A full table is written as zero, which ReadBmp turns back into 1 << bits. A 16-entry table
    // at 8 bits is written as 16.
    PutLe32(p + 32, bits <= 8 && colors != (1u << bits) ? colors : 0);
    p += kBmpInfoHeaderSize;
    for (const TRGBQuad& q : surface.ColorTable()) {
        if (bits > 8) break;
        p[0] = q.rgbBlue;
        p[1] = q.rgbGreen;
        p[2] = q.rgbRed;
        p[3] = 0;
        p += 4;
    }
    // The positive height written above promises bottom-up order, so the last row goes first.
    // Whole strides are copied, padding included.
    for (int y = surface.Height() - 1; y >= 0; --y) {
        std::memcpy(p, surface.Row(y), rowBytes);
        p += rowBytes;
    }
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace zelk
