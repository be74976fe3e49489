// The encoder's output is fixed to the byte: the codes of the longest known
// strings, a reset right after code 4094 is assigned, and codes packed least
// significant bit first into 255-byte sub-blocks. Where the strings are kept
// never changes which codes go out (the tests hold this encoder to a plain one
// with a 17777-slot hashed table), so the table below is laid out for speed.
#include "gif/ZelkGIF.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace zelk {

namespace {

constexpr int kLastAssignedCode = 4094;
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
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(cursor.out, &cursor.acc, sizeof cursor.acc);
    } else {
        for (int i = 0; i < 8; ++i) cursor.out[i] = static_cast<uint8_t>(cursor.acc >> (8 * i));
    }
    cursor.out += cursor.bits >> 3;
    cursor.acc >>= cursor.bits & ~7u;
    cursor.bits &= 7;
}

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

// The string table. Where a string sits does not change the output (the table
// never fills up), so it is laid out for speed: a slot holds the code of its
// string times 8 (0: empty), and the slot of (prefix, pixel) is that value XOR a
// fixed 15-bit value of the pixel, so from one pixel to the next there is one
// load and one XOR. 32768 two-byte slots hold at most 4089 strings, so probes
// past the first slot are rare. The string of each code, for the check of a
// found slot, is kept beside the slots.
constexpr int kSlotBits = 15;
constexpr uint32_t kSlots = 1u << kSlotBits;
constexpr int kCodeShift = kSlotBits - 12;
static_assert((4095u << kCodeShift) < kSlots, "a scaled code is a slot number");

struct TStringTable {
    uint16_t slot[kSlots];
    uint32_t stringOf[4096];  // (prefix << 8) | pixel of each code; code 0 is never assigned
};

inline uint32_t PixelHash(uint32_t pixel) { return ((pixel + 1) * 2654435761u) >> (32 - kSlotBits); }

// Hides a value from the optimiser, so the selects that follow stay selects
// instead of becoming the branch the loop without a branch is there to avoid.
inline uint32_t Opaque(uint32_t value) {
    asm("" : "+r"(value));
    return value;
}

// value if it is not 0, else otherwise; one conditional move on x86-64.
inline uint32_t NonZeroOr(uint32_t value, uint32_t otherwise) {
#if defined(__x86_64__)
    uint32_t result = value;
    asm("test %1, %1\n\tcmovz %2, %0" : "+&r"(result) : "r"(value), "r"(otherwise) : "cc");
    return result;
#else
    return value != 0 ? value : otherwise;
#endif
}

class TLzwEncoder {
public:
    TLzwEncoder(TStream& stream, int bitCount)
        : minCodeSize_(MinimumCodeSize(bitCount)),
          clear_(1u << minCodeSize_),
          end_(clear_ + 1),
          firstWidth_(minCodeSize_ + 1),
          bitCount_(bitCount),
          packer_(stream),
          table_(std::make_unique<TStringTable>()) {
        lastCode_ = end_;
        width_ = firstWidth_;
        capacity_ = 1u << firstWidth_;
    }

    int MinCodeSize() const { return minCodeSize_; }
    void Start() { packer_.EmitCode(clear_, width_); }

    // Feeds one stored row of pixels.
    void EncodeRow(const uint8_t* row, int width) {
        switch (bitCount_) {
            case 8: EncodeRowWith(width, [row](int x) { return uint32_t{row[x]}; }); break;
            case 4: EncodeRowWith(width, [row](int x) { return GetRowPixel(row, x, 4); }); break;
            default: EncodeRowWith(width, [row](int x) { return GetRowPixel(row, x, 1); }); break;
        }
    }

    void Finish() {
        packer_.EmitCode(prefix_, width_);
        packer_.EmitCode(end_, width_);
        packer_.FinishSubBlocks();
    }

    void FlushFullBlocks() { packer_.FlushFullBlocks(); }

private:
    // Whether a pixel ends a string or extends it is a branch the processor has
    // to guess. Where strings are long, or nearly all short, it guesses well and
    // a plain branch is fastest; on a photograph about every other pixel ends a
    // string in no pattern, and every wrong guess costs more than the work
    // itself. There the loop runs without that branch: it always writes a slot,
    // a string and a code, and moves the code position and the code count only
    // when the string was new. Each row takes the way that suits the row before;
    // both give the same bytes.
    template <typename PixelAt>
    void EncodeRowWith(int width, PixelAt pixelAt) {
        const uint32_t codesBefore = codesAssigned_;
        if (withoutBranch_) Encode<true>(width, pixelAt);
        else Encode<false>(width, pixelAt);
        const uint64_t codes = codesAssigned_ - codesBefore;
        withoutBranch_ = codes * 4 > static_cast<uint64_t>(width) && codes * 5 < static_cast<uint64_t>(width) * 4;
    }

