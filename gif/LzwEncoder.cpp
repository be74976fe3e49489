// The encoder's output is fixed to the byte: a hashed string table of 17777 slots
// with its own hash and linear probing, a reset right after code 4094 is assigned,
// and codes packed least significant bit first into 255-byte sub-blocks. How fast
// those bytes are computed is free: the slots hold the packed (prefix, suffix) key
// so a probe is one compare, and codes collect in a 64-bit register.
#include "gif/ZelkGIF.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace zelk {

namespace {

constexpr int kLastAssignedCode = 4094;
constexpr uint32_t kEmptySlot = 0xFFFFFFFF;
constexpr size_t kSubBlockBytes = 255;
// Full sub-blocks are handed to the stream in batches of about this many bytes.
constexpr size_t kFlushBytes = 64 * 1024;

// Codes packed LSB first. The hot loop takes the write position into locals (a
// TBitCursor) so the accumulator stays in a register; putting a code has no
// branch on the bit count: the accumulator is stored whole and the position
// moves by the complete bytes in it.
struct TBitCursor {
    uint8_t* out;
    uint64_t acc;   // fewer than 8 pending bits between codes
    uint32_t bits;
};

inline void PutCode(TBitCursor& cursor, uint32_t code, uint32_t width) {
    cursor.acc |= static_cast<uint64_t>(code) << cursor.bits;
    cursor.bits += width;
    std::memcpy(cursor.out, &cursor.acc, sizeof cursor.acc);  // the format is little-endian, like the host
    cursor.out += cursor.bits >> 3;
    cursor.acc >>= cursor.bits & ~7u;
    cursor.bits &= 7;
}

static_assert(std::endian::native == std::endian::little, "the code packer stores its accumulator as it is");

// Packed bytes collect in a buffer and are cut into 255-byte sub-blocks on the
// way out; the result is the same as filling a sub-block code by code.
class TCodePacker {
public:
    explicit TCodePacker(TStream& stream) : stream_(stream), buffer_(kFlushBytes + kSlack) {
        cursor_ = {buffer_.data(), 0, 0};
    }

    TBitCursor Take() const { return cursor_; }
    void Give(const TBitCursor& cursor) { cursor_ = cursor; }
    // Past this position the hot loop hands its bytes out.
    const uint8_t* FlushMark() const { return buffer_.data() + kFlushBytes; }

    void EmitCode(uint32_t code, uint32_t width) { PutCode(cursor_, code, width); }

    // Hands every complete 255-byte sub-block to the stream.
    void FlushFullBlocks() {
        const size_t used = static_cast<size_t>(cursor_.out - buffer_.data());
        const size_t full = used / kSubBlockBytes;
        if (full == 0) return;
        framed_.resize(full * (kSubBlockBytes + 1));
        for (size_t b = 0; b < full; ++b) {
            framed_[b * (kSubBlockBytes + 1)] = static_cast<uint8_t>(kSubBlockBytes);
            std::memcpy(&framed_[b * (kSubBlockBytes + 1) + 1], &buffer_[b * kSubBlockBytes], kSubBlockBytes);
        }
        stream_.WriteBuffer(framed_.data(), static_cast<int64_t>(framed_.size()));
        const size_t rest = used - full * kSubBlockBytes;
        // The pending bits travel in the accumulator; only whole bytes move.
        std::memmove(buffer_.data(), buffer_.data() + full * kSubBlockBytes, rest);
        cursor_.out = buffer_.data() + rest;
    }

    // Writes what is left (the partial last byte included) and the terminator.
    void FinishSubBlocks() {
        if (cursor_.bits > 0) *cursor_.out++ = static_cast<uint8_t>(cursor_.acc);
        cursor_.acc = 0;
        cursor_.bits = 0;
        FlushFullBlocks();
        const size_t used = static_cast<size_t>(cursor_.out - buffer_.data());
        std::vector<uint8_t> out;
        if (used > 0) {
            out.push_back(static_cast<uint8_t>(used));
            out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
        }
        out.push_back(0);
        stream_.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
        cursor_.out = buffer_.data();
    }

private:
    static constexpr size_t kSlack = 64;  // room for whole-accumulator stores past the mark
    TStream& stream_;
    std::vector<uint8_t> buffer_;  // packed code bytes not yet handed out
    TBitCursor cursor_;
    std::vector<uint8_t> framed_;  // sub-blocks on their way to the stream
};

// Minimum code size from the raster depth: 1-bit pictures still use 2.
int MinimumCodeSize(int bitCount) {
    if (bitCount == 8) return 8;
    if (bitCount == 4) return 4;
    return 2;
}

// The string table: each slot holds (prefix << 20) | (suffix << 12) | code of one
// string, or kEmptySlot. Where a string sits does not change the output (the table
// never fills up), so a power-of-two table with a multiplicative hash serves. At
// most 4089 live strings keep 32768 slots under 13 % full: probes rarely go past
// the first slot, which measured about 30 % faster than 8192 slots.
constexpr int kSlotBits = 15;
constexpr uint32_t kSlots = 1u << kSlotBits;

inline uint32_t SlotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

class TLzwEncoder {
public:
    TLzwEncoder(TStream& stream, int bitCount)
        : m_(MinimumCodeSize(bitCount)),
          clear_(1u << m_),
          end_(clear_ + 1),
          w0_(m_ + 1),
          bitCount_(bitCount),
          packer_(stream),
          slots_(kSlots, kEmptySlot),
          filled_(kLastAssignedCode) {
        lastCode_ = end_;
        width_ = w0_;
        capacity_ = 1u << w0_;
    }

