// The LZW decoder of GIF image data.
//
// What a caller can observe (the indices written, damage, errors, the stream
// position reached and the progress reports) is that of the classic decoder: a
// prefix/suffix string table expanded through an output stack, codes read lazily
// sub-block by sub-block. The work is organised differently for speed:
//   - the sub-block boundaries are stripped once into one contiguous buffer (with
//     a record of where each sub-block ended, for the progress position);
//   - each table entry knows its string's length and first pixel, so a string is
//     written forwards straight into the row; when the string also lies in the
//     raster already (the previous code's output plus one pixel), it is copied
//     from there instead of walking the chain;
//   - entries whose chain could still change (a prefix that points at a code not
//     yet written in this table generation, which only damaged data produce) are
//     marked and expanded exactly as the classic stack does, damage check included;
//   - without a progress listener there is no per-code progress work at all.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "gif/LzwRows.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {

int NextInterlacedRow(int row, int height, int& pass) {
    static constexpr int kPassStep[4] = {8, 8, 4, 2};
    if (pass >= 0 && pass <= 3) row += kPassStep[pass];
    if (row < height) return row;
    if (pass == 0) {
        pass = 1;
        row = 4;
        if (height > 4) return row;
    }
    if (pass == 1) {
        pass = 2;
        row = 2;
        if (height > 2) return row;
    }
    if (pass == 2) {
        pass = 3;
        row = 1;
        return row;
    }
    return row;
}

namespace {

// The classic stack holds 4097 entries; a chain that would need more is a loop.
constexpr int kMaxChainEntries = 4096;
constexpr int kStackSize = kMaxChainEntries + 2;
// Zero bytes after the code data, so a code is always read with one 32-bit load.
constexpr size_t kCodePadding = 8;
// Spare bytes after a string buffer for copies done in 8-byte steps.
constexpr int kCopySlack = 8;

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline int RoundUp8(int n) { return (n + 7) & ~7; }

// A string's first 8 pixels with one more pixel after length pixels.
inline uint64_t ExtendHead(uint64_t head, uint32_t length, uint8_t pixel) {
    return length < 8 ? head | (static_cast<uint64_t>(pixel) << (8 * length)) : head;
}

// Stores the 8 pixels of a head, first pixel first.
inline void StoreHead(uint8_t* p, uint64_t head) {
    if constexpr (std::endian::native == std::endian::big) head = __builtin_bswap64(head);
    std::memcpy(p, &head, 8);
}

// Copies n bytes in 8-byte steps; the caller has checked that RoundUp8(n) bytes may
// be read at src and written at dst, and that [src, src + n) lies before or after
// [dst, dst + n) without overlap.
inline void CopyInSteps(uint8_t* dst, const uint8_t* src, int n) {
    do {
        uint64_t v;
        std::memcpy(&v, src, 8);
        std::memcpy(dst, &v, 8);
        src += 8;
        dst += 8;
        n -= 8;
    } while (n > 0);
}

// The data bytes of the code stream without sub-block boundaries.
struct CodeData {
    std::vector<uint8_t> bytes;
    int64_t bitCount = 0;
    // For each non-empty sub-block: the data bits up to its end and the stream
    // position after it. The classic reader stops after the first sub-block that
    // makes enough bits available, so these give the position it would have reached.
    std::vector<std::pair<int64_t, int64_t>> blockEnds;
    int64_t endPosition = 0;
    int64_t startPosition = 0;
};

CodeData StripSubBlocks(TStream& stream) {
    CodeData data;
    data.startPosition = stream.Position();
    const int64_t size = stream.Size();
    data.endPosition = std::max(size, data.startPosition);
    const int64_t available = data.endPosition - data.startPosition;

    std::vector<uint8_t> copy;
    const uint8_t* in = nullptr;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        in = memory->Memory() + data.startPosition;
    } else {
        copy.resize(static_cast<size_t>(available));
        stream.ReadBuffer(copy.data(), available);
        in = copy.data();
    }
    data.bytes.reserve(static_cast<size_t>(available) + kCodePadding);
    int64_t pos = 0;
    while (pos < available) {
        const int64_t length = in[pos++];
        // A sub-block cut short by the end of the stream gives the bytes it has.
        const int64_t take = std::min(length, available - pos);
        data.bytes.insert(data.bytes.end(), in + pos, in + pos + take);
        pos += take;
        if (take > 0)
            data.blockEnds.emplace_back(static_cast<int64_t>(data.bytes.size()) * 8, data.startPosition + pos);
    }
    data.bitCount = static_cast<int64_t>(data.bytes.size()) * 8;
    data.bytes.resize(data.bytes.size() + kCodePadding, 0);
    stream.SetPosition(data.endPosition);
    return data;
}

