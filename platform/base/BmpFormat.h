// The published BMP/DIB file layout: the records that memory images of BMP files
// are built from and read with. Fields are little-endian in the file; read and
// write them with ReadBmpHeaders / PutFileHeader / PutInfoHeader, never by
// copying the packed structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/ByteOrder.h"

namespace zelk {

inline constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
inline constexpr uint32_t kBmpFileHeaderSize = 14;
inline constexpr uint32_t kBmpInfoHeaderSize = 40;
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;

struct BITMAPFILEHEADER {
    uint16_t bfType = kBmpSignature;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

struct BITMAPINFOHEADER {
    uint32_t biSize = kBmpInfoHeaderSize;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = BI_RGB;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// Bytes of one stored row: width x bits rounded up to whole 32-bit words.
inline constexpr size_t ScanLineBytes(int64_t width, int64_t bits) {
    return static_cast<size_t>(((width * bits + 31) / 32) * 4);
}

// Pixel x of a stored row of 1, 4 or 8 bits per pixel: the leftmost pixel of a
// byte is its most significant bit (1 bit) or its high nibble (4 bits). Other
// depths read 0.
inline uint32_t GetRowPixel(const uint8_t* row, int64_t x, int bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4: return (x & 1) != 0 ? row[x >> 1] & 0x0Fu : uint32_t{row[x >> 1]} >> 4;
        case 8: return row[x];
        default: return 0;
    }
}

// Sets pixel x of such a row to value (cut to the depth), keeping the other pixels
// of its byte. Other depths store nothing.
inline void SetRowPixel(uint8_t* row, int64_t x, int bits, uint32_t value) {
    switch (bits) {
        case 1: {
            const auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
            row[x >> 3] = static_cast<uint8_t>((value & 1u) != 0 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
            break;
        }
        case 4: {
            uint8_t& byte = row[x >> 1];
            byte = (x & 1) != 0 ? static_cast<uint8_t>((byte & 0xF0u) | (value & 0x0Fu))
                                : static_cast<uint8_t>((byte & 0x0Fu) | ((value & 0x0Fu) << 4));
            break;
        }
        case 8: row[x] = static_cast<uint8_t>(value); break;
        default: break;
    }
}

// Stores count 8-bit pixels as the first pixels of a row of 1, 4 or 8 bits (each
// cut to the depth), a whole byte at a time where it can: packing pixel by pixel
// costs more than decoding them. The pixels of a last byte that the run only
// starts keep their values.
inline void PackRowPixels(uint8_t* row, const uint8_t* pixels, int64_t count, int bits) {
    int64_t x = 0;
    switch (bits) {
        case 1:
            for (; x + 8 <= count; x += 8) {
                uint32_t byte = 0;
                for (int k = 0; k < 8; ++k) byte = (byte << 1) | (pixels[x + k] & 1u);
                row[x >> 3] = static_cast<uint8_t>(byte);
            }
            break;
        case 4:
            for (; x + 2 <= count; x += 2)
                row[x >> 1] = static_cast<uint8_t>(((pixels[x] & 0x0Fu) << 4) | (pixels[x + 1] & 0x0Fu));
            break;
        case 8: std::memcpy(row, pixels, static_cast<size_t>(count)); return;
        default: return;
    }
    for (; x < count; ++x) SetRowPixel(row, x, bits, pixels[x]);
}

// The 14 file-header bytes and the 40 info-header bytes in file order.
inline void PutFileHeader(uint8_t out[kBmpFileHeaderSize], const BITMAPFILEHEADER& h) {
    PutLe16(out, h.bfType);
    PutLe32(out + 2, h.bfSize);
    PutLe16(out + 6, h.bfReserved1);
    PutLe16(out + 8, h.bfReserved2);
    PutLe32(out + 10, h.bfOffBits);
}
inline void PutInfoHeader(uint8_t out[kBmpInfoHeaderSize], const BITMAPINFOHEADER& h) {
    PutLe32(out, h.biSize);
    PutLe32(out + 4, static_cast<uint32_t>(h.biWidth));
    PutLe32(out + 8, static_cast<uint32_t>(h.biHeight));
    PutLe16(out + 12, h.biPlanes);
    PutLe16(out + 14, h.biBitCount);
    PutLe32(out + 16, h.biCompression);
    PutLe32(out + 20, h.biSizeImage);
    PutLe32(out + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    PutLe32(out + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    PutLe32(out + 32, h.biClrUsed);
    PutLe32(out + 36, h.biClrImportant);
}
inline BITMAPFILEHEADER GetFileHeader(const uint8_t in[kBmpFileHeaderSize]) {
    BITMAPFILEHEADER h;
    h.bfType = GetLe16(in);
    h.bfSize = GetLe32(in + 2);
    h.bfReserved1 = GetLe16(in + 6);
    h.bfReserved2 = GetLe16(in + 8);
    h.bfOffBits = GetLe32(in + 10);
    return h;
}
inline BITMAPINFOHEADER GetInfoHeader(const uint8_t in[kBmpInfoHeaderSize]) {
    BITMAPINFOHEADER h;
    h.biSize = GetLe32(in);
    h.biWidth = static_cast<int32_t>(GetLe32(in + 4));
    h.biHeight = static_cast<int32_t>(GetLe32(in + 8));
    h.biPlanes = GetLe16(in + 12);
    h.biBitCount = GetLe16(in + 14);
    h.biCompression = GetLe32(in + 16);
    h.biSizeImage = GetLe32(in + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(GetLe32(in + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(GetLe32(in + 28));
    h.biClrUsed = GetLe32(in + 32);
    h.biClrImportant = GetLe32(in + 36);
    return h;
}

}  // namespace zelk