    int MinCodeSize() const { return m_; }
    void Start() { packer_.EmitCode(clear_, width_); }

    // Feeds one stored row of pixels.
    void EncodeRow(const uint8_t* row, int width) {
        switch (bitCount_) {
            case 8: Encode(width, [row](int x) { return uint32_t{row[x]}; }); break;
            case 4: Encode(width, [row](int x) { return uint32_t((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)); }); break;
            default: Encode(width, [row](int x) { return uint32_t((row[x >> 3] >> (7 - (x & 7))) & 1); }); break;
        }
    }

    void Finish() {
        packer_.EmitCode(prefix_, width_);
        packer_.EmitCode(end_, width_);
        packer_.FinishSubBlocks();
    }

    void FlushFullBlocks() { packer_.FlushFullBlocks(); }

private:
    // The hot loop keeps its state, the bit writer's included, in locals so
    // stores into the table cannot make the compiler reload it.
    template <typename PixelAt>
    void Encode(int width, PixelAt pixelAt) {
        int x = 0;
        if (!hasPrefix_) {
            if (width == 0) return;
            prefix_ = pixelAt(x++);
            hasPrefix_ = true;
        }
        uint32_t prefix = prefix_;
        uint32_t lastCode = lastCode_;
        uint32_t capacity = capacity_;
        uint32_t codeWidth = width_;
        uint32_t* const slots = slots_.data();
        uint32_t* filledEnd = filled_.data() + filledCount_;
        TBitCursor cursor = packer_.Take();
        const uint8_t* const flushMark = packer_.FlushMark();
        for (; x < width; ++x) {
            const uint32_t pixel = pixelAt(x);
            const uint32_t key = (prefix << 8) | pixel;
            uint32_t slot = SlotOf(key);
            uint32_t entry;
            while ((entry = slots[slot]) != kEmptySlot && (entry >> 12) != key) slot = (slot + 1) & (kSlots - 1);
            if (entry != kEmptySlot) {
                prefix = entry & 0xFFF;
                continue;
            }
            PutCode(cursor, prefix, codeWidth);
            ++lastCode;
            slots[slot] = (key << 12) | lastCode;
            *filledEnd++ = slot;
            prefix = pixel;
            if (lastCode >= capacity) {
                capacity *= 2;
                ++codeWidth;
            } else if (lastCode >= kLastAssignedCode) {
                // The table is full: the pixel goes out on its own, then a clear code.
                PutCode(cursor, prefix, codeWidth);
                PutCode(cursor, clear_, codeWidth);
                lastCode = end_;
                codeWidth = w0_;
                capacity = 1u << w0_;
                for (const uint32_t* s = filled_.data(); s != filledEnd; ++s) slots[*s] = kEmptySlot;
                filledEnd = filled_.data();
                if (++x == width) {
                    hasPrefix_ = false;
                    break;
                }
                prefix = pixelAt(x);
            }
            if (cursor.out >= flushMark) {
                packer_.Give(cursor);
                packer_.FlushFullBlocks();
                cursor = packer_.Take();
            }
        }
        packer_.Give(cursor);
        filledCount_ = static_cast<size_t>(filledEnd - filled_.data());
        prefix_ = prefix;
        lastCode_ = lastCode;
        capacity_ = capacity;
        width_ = codeWidth;
    }

    const int m_;
    const uint32_t clear_;
    const uint32_t end_;
    const uint32_t w0_;
    const int bitCount_;
    TCodePacker packer_;
    std::vector<uint32_t> slots_;
    std::vector<uint32_t> filled_;  // slots in use, emptied at a reset; one per assignable code
    size_t filledCount_ = 0;
    uint32_t prefix_ = 0;
    bool hasPrefix_ = false;
    uint32_t lastCode_ = 0;
    uint32_t capacity_ = 0;
    uint32_t width_ = 0;  // bits of the next code
};

uint8_t Percent(int row, int height) {
    return static_cast<uint8_t>(std::min<int64_t>(100, (static_cast<int64_t>(row) * 100) / height));
}

}  // namespace

void EncodeLZW(TStream& stream, const BITMAPINFOHEADER& header, bool interlaced, const TCodecProgressEvent& progress,
               const uint8_t* bits) {
    const int width = std::max(header.biWidth, 0);
    const int height = std::max(header.biHeight, 0);
    const size_t rowBytes = DibRowBytes(width, header.biBitCount);
    try {
        TLzwEncoder encoder(stream, header.biBitCount);
        stream.WriteByte(static_cast<uint8_t>(encoder.MinCodeSize()));
        encoder.Start();
        if (progress) progress(TProgressStage::psStarting, 0, "");
        int pass = 0;
        int y = 0;
        while (y < height) {
            encoder.EncodeRow(bits + static_cast<size_t>(height - 1 - y) * rowBytes, width);
            y = interlaced ? NextInterlacedRow(y, height, pass) : y + 1;
            if (progress) {
                // A handler sees the stream as a block-by-block writer would leave it.
                encoder.FlushFullBlocks();
                progress(TProgressStage::psRunning, Percent(y, height), "");
            }
        }
        encoder.Finish();
    } catch (const std::exception& e) {
        if (progress) progress(TProgressStage::psEnding, 0, e.what());
        throw;
    } catch (...) {
        // Whatever a handler throws, the ending is still reported.
        if (progress) progress(TProgressStage::psEnding, 0, "");
        throw;
    }
    if (progress) progress(TProgressStage::psEnding, 100, "");
}

}  // namespace zelk