class LzwDecoder {
public:
    LzwDecoder(TStream& stream, int width, int height, int rasterBits, bool interlaced,
               const TCodecProgressEvent& progress, bool& damaged, uint8_t* raster, bool topDown, uint8_t colorBits,
               bool acceptDamaged)
        : stream_(stream),
          width_(std::max(width, 0)),
          height_(std::max(height, 0)),
          bits_(rasterBits),
          interlaced_(interlaced),
          progress_(progress),
          damaged_(damaged),
          raster_(raster),
          topDown_(topDown),
          accept_(acceptDamaged) {
        pixelMask_ = colorBits >= 16 ? 0xFFFFu : (1u << colorBits) - 1;
        stride_ = static_cast<int64_t>((static_cast<uint64_t>(width_) * static_cast<uint64_t>(std::max(bits_, 0)) + 31) / 32 * 4);
        rasterEnd_ = raster_ + stride_ * height_;
    }

    void Run() {
        ReadCodeSize();
        data_ = StripSubBlocks(stream_);
        tables_ = std::make_unique<Tables>();
        InitTables();
        StartCursor();
        // However decoding ends, bytes beyond the cursor that a stepped copy touched
        // go back to zero, and the stream is left where the classic reader stops.
        struct Finish {
            LzwDecoder& d;
            ~Finish() {
                d.ClearRowTail();
                d.stream_.SetPosition(d.PositionFor(d.lastNeed_));
            }
        } finish{*this};
        if (progress_)
            Loop<true>();
        else if (bits_ == 8 && width_ > 0 && !damaged_)
            FastLoop8();
        else
            Loop<false>();
    }

private:
    struct Tables {
        uint16_t prefix[kLzwTableSize];
        uint8_t suffix[kLzwTableSize];
        // String length of each code (0: the chain may still change, expand exactly).
        uint16_t length[kLzwTableSize];
        uint8_t first[kLzwTableSize];
        // Where the code's string already lies in the raster, or none.
        const uint8_t* location[kLzwTableSize];
        // The first 8 pixels of the code's string, first pixel in the low byte,
        // zero past the string's end.
        uint64_t head[kLzwTableSize];
        uint8_t stack[kStackSize];
        uint8_t scratch[kStackSize + kCopySlack];
    };

    void ReadCodeSize() {
        uint8_t size = 0;
        stream_.ReadBuffer(&size, 1);
        codeSize_ = size;
        if (codeSize_ < kMinLzwCodeSize || codeSize_ > kMaxLzwCodeSize) {
            if (!accept_) throw EInvalidGraphicOperation(SCodeSizeNotInRange);
            damaged_ = true;
            codeSize_ = std::clamp(codeSize_, kMinLzwCodeSize, kMaxLzwCodeSize);
        }
        clear_ = 1u << codeSize_;
        end_ = clear_ + 1;
    }

    void InitTables() {
        Tables& t = *tables_;
        std::memset(t.prefix, 0, sizeof t.prefix);
        std::memset(t.suffix, 0, sizeof t.suffix);
        for (uint32_t k = 0; k < kLzwTableSize; ++k) {
            t.location[k] = nullptr;
            if (k <= pixelMask_) {
                SetLiteral(k);
            } else {
                t.length[k] = 2;  // an unwritten entry expands through prefix 0, suffix 0
                t.first[k] = 0;
                t.head[k] = 0;
            }
        }
        ResetCodeWidth();
    }

    void SetLiteral(uint32_t k) {
        Tables& t = *tables_;
        t.length[k] = 1;  // a pixel value
        t.first[k] = static_cast<uint8_t>(k);
        t.head[k] = static_cast<uint8_t>(k);
    }

    // Entries from the first string-table code on are not settled until written
    // again, and Clear and End never expand: a length of 0 sends all of them to
    // the exact steps. That keeps the fast path down to one test.
    void UnsettleTable() {
        Tables& t = *tables_;
        std::memset(t.length + clear_ + 2, 0, (kLzwTableSize - clear_ - 2) * sizeof t.length[0]);
        t.length[clear_] = 0;
        t.length[end_] = 0;
    }

