// Helpers of the write-path tests: rasters laid out as BMP pixel arrays, a plain
// encoder that follows the encoder's rules step by step (slow, obviously right),
// palette bitmaps, and save/load in one call.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "GifFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/BmpFormat.h"

namespace zelk::test {

// ---- rasters -------------------------------------------------------------------

// Indices given top row first, stored as the bottom-up rows of a BMP pixel array.
struct Raster {
    int width = 0;
    int height = 0;
    int bits = 8;
    Bytes stored;

    BITMAPINFOHEADER Header() const {
        BITMAPINFOHEADER h;
        h.biWidth = width;
        h.biHeight = height;
        h.biBitCount = static_cast<uint16_t>(bits);
        return h;
    }
};

inline Raster MakeRaster(int width, int height, int bits, const Bytes& topDown) {
    Raster r{width, height, bits, {}};
    const size_t row = ScanLineBytes(width, bits);
    r.stored.assign(row * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* out = r.stored.data() + row * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x)
            SetRowPixel(out, x, bits, topDown[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
    }
    return r;
}

// Random indices below 2^bits; runs > 1 repeat each value that many times in a row,
// which gives long strings and more than one table reset on big rasters.
inline Bytes RandomIndices(size_t count, int bits, uint32_t seed, int run = 1, int distinct = 0) {
    std::mt19937 rng(seed);
    const int values = distinct > 0 ? distinct : (1 << bits);
    Bytes out;
    out.reserve(count);
    while (out.size() < count) {
        const auto v = static_cast<uint8_t>(rng() % static_cast<uint32_t>(values));
        const int n = run > 1 ? 1 + static_cast<int>(rng() % static_cast<uint32_t>(run)) : 1;
        for (int i = 0; i < n && out.size() < count; ++i) out.push_back(v);
    }
    return out;
}

inline Bytes Encode(const Raster& r, bool interlaced = false, const TCodecProgressEvent& progress = {}) {
    TMemoryStream out;
    EncodeLZW(out, r.Header(), interlaced, progress, r.stored.data());
    return out.Bytes();
}

// ---- the plain encoder ---------------------------------------------------------

// Every code the plain encoder emits, with the width it was emitted at.
struct EmittedCode {
    uint32_t code;
    int width;
    bool operator==(const EmittedCode&) const = default;
};

// The encoder exactly as its rules read: 17777 hash slots, the string hash carried
// along, linear probing, a 260-byte packer that hands out 255-byte sub-blocks.
class PlainLzwEncoder {
public:
    static constexpr int kSlots = 17777;

    std::vector<EmittedCode> emitted;
    std::vector<size_t> resetPixels;  // pixel numbers (in coding order) that ended a table

    Bytes Encode(const Raster& r, bool interlaced) {
        emitted.clear();
        resetPixels.clear();
        out_.clear();
        const int m = r.bits == 8 ? 8 : r.bits == 4 ? 4 : 2;
        const uint32_t clear = 1u << m;
        const uint32_t end = clear + 1;
        const int w0 = m + 1;
        std::vector<Entry> block(4096);
        std::vector<int> slots(kSlots, -1);

        out_.push_back(static_cast<uint8_t>(m));
        bitPos_ = 0;
        codeWidth_ = w0;
        buffer_.fill(0);
        uint32_t lastCode = end;
        uint32_t capacity = 1u << w0;
        uint16_t length = 0;
        uint32_t prefix = 0;
        int32_t hash = 0;
        Emit(clear);

        const size_t rowBytes = ScanLineBytes(r.width, r.bits);
        size_t pixelNumber = 0;
        int pass = 0;
        int y = 0;
        while (y < r.height) {
            const uint8_t* row = r.stored.data() + static_cast<size_t>(r.height - 1 - y) * rowBytes;
            for (int x = 0; x < r.width; ++x, ++pixelNumber) {
                const uint32_t p = GetRowPixel(row, x, r.bits);
                ++length;
                if (length == 1) {
                    prefix = p;
                    hash = static_cast<int32_t>((p + 3) * 301);
                    continue;
                }
                hash = static_cast<int32_t>((static_cast<int64_t>(p + length + 4) * hash) % kSlots);
                int slot = hash;
                while (slots[slot] >= 0 && !(block[slots[slot]].prefix == prefix && block[slots[slot]].suffix == p))
                    slot = (slot + 1) % kSlots;
                if (slots[slot] >= 0) {
                    prefix = block[slots[slot]].code;
                    continue;
                }
                Emit(prefix);
                ++lastCode;
                block[lastCode] = Entry{static_cast<uint16_t>(prefix), static_cast<uint16_t>(lastCode),
                                        static_cast<uint8_t>(p)};
                slots[slot] = static_cast<int>(lastCode);
                prefix = p;
                hash = static_cast<int32_t>((p + 3) * 301);
                length = 1;
                if (lastCode >= capacity) {
                    capacity *= 2;
                    ++codeWidth_;
                } else if (lastCode >= 4094) {
                    Emit(prefix);
                    Emit(clear);
                    resetPixels.push_back(pixelNumber);
                    length = 0;
                    lastCode = end;
                    codeWidth_ = w0;
                    capacity = 1u << w0;
                    slots.assign(kSlots, -1);
                }
            }
            y = interlaced ? NextInterlacedRow(y, r.height, pass) : y + 1;
        }
        Emit(prefix);
        Emit(end);
        const int n = (bitPos_ + 7) / 8;
        if (n > 0) {
            out_.push_back(static_cast<uint8_t>(n));
            out_.insert(out_.end(), buffer_.begin(), buffer_.begin() + n);
        }
        out_.push_back(0);
        return out_;
    }

private:
    struct Entry {
        uint16_t prefix = 0;
        uint16_t code = 0;
        uint8_t suffix = 0;
    };


    void Emit(uint32_t code) {
        emitted.push_back({code, codeWidth_});
        const int p = bitPos_ / 8;
        const uint32_t v = code << (bitPos_ % 8);
        buffer_[p] = static_cast<uint8_t>(buffer_[p] | (v & 255));
        buffer_[p + 1] = static_cast<uint8_t>((v >> 8) & 255);
        buffer_[p + 2] = static_cast<uint8_t>((v >> 16) & 255);
        bitPos_ += codeWidth_;
        if (bitPos_ >= 2040) {
            out_.push_back(255);
            out_.insert(out_.end(), buffer_.begin(), buffer_.begin() + 255);
            buffer_[0] = buffer_[255];
            buffer_[1] = buffer_[256];
            std::fill(buffer_.begin() + 2, buffer_.begin() + 257, 0);
            bitPos_ -= 2040;
        }
    }

    Bytes out_;
    int bitPos_ = 0;
    int codeWidth_ = 0;
    std::array<uint8_t, 260> buffer_{};
};

// The lengths of the data sub-blocks of a code stream (size byte first), the
// terminator's 0 last.
inline std::vector<int> SubBlockLengths(const Bytes& codeStream) {
    std::vector<int> lengths;
    size_t i = 1;
    while (i < codeStream.size()) {
        const int n = codeStream[i];
        lengths.push_back(n);
        if (n == 0) break;
        i += 1 + static_cast<size_t>(n);
    }
    return lengths;
}

// ---- bitmaps and images ------------------------------------------------------------

// A palette bitmap of the given indices (top row first) and colour table.
inline std::unique_ptr<TBitmap> PaletteBitmap(int width, int height, int bits, const Bytes& indices,
                                              const std::vector<TRGBQuad>& table) {
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(bits == 1 ? TPixelFormat::pf1bit : bits == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit);
    bmp->SetSize(width, height);
    bmp->SetColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bmp->Surface()->SetRawPixel(x, y, indices[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
    return bmp;
}

// A 24-bit bitmap whose pixel (x, y) is colour(x, y).
inline std::unique_ptr<TBitmap> TrueColorBitmap(int width, int height, const std::function<TColor(int, int)>& colour) {
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(TPixelFormat::pf24bit);
    bmp->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bmp->Surface()->SetPixel(x, y, colour(x, y));
    return bmp;
}

inline Bytes SaveBytes(TGIFImage& image) {
    TMemoryStream out;
    image.SaveToStream(out);
    return out.Bytes();
}

inline void LoadBytes(TGIFImage& image, const Bytes& bytes) {
    TMemoryStream in = StreamOf(bytes);
    image.LoadFromStream(in);
}

inline Bytes CodeBytes(const TGIFFrame& frame) {
    return frame.Item->CodeStream ? frame.Item->CodeStream->Bytes() : Bytes{};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A stream that takes at most limit bytes in all.
class ShortStream : public TMemoryStream {
public:
    explicit ShortStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, limit_ - Size());
        return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
    }

private:
    int64_t limit_;
};

}  // namespace zelk::test
