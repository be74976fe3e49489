// The encoder's output is fixed to the byte: a hashed string table of 17777 slots
// with its own hash and linear probing, a reset right after code 4094 is assigned,
// and codes packed least significant bit first into 255-byte sub-blocks. How fast
// those bytes are computed is free: the slots hold the packed (prefix, suffix) key
// so a probe is one compare, and codes collect in a 64-bit register.
#include "gif/ZelkGIF.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelk {

namespace {

constexpr int kLastAssignedCode = 4094;
constexpr uint32_t kEmptySlot = 0xFFFFFFFF;
constexpr size_t kSubBlockBytes = 255;
// Full sub-blocks are handed to the stream in batches of about this many bytes.
constexpr size_t kFlushBytes = 64 * 1024;

// Codes packed LSB first into a byte sequence that is cut into sub-blocks on the
// way out; the result is the same as filling a 255-byte buffer code by code.
class TCodePacker {
public:
    TCodePacker(TStream& stream, int codeWidth) : stream_(stream), codeWidth_(codeWidth) {
        buffer_.resize(kFlushBytes + 64);
    }

    void SetCodeWidth(int width) { codeWidth_ = width; }
    int CodeWidth() const { return codeWidth_; }

    void EmitCode(uint32_t code) {
        acc_ |= static_cast<uint64_t>(code) << accBits_;
        accBits_ += codeWidth_;
        if (accBits_ >= 32) {
            const uint32_t word = static_cast<uint32_t>(acc_);
            uint8_t* out = buffer_.data() + used_;
            out[0] = static_cast<uint8_t>(word);
            out[1] = static_cast<uint8_t>(word >> 8);
            out[2] = static_cast<uint8_t>(word >> 16);
            out[3] = static_cast<uint8_t>(word >> 24);
            used_ += 4;
            acc_ >>= 32;
            accBits_ -= 32;
            if (used_ >= kFlushBytes) FlushFullBlocks();
        }
    }

    // Hands every complete 255-byte sub-block to the stream.
    void FlushFullBlocks() {
        const size_t full = used_ / kSubBlockBytes;
        if (full == 0) return;
        framed_.resize(full * (kSubBlockBytes + 1));
        for (size_t b = 0; b < full; ++b) {
            framed_[b * (kSubBlockBytes + 1)] = static_cast<uint8_t>(kSubBlockBytes);
            std::memcpy(&framed_[b * (kSubBlockBytes + 1) + 1], &buffer_[b * kSubBlockBytes], kSubBlockBytes);
        }
        stream_.WriteBuffer(framed_.data(), static_cast<int64_t>(framed_.size()));
        const size_t rest = used_ - full * kSubBlockBytes;
        std::memmove(buffer_.data(), buffer_.data() + full * kSubBlockBytes, rest);
        used_ = rest;
    }

    // Writes what is left (the partial last byte included) and the terminator.
    void FinishSubBlocks() {
        while (accBits_ > 0) {
            buffer_[used_++] = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
            accBits_ = std::max(accBits_ - 8, 0);
        }
        FlushFullBlocks();
        std::vector<uint8_t> out;
        if (used_ > 0) {
            out.push_back(static_cast<uint8_t>(used_));
            out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
        }
        out.push_back(0);
        stream_.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
        used_ = 0;
    }

private:
    TStream& stream_;
    int codeWidth_;
    uint64_t acc_ = 0;
    int accBits_ = 0;
    std::vector<uint8_t> buffer_;  // packed code bytes not yet handed out
    size_t used_ = 0;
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
          packer_(stream, w0_),
          slots_(kSlots, kEmptySlot) {
        lastCode_ = end_;
        capacity_ = 1u << w0_;
        filled_.reserve(kLastAssignedCode);
    }

    int MinCodeSize() const { return m_; }
    void Start() { packer_.EmitCode(clear_); }

    // Feeds one stored row of pixels.
    void EncodeRow(const uint8_t* row, int width) {
        switch (bitCount_) {
            case 8: Encode(width, [row](int x) { return uint32_t{row[x]}; }); break;
            case 4: Encode(width, [row](int x) { return uint32_t((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)); }); break;
            default: Encode(width, [row](int x) { return uint32_t((row[x >> 3] >> (7 - (x & 7))) & 1); }); break;
        }
    }

    void Finish() {
        packer_.EmitCode(prefix_);
        packer_.EmitCode(end_);
        packer_.FinishSubBlocks();
    }

    void FlushFullBlocks() { packer_.FlushFullBlocks(); }

private:
    // The hot loop keeps its state in locals so stores into the table cannot make
    // the compiler reload it.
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
        uint32_t* const slots = slots_.data();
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
            packer_.EmitCode(prefix);
            ++lastCode;
            slots[slot] = (key << 12) | lastCode;
            filled_.push_back(slot);
            prefix = pixel;
            if (lastCode >= capacity) {
                capacity *= 2;
                packer_.SetCodeWidth(packer_.CodeWidth() + 1);
            } else if (lastCode >= kLastAssignedCode) {
                // The table is full: the pixel goes out on its own, then a clear code.
                packer_.EmitCode(prefix);
                packer_.EmitCode(clear_);
                lastCode = end_;
                packer_.SetCodeWidth(w0_);
                capacity = 1u << w0_;
                for (uint32_t s : filled_) slots[s] = kEmptySlot;
                filled_.clear();
                if (++x == width) {
                    hasPrefix_ = false;
                    break;
                }
                prefix = pixelAt(x);
            }
        }
        prefix_ = prefix;
        lastCode_ = lastCode;
        capacity_ = capacity;
    }

    const int m_;
    const uint32_t clear_;
    const uint32_t end_;
    const int w0_;
    const int bitCount_;
    TCodePacker packer_;
    std::vector<uint32_t> slots_;
    std::vector<uint32_t> filled_;  // slots in use, emptied at a reset
    uint32_t prefix_ = 0;
    bool hasPrefix_ = false;
    uint32_t lastCode_ = 0;
    uint32_t capacity_ = 0;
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