    void ResetCodeWidth() {
        codeWidth_ = codeSize_ + 1;
        tableLimit_ = 1u << codeWidth_;
        readMask_ = tableLimit_ - 1;
        nextFree_ = clear_ + 2;
        UnsettleTable();
    }

    uint8_t* RowAddress(int row) const { return raster_ + (topDown_ ? row : height_ - 1 - row) * stride_; }

    void StartCursor() {
        col_ = 0;
        row_ = 0;
        pass_ = 0;
        rowPtr_ = height_ > 0 ? RowAddress(0) : raster_;
    }

    // ---- codes ----

    uint32_t NextCode() {
        const int64_t need = bitPos_ + codeWidth_;
        lastNeed_ = need;
        if (need > data_.bitCount) return kEndOfCodeData;
        const uint32_t v = Load32(data_.bytes.data() + (bitPos_ >> 3)) >> (bitPos_ & 7);
        bitPos_ = need;
        return v & readMask_;
    }

    int64_t PositionFor(int64_t need) {
        while (blockCursor_ < data_.blockEnds.size() && data_.blockEnds[blockCursor_].first < need) ++blockCursor_;
        if (blockCursor_ < data_.blockEnds.size()) return data_.blockEnds[blockCursor_].second;
        return data_.endPosition;
    }

    void ReportRunning() {
        const int64_t size = stream_.Size();
        if (size <= 0) return;
        const int64_t position = PositionFor(lastNeed_);
        progress_(TProgressStage::psRunning, static_cast<uint8_t>(std::min<int64_t>(position * 100 / size, 100)), "");
    }

    // ---- output ----

    void AdvanceRow() {
        col_ = 0;
        row_ = interlaced_ ? NextInterlacedRow(row_, height_, pass_) : row_ + 1;
        if (row_ < height_) rowPtr_ = RowAddress(row_);
        previousStart_ = nullptr;
    }

    // One pixel at the cursor at 1, 4 or 8 bits (other depths store nothing).
    void StorePixel(uint8_t value) {
        switch (bits_) {
            case 8: rowPtr_[col_] = value; break;
            case 4: {
                uint8_t& byte = rowPtr_[col_ >> 1];
                byte = (col_ & 1) == 0 ? static_cast<uint8_t>(value << 4) : static_cast<uint8_t>(byte | value);
                break;
            }
            case 1: {
                uint8_t& byte = rowPtr_[col_ >> 3];
                const int shift = 7 - (col_ & 7);
                byte = (col_ & 7) == 0 ? static_cast<uint8_t>(value << 7) : static_cast<uint8_t>(byte | (value << shift));
                break;
            }
            default: break;
        }
    }

    // Pixels in picture order from the cursor on, across rows; nothing past the
    // last row, and nothing at all into a raster without columns.
    void PutRun(const uint8_t* pixels, int n) {
        if (width_ == 0) return;
        while (n > 0 && row_ < height_) {
            const int take = std::min(n, width_ - col_);
            if (bits_ == 8) {
                std::memcpy(rowPtr_ + col_, pixels, static_cast<size_t>(take));
                col_ += take;
            } else {
                for (int i = 0; i < take; ++i, ++col_) StorePixel(pixels[i]);
            }
            pixels += take;
            n -= take;
            if (col_ == width_) AdvanceRow();
        }
    }

    void ClearRowTail() {
        if (bits_ == 8 && row_ < height_ && col_ < width_)
            std::memset(rowPtr_ + col_, 0, static_cast<size_t>(width_ - col_));
    }

    // Writes the string of a code with a settled chain to dst (n bytes). room is
    // how many bytes may be written at dst.
    void WriteString(uint8_t* dst, uint32_t code, int n, int room) {
        Tables& t = *tables_;
        if (n == 1) {
            dst[0] = t.first[code];
            return;
        }
        const uint8_t* src = t.location[code];
        if (src != nullptr) {
            if (RoundUp8(n) <= room && src + RoundUp8(n) <= rasterEnd_)
                CopyInSteps(dst, src, n);
            else
                std::memcpy(dst, src, static_cast<size_t>(n));
            return;
        }
        for (int i = n - 1; i > 0; --i) {
            dst[i] = t.suffix[code];
            code = t.prefix[code];
        }
        dst[0] = t.first[code];
    }

    bool Settled(uint32_t code) const { return code < nextFree_ && tables_->length[code] != 0; }