    // The hot loop keeps its state, the bit writer's included, in locals so
    // stores into the table cannot make the compiler reload it. `scaled` is the
    // current prefix code times 8.
    template <bool kWithoutBranch, typename PixelAt>
    void Encode(int width, PixelAt pixelAt) {
        int x = 0;
        if (!hasPrefix_) {
            if (width == 0) return;
            prefix_ = pixelAt(x++);
            hasPrefix_ = true;
        }
        uint32_t scaled = prefix_ << kCodeShift;
        uint32_t lastCode = lastCode_;
        uint32_t firstCode = lastCode;  // codes since then are counted at the end or a reset
        uint32_t capacity = capacity_;
        uint32_t codeWidth = width_;
        // The next code past this one widens the codes or resets the table.
        uint32_t limit = std::min<uint32_t>(capacity, kLastAssignedCode);
        TStringTable& table = *table_;
        TBitCursor cursor = packer_.Take();
        const uint8_t* const flushMark = packer_.FlushMark();
        for (; x < width; ++x) {
            const uint32_t pixel = pixelAt(x);
            const uint32_t key = (scaled << (8 - kCodeShift)) | pixel;
            uint32_t slot = scaled ^ PixelHash(pixel);
            uint32_t entry = table.slot[slot];
            if constexpr (kWithoutBranch) {
                table.stringOf[0] = key;  // so an empty slot passes the check
                if (__builtin_expect(table.stringOf[entry >> kCodeShift] != key, 0)) {
                    do {
                        slot = (slot + 1) & (kSlots - 1);
                        entry = table.slot[slot];
                    } while (entry != 0 && table.stringOf[entry >> kCodeShift] != key);
                }
                entry = Opaque(entry);
                const uint32_t isNew = static_cast<uint32_t>(static_cast<int32_t>(entry - 1) >> 31);  // all ones if empty
                const uint32_t next = lastCode + 1;
                PutCode(cursor, (scaled >> kCodeShift) & isNew, codeWidth & isNew);
                table.slot[slot] = static_cast<uint16_t>(entry | ((next << kCodeShift) & isNew));
                table.stringOf[next] = key;  // unused until the code is assigned
                lastCode -= isNew;
                scaled = NonZeroOr(entry, pixel << kCodeShift);
            } else {
                while (entry != 0 && table.stringOf[entry >> kCodeShift] != key) {
                    slot = (slot + 1) & (kSlots - 1);
                    entry = table.slot[slot];
                }
                if (entry != 0) {
                    scaled = entry;
                    continue;
                }
                PutCode(cursor, scaled >> kCodeShift, codeWidth);
                ++lastCode;
                table.slot[slot] = static_cast<uint16_t>(lastCode << kCodeShift);
                table.stringOf[lastCode] = key;
                scaled = pixel << kCodeShift;
            }
            if (__builtin_expect(lastCode >= limit, 0)) {
                if (lastCode >= capacity) {
                    capacity *= 2;
                    ++codeWidth;
                } else {
                    // The table is full: the pixel goes out on its own, then a clear code.
                    PutCode(cursor, pixel, codeWidth);
                    PutCode(cursor, clear_, codeWidth);
                    codesAssigned_ += lastCode - firstCode;
                    lastCode = firstCode = end_;
                    codeWidth = firstWidth_;
                    capacity = 1u << firstWidth_;
                    std::memset(table.slot, 0, sizeof table.slot);
                    if (++x == width) {
                        hasPrefix_ = false;
                        break;
                    }
                    scaled = pixelAt(x) << kCodeShift;
                }
                limit = std::min<uint32_t>(capacity, kLastAssignedCode);
            }
            if (__builtin_expect(cursor.out >= flushMark, 0)) {
                packer_.Give(cursor);
                packer_.FlushFullBlocks();
                cursor = packer_.Take();
            }
        }
        packer_.Give(cursor);
        codesAssigned_ += lastCode - firstCode;
        prefix_ = scaled >> kCodeShift;
        lastCode_ = lastCode;
        capacity_ = capacity;
        width_ = codeWidth;
    }

    const int minCodeSize_;   // the code size written before the data
    const uint32_t clear_;
    const uint32_t end_;
    const uint32_t firstWidth_;  // the code width after a clear code
    const int bitCount_;
    TCodePacker packer_;
    std::unique_ptr<TStringTable> table_;  // value-initialised: every slot empty
    uint32_t prefix_ = 0;
    bool hasPrefix_ = false;
    uint32_t lastCode_ = 0;
    uint32_t capacity_ = 0;
    uint32_t width_ = 0;  // bits of the next code
    uint32_t codesAssigned_ = 0;  // wraps; only differences count
    bool withoutBranch_ = false;
};

uint8_t Percent(int row, int height) {
    return static_cast<uint8_t>(std::min<int64_t>(100, (static_cast<int64_t>(row) * 100) / height));
}

}  // namespace

void EncodeLZW(TStream& stream, const BITMAPINFOHEADER& header, bool interlaced, const TCodecProgressEvent& progress,
               const uint8_t* bits) {
    const int width = std::max(header.biWidth, 0);
    const int height = std::max(header.biHeight, 0);
    const size_t rowBytes = ScanLineBytes(width, header.biBitCount);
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