    // Expands like the classic output stack, with its chain-length check. Returns
    // false when the chain was found broken and tolerated.
    bool ExpandExactly(uint32_t code, uint8_t& firstChar, int& n) {
        Tables& t = *tables_;
        int count = 0;
        uint32_t current = code;
        if (code >= nextFree_) {
            current = oldCode_;
            t.stack[count++] = firstChar;
        }
        while (current > pixelMask_) {
            if (count > kMaxChainEntries) {
                if (!accept_) throw EInvalidGraphicOperation(SEncodedDataCorrupt);
                damaged_ = true;
                return false;
            }
            t.stack[count++] = t.suffix[current];
            current = t.prefix[current];
        }
        firstChar = static_cast<uint8_t>(current & pixelMask_);
        t.stack[count++] = firstChar;
        for (int i = 0; i < count; ++i) t.scratch[i] = t.stack[count - 1 - i];
        n = count;
        return true;
    }

    void AddEntry(uint8_t firstChar, const uint8_t* written) {
        Tables& t = *tables_;
        const uint32_t k = nextFree_;
        t.prefix[k] = static_cast<uint16_t>(oldCode_);
        t.suffix[k] = firstChar;
        if (k <= pixelMask_) {
            SetLiteral(k);
        } else {
            if (oldCode_ < k && t.length[oldCode_] != 0) {
                t.length[k] = static_cast<uint16_t>(t.length[oldCode_] + 1);
                t.first[k] = t.first[oldCode_];
                t.head[k] = ExtendHead(t.head[oldCode_], t.length[oldCode_], firstChar);
                // The previous output followed by this output's first pixel.
                const bool adjacent = written != nullptr && previousStart_ != nullptr &&
                                      previousStart_ + t.length[oldCode_] == written;
                t.location[k] = adjacent ? previousStart_ : nullptr;
            } else {
                t.length[k] = 0;
                t.location[k] = nullptr;
            }
        }
        ++nextFree_;
        if (nextFree_ >= tableLimit_) {
            if (codeWidth_ < kMaxLzwCodeWidth) {
                ++codeWidth_;
                tableLimit_ <<= 1;
                readMask_ = tableLimit_ - 1;
            } else {
                tableFull_ = true;
            }
        }
    }

    // One code that is neither Clear nor End. False ends decoding (tolerated damage).
    bool DecodeCode(uint32_t code) {
        Tables& t = *tables_;
        if (damaged_) return false;  // a clamped code size: stop at the first real code
        uint8_t firstChar = firstChar_;
        int n = 0;
        uint8_t* written = nullptr;  // where the string went when written in place
        bool exact = false;          // the output is the string of this very code
        const bool kwkwk = code >= nextFree_;
        const uint32_t base = kwkwk ? oldCode_ : code;

        if (Settled(base)) {
            n = t.length[base] + (kwkwk ? 1 : 0);
            firstChar = t.first[base];
            const int room = width_ - col_;
            uint8_t* dst;
            if (bits_ == 8 && n <= room) {
                dst = rowPtr_ + col_;
                written = dst;
            } else {
                dst = t.scratch;
            }
            const int dstRoom = written != nullptr ? room : kStackSize + kCopySlack;
            WriteString(dst, base, kwkwk ? n - 1 : n, dstRoom);
            if (kwkwk) dst[n - 1] = firstChar_;
            // After a KwKwK code the new entry is this output when the last first
            // pixel was the first pixel of the old string (always, in sound data).
            exact = !kwkwk || (code == nextFree_ && !tableFull_ && firstChar_ == firstChar);
        } else {
            if (!ExpandExactly(code, firstChar, n)) return false;
        }

        if (written != nullptr)
            col_ += n;
        else
            PutRun(t.scratch, n);

        firstChar_ = firstChar;
        if (!tableFull_) AddEntry(firstChar, written);
        oldCode_ = code;
        previousStart_ = written != nullptr && exact ? written : nullptr;
        if (written != nullptr && col_ == width_) AdvanceRow();
        return true;
    }

    // The first code after a Clear: stored as a pixel, adds no entry. False at the
    // end of the data.
    bool DecodeAfterClear() {
        ResetCodeWidth();
        const uint32_t code = NextCode();
        oldCode_ = code;
        if (code == kEndOfCodeData) return false;
        firstChar_ = static_cast<uint8_t>(code & pixelMask_);
        uint8_t* written = nullptr;
        if (bits_ == 8 && col_ < width_) {
            written = rowPtr_ + col_;
            *written = firstChar_;
            ++col_;
        } else {
            PutRun(&firstChar_, 1);
        }
        tableFull_ = false;
        previousStart_ = written != nullptr && code <= pixelMask_ ? written : nullptr;
        if (written != nullptr && col_ == width_) AdvanceRow();
        return true;
    }

    // The common case (8-bit raster, nobody listening, sound code size) with the
    // decoder state in locals: raster stores may alias any member, so members would
    // be reloaded after every pixel. A string of up to 8 pixels is one 8-byte store
    // of its head (the bytes past it are overwritten by the strings that follow, or
    // cleared at the end). End, Clear, unsettled entries, strings that cross a row
    // end and the finished picture all show as "no length or no room" and go to the
    // rare path; what that cannot do in place goes through the general steps.
    void FastLoop8() {
        Tables& t = *tables_;
        uint16_t* const prefix = t.prefix;
        uint8_t* const suffix = t.suffix;
        uint16_t* const length = t.length;
        uint8_t* const first = t.first;
        uint64_t* const head = t.head;
        const uint8_t** const location = t.location;
        const uint8_t* const data = data_.bytes.data();
        const int64_t bitCount = data_.bitCount;
        const uint32_t pixelMask = pixelMask_;
        const uint32_t clear = clear_;
        const uint32_t end = end_;
        const uint8_t* const rasterEnd = rasterEnd_;
        constexpr int kHeadRoom = 9;  // a head store plus a KwKwK pixel

        int64_t bitPos;
        int codeWidth;
        uint32_t readMask, nextFree, tableLimit, oldCode;
        bool tableFull;
        uint8_t firstChar;
        const uint8_t* previousStart;
        uint8_t* out;
        uint8_t* rowEnd;
        bool pictureDone;
        auto load = [&] {
            bitPos = bitPos_;
            codeWidth = codeWidth_;
            readMask = readMask_;
            nextFree = nextFree_;
            tableLimit = tableLimit_;
            oldCode = oldCode_;
            tableFull = tableFull_;
            firstChar = firstChar_;
            previousStart = previousStart_;
            out = rowPtr_ + col_;
            pictureDone = row_ >= height_;
            rowEnd = pictureDone ? out : rowPtr_ + width_;
        };
        auto save = [&] {
            bitPos_ = bitPos;
            codeWidth_ = codeWidth;
            readMask_ = readMask;
            nextFree_ = nextFree;
            tableLimit_ = tableLimit;
            oldCode_ = oldCode;
            tableFull_ = tableFull;
            firstChar_ = firstChar;
            previousStart_ = previousStart;
            col_ = static_cast<int>(out - rowPtr_);
        };
        load();
        for (;;) {
            const int64_t need = bitPos + codeWidth;
            if (need > bitCount) {
                lastNeed_ = need;
                save();
                throw EInvalidGraphicOperation(SReadError);
            }
            const uint32_t code = (Load32(data + (bitPos >> 3)) >> (bitPos & 7)) & readMask;
            bitPos = need;
            const bool kwkwk = code >= nextFree;
            const uint32_t base = kwkwk ? oldCode : code;
            const uint32_t len = length[base];
            const int n = static_cast<int>(len) + (kwkwk ? 1 : 0);

            if (len - 1 >= 8 || rowEnd - out < kHeadRoom) [[unlikely]] {
                if (code == end || pictureDone) {
                    lastNeed_ = need;
                    save();
                    return;
                }
                if (len == 0 || n > rowEnd - out) {
                    lastNeed_ = need;
                    save();
                    if (code == clear) {
                        if (!DecodeAfterClear()) throw EInvalidGraphicOperation(SReadError);
                    } else if (!DecodeCode(code)) {
                        return;  // tolerated damage
                    }
                    load();
                    continue;
                }
                // A settled string that fits: a long one copied or walked, a short one
                // near the row end stored pixel by pixel.
                if (len <= 8) {
                    uint64_t h = head[base];
                    for (uint32_t i = 0; i < len; ++i, h >>= 8) out[i] = static_cast<uint8_t>(h);
                } else if (const uint8_t* src = location[base]; src != nullptr) {
                    const int span = RoundUp8(static_cast<int>(len));
                    if (span <= rowEnd - out && src + span <= rasterEnd)
                        CopyInSteps(out, src, static_cast<int>(len));
                    else
                        std::memcpy(out, src, len);
                } else {
                    uint32_t c = base;
                    for (int i = static_cast<int>(len) - 1; i > 0; --i) {
                        out[i] = suffix[c];
                        c = prefix[c];
                    }
                    out[0] = first[c];
                }
            } else {
                StoreHead(out, head[base]);
            }
            if (kwkwk) out[len] = firstChar;
            const uint8_t fc = first[base];

            bool exact = !kwkwk;
            if (!tableFull) {
                const uint32_t k = nextFree;
                prefix[k] = static_cast<uint16_t>(oldCode);
                suffix[k] = fc;
                if (k > pixelMask) {
                    // An old code not yet written in this table has length 0 here.
                    const uint32_t oldLength = length[oldCode];
                    length[k] = static_cast<uint16_t>(oldLength != 0 ? oldLength + 1 : 0);
                    first[k] = first[oldCode];
                    head[k] = ExtendHead(head[oldCode], oldLength, fc);
                    location[k] = previousStart != nullptr && previousStart + oldLength == out ? previousStart : nullptr;
                } else {
                    SetLiteral(k);
                }
                exact = exact || (code == k && firstChar == fc);
                if (++nextFree >= tableLimit) {
                    if (codeWidth < kMaxLzwCodeWidth) {
                        ++codeWidth;
                        tableLimit <<= 1;
                        readMask = tableLimit - 1;
                    } else {
                        tableFull = true;
                    }
                }
            }
            previousStart = exact ? out : nullptr;
            firstChar = fc;
            oldCode = code;
            out += n;
            if (out == rowEnd) {
                save();
                AdvanceRow();
                load();
            }
        }
    }

    template <bool kReport>
    void Loop() {
        uint32_t code = NextCode();
        while (code != end_ && code != kEndOfCodeData && row_ < height_) {
            if (code == clear_) {
                if (!DecodeAfterClear()) {
                    code = kEndOfCodeData;
                    break;
                }
            } else if (!DecodeCode(code)) {
                break;
            }
            code = NextCode();
            if constexpr (kReport) ReportRunning();
        }
        if (code == kEndOfCodeData) throw EInvalidGraphicOperation(SReadError);
    }

    TStream& stream_;
    const int width_;
    const int height_;
    const int bits_;
    const bool interlaced_;
    const TCodecProgressEvent& progress_;
    bool& damaged_;
    uint8_t* const raster_;
    const bool topDown_;
    const bool accept_;
    uint32_t pixelMask_ = 0;
    int64_t stride_ = 0;
    const uint8_t* rasterEnd_ = nullptr;

    CodeData data_;
    std::unique_ptr<Tables> tables_;
    int64_t bitPos_ = 0;
    int64_t lastNeed_ = 0;
    size_t blockCursor_ = 0;

    int codeSize_ = 0;
    uint32_t clear_ = 0;
    uint32_t end_ = 0;
    int codeWidth_ = 0;
    uint32_t tableLimit_ = 0;
    uint32_t readMask_ = 0;
    uint32_t nextFree_ = 0;
    bool tableFull_ = false;
    uint32_t oldCode_ = 0;
    uint8_t firstChar_ = 0;
    const uint8_t* previousStart_ = nullptr;

    int col_ = 0;
    int row_ = 0;
    int pass_ = 0;
    uint8_t* rowPtr_ = nullptr;
};

}  // namespace

void DecodeLZWRows(TStream& codeStream, int width, int height, int rasterBits, bool interlaced,
                   const TCodecProgressEvent& progress, bool& damaged, uint8_t* raster, bool topDown, uint8_t colorBits,
                   bool acceptDamaged) {
    damaged = false;
    if (progress) progress(TProgressStage::psStarting, 0, "");
    try {
        LzwDecoder decoder(codeStream, width, height, rasterBits, interlaced, progress, damaged, raster, topDown,
                           colorBits, acceptDamaged);
        decoder.Run();
    } catch (const std::exception& error) {
        if (progress) progress(TProgressStage::psEnding, 0, error.what());
        throw;
    }
    if (progress) progress(TProgressStage::psEnding, 100, "");
}

void DecodeLZW(TStream& codeStream, int width, int height, int rasterBits, bool interlaced,
               const TCodecProgressEvent& progress, bool& damaged, uint8_t* raster, uint8_t colorBits,
               bool acceptDamaged) {
    DecodeLZWRows(codeStream, width, height, rasterBits, interlaced, progress, damaged, raster, false, colorBits,
                  acceptDamaged);
}

}  // namespace zelk
