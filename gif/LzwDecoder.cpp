// The LZW decoder of GIF image data.
//
// Pixels are decoded in stream order into one linear run of bytes: the raster
// itself when it is an 8-bit, top-down, non-interlaced one (its rows are spread to
// their padded places afterwards), else a scratch block whose rows are then stored
// where they belong (interlaced order, bottom-up, packed to 1 or 4 bits). In a
// linear run every string that the table holds also lies in the output already:
// an entry's string is the previous code's output followed by the first pixel of
// the next. So an entry only needs to know where that is and how long it is, and a
// string of any length is one forward copy: a string of up to 8 pixels is one
// 8-byte load and one store. The pixel codes' strings lie in a constant row of
// every pixel value.
//
// Entries whose chain can still change (a prefix that is not a settled entry of
// the current table, which only damaged data make) have length 0 and are expanded
// step by step through prefix and suffix, with the chain-length check. Clear and
// End have length 0 too, and while a Clear's first code or the last strings of
// the picture are due, the fast branch's limit lets nothing through: one test
// sends all the rare cases to the careful branch of the single decode loop.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "gif/CodecInternal.h"
#include "gif/ZelkGIF.h"
#include "platform/base/BmpFormat.h"
#include "platform/base/Errors.h"
#include "platform/base/ZeroedMemory.h"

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

TLzwRaster BottomUpRaster(uint8_t* bits, int width, int height, int bitsPerPixel) {
    const auto stride = static_cast<int64_t>(ScanLineBytes(std::max(width, 0), std::max(bitsPerPixel, 0)));
    uint8_t* rowZero = bits != nullptr && height > 0 ? bits + stride * (height - 1) : bits;
    return TLzwRaster{rowZero, width, height, -stride, bitsPerPixel};
}

TLzwRaster TopDownRaster(uint8_t* bits, int width, int height, int bitsPerPixel) {
    const auto stride = static_cast<int64_t>(ScanLineBytes(std::max(width, 0), std::max(bitsPerPixel, 0)));
    return TLzwRaster{bits, width, height, stride, bitsPerPixel};
}

namespace {

// The classic output stack holds 4097 entries; a chain that would need more is a loop.
constexpr int kMaxChainEntries = 4096;
constexpr int kStackSize = kMaxChainEntries + 2;
// Zero bytes after the code data, so a code is always read with one 32-bit load.
constexpr size_t kCodePadding = 8;
// Strings are copied in steps of this many bytes and may write up to one step
// past their end; the output keeps that much room (or takes the careful branch).
constexpr int64_t kCopyStep = 32;
// Strings up to this long are copied with one 8-byte load and store.
constexpr uint32_t kShortStringPixels = 8;

// Where the pixel codes' strings lie: each pixel value, and room for the 8-byte
// load of the last one.
constexpr std::array<uint8_t, 256 + kShortStringPixels> kPixelValues = [] {
    std::array<uint8_t, 256 + kShortStringPixels> values{};
    for (int v = 0; v < 256; ++v) values[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    return values;
}();

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Copies 8 bytes; the source may overlap the bytes written after it.
inline void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
}

inline void Copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t bytes[16];
    std::memcpy(bytes, src, sizeof bytes);
    std::memcpy(dst, bytes, sizeof bytes);
}

// Copies n bytes forwards in whole steps of 32, the first step without a test:
// most strings longer than a head fit in it. The source ends at or before dst, so
// no byte of the string is overwritten before it is read; the bytes written past
// n belong to strings not yet decoded.
inline void CopyInSteps(uint8_t* dst, const uint8_t* src, int64_t n) {
    Copy16(dst, src);
    Copy16(dst + 16, src + 16);
    for (int64_t done = 32; done < n; done += 32) {
        Copy16(dst + done, src + done);
        Copy16(dst + done + 16, src + done + 16);
    }
}

// Moves a row to a higher address it may overlap. Narrow rows, common in the
// small frames of animations, go byte by byte: a library call per row would cost
// more than the row.
inline void MoveRowUp(uint8_t* to, const uint8_t* from, int width) {
    if (width > 32) {
        std::memmove(to, from, static_cast<size_t>(width));
        return;
    }
    for (int x = width - 1; x >= 0; --x) to[x] = from[x];
}

// The data bytes of the code stream without sub-block boundaries.
struct CodeData {
    std::vector<uint8_t> bytes;
    int64_t bitCount = 0;
    // For each non-empty sub-block: the data bits up to its end and the stream
    // position after it. A reader that fetches sub-blocks as it needs bits stops
    // after the first one that holds the bits asked for.
    std::vector<std::pair<int64_t, int64_t>> blockEnds;
    int64_t startPosition = 0;
    int64_t endPosition = 0;
};

// Every sub-block to the end of the stream: a terminator inside is passed over,
// a block cut short gives the bytes it has.
void StripSubBlocks(TStream& stream, CodeData& data) {
    data.bytes.clear();
    data.blockEnds.clear();
    const int64_t startPosition = data.startPosition = stream.Position();
    data.endPosition = std::max(stream.Size(), startPosition);
    const int64_t available = data.endPosition - startPosition;

    std::vector<uint8_t> copy;
    const uint8_t* in = nullptr;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        in = memory->Memory() + startPosition;
    } else {
        copy.resize(static_cast<size_t>(available));
        stream.ReadBuffer(copy.data(), available);
        in = copy.data();
    }
    data.bytes.reserve(static_cast<size_t>(available) + kCodePadding);
    TSubBlockCursor cursor(in, available);
    TSubBlock block;
    while (cursor.Next(block)) {
        if (block.available == 0) continue;
        data.bytes.insert(data.bytes.end(), block.data, block.data + block.available);
        data.blockEnds.emplace_back(static_cast<int64_t>(data.bytes.size()) * 8, startPosition + cursor.Position());
    }
    data.bitCount = static_cast<int64_t>(data.bytes.size()) * 8;
    data.bytes.resize(data.bytes.size() + kCodePadding, 0);
    stream.SetPosition(data.endPosition);
}

// One slot more than codes: where a full table's entries go unread.
constexpr uint32_t kTableSlots = kLzwTableSize + 1;

struct Tables {
    // Each code's string: its length (0: expand through prefix and suffix) and,
    // when settled, where it lies (in the output, or in kPixelValues).
    uint16_t length[kTableSlots];
    const uint8_t* location[kTableSlots];
    uint16_t prefix[kTableSlots];
    uint8_t suffix[kTableSlots];
    uint8_t stack[kStackSize];
    uint8_t scratch[kStackSize + kCopyStep];
};

// What a decode works in, kept on its thread for the next one: a frame's decode
// then takes no 90 KB block from the allocator, and the code buffers keep their
// room. The tables are filled as far as they are read, never zeroed whole.
struct Workspace {
    Tables tables;
    CodeData data;
};

thread_local std::unique_ptr<Workspace> spareWorkspace;

std::unique_ptr<Workspace> TakeWorkspace() {
    if (spareWorkspace) return std::move(spareWorkspace);
    return std::make_unique_for_overwrite<Workspace>();
}

// Why the decode loop ended.
enum class Stop { kComplete, kEndCode, kDamage };

class LzwDecoder {
public:
    LzwDecoder(TStream& stream, const TLzwRaster& raster, const TLzwDecodeOptions& options)
        : stream_(stream), raster_(raster), options_(options) {
        raster_.Width = std::max(raster_.Width, 0);
        raster_.Height = std::max(raster_.Height, 0);
        if (raster_.Pixels == nullptr) raster_.Width = raster_.Height = 0;
        total_ = int64_t{raster_.Width} * raster_.Height;
        const int storedBits = raster_.BitsPerPixel == 1 || raster_.BitsPerPixel == 4 ? raster_.BitsPerPixel : 8;
        const int bits = std::min<int>(options_.ColorBits, storedBits);
        pixelMask_ = (1u << bits) - 1;
    }

    ~LzwDecoder() { spareWorkspace = std::move(work_); }
    LzwDecoder(const LzwDecoder&) = delete;
    LzwDecoder& operator=(const LzwDecoder&) = delete;

    TLzwDecodeResult Run() {
        TLzwDecodeResult result;
        bool damaged = false;
        uint8_t size = 0;
        stream_.ReadBuffer(&size, 1);
        codeSize_ = CheckedCodeSize(size, options_.Damage, damaged);
        sizeDamaged_ = damaged;
        StripSubBlocks(stream_, data_);
        PrepareOutput();
        Stop stop = Stop::kComplete;
        try {
            stop = options_.Progress ? Decode<true>() : Decode<false>();
        } catch (...) {
            Finish();
            throw;
        }
        Finish();
        result.Damaged = damaged || stop == Stop::kDamage;
        result.Complete = stop == Stop::kComplete;
        result.CodeBeyondTable = beyondTable_;
        result.Pixels = std::min(decoded_, total_);
        return result;
    }

private:
    // The linear output: in the raster itself where its rows follow each other
    // top-down at one byte a pixel, else in a scratch block.
    void PrepareOutput() {
        inPlace_ = raster_.BitsPerPixel == 8 && !options_.Interlaced && raster_.Stride >= raster_.Width;
        if (inPlace_) {
            out_ = raster_.Pixels;
            capacity_ = raster_.Stride * std::max(raster_.Height - 1, 0) + raster_.Width;
        } else {
            capacity_ = total_ + kCopyStep;
            // As large as the picture at a byte a pixel: counted against the memory
            // budget like the picture itself.
            scratch_ = TZeroedMemory(static_cast<size_t>(capacity_));
            out_ = scratch_.data();
        }
    }

    // The table as after a Clear code: pixel codes are strings of one pixel, Clear
    // and End never expand. Entries from the next free code on are never read
    // before they are written (a code there takes its string from the old code),
    // so a Clear needs to reset nothing in the table.
    void InitTables() {
        Tables& t = *tables_;
        const uint32_t clear = 1u << codeSize_;
        for (uint32_t k = 0; k < clear; ++k) {
            t.length[k] = 1;
            t.location[k] = kPixelValues.data() + (k & pixelMask_);
        }
        for (uint32_t k = clear; k < clear + 2; ++k) {
            t.length[k] = 0;
            t.prefix[k] = 0;
            t.suffix[k] = 0;
        }
        written_ = clear + 2;
    }

    // A code beyond the table that becomes the old code has no string of its own
    // until its entry comes; what the loop reads of it must say so.
    static void NoStringYet(Tables* t, uint32_t code) { t->length[code] = 0; }

    // An entry's prefix and suffix as a step-by-step expansion sees them: entries
    // never written in this decode hold prefix 0 and suffix 0, those written before
    // a Clear keep what they had.
    uint32_t PrefixOf(uint32_t code) const { return code < written_ ? tables_->prefix[code] : 0; }
    uint8_t SuffixOf(uint32_t code) const { return code < written_ ? tables_->suffix[code] : 0; }

    int64_t PositionFor(int64_t need) {
        if (need <= 0) return data_.startPosition;
        while (blockCursor_ < data_.blockEnds.size() && data_.blockEnds[blockCursor_].first < need) ++blockCursor_;
        if (blockCursor_ < data_.blockEnds.size()) return data_.blockEnds[blockCursor_].second;
        return data_.endPosition;
    }

    void ReportRunning(int64_t need) {
        const int64_t size = stream_.Size();
        if (size <= 0) return;
        const int64_t position = PositionFor(need);
        options_.Progress(TProgressStage::psRunning, static_cast<uint8_t>(std::min<int64_t>(position * 100 / size, 100)),
                          "");
    }

    // Expands a code the way an output stack does, into the scratch buffer in
    // picture order. A code not yet in the table is the old code's string and the
    // last first pixel. False when the chain loops.
    bool ExpandExactly(uint32_t code, uint32_t nextFree, uint32_t oldCode, uint8_t& firstPixel, int64_t& n) {
        Tables& t = *tables_;
        written_ = std::max(written_, nextFree);
        const uint32_t clear = 1u << codeSize_;
        int count = 0;
        uint32_t current = code;
        if (code >= nextFree) {
            current = oldCode;
            t.stack[count++] = firstPixel;
        }
        while (current >= clear) {
            if (count > kMaxChainEntries) return false;
            t.stack[count++] = SuffixOf(current);
            current = PrefixOf(current);
        }
        firstPixel = static_cast<uint8_t>(current & pixelMask_);
        t.stack[count++] = firstPixel;
        for (int i = 0; i < count; ++i) t.scratch[i] = t.stack[count - 1 - i];
        n = count;
        return true;
    }

    // The string of a settled code (plus the extra pixel of a code not yet in the
    // table) into the scratch buffer.
    void WriteSettled(uint32_t base, uint32_t length, bool withExtra, uint8_t extra) {
        Tables& t = *tables_;
        std::memcpy(t.scratch, t.location[base], length);
        if (withExtra) t.scratch[length] = extra;
    }

    // The decode loop. State lives in locals for its whole run (a store into the
    // output may alias any member, which would reload them after every pixel) and
    // goes back into members once, however the loop ends.
    template <bool kReport>
    Stop Decode() {
        Tables* const t = tables_;
        const uint8_t* const data = data_.bytes.data();
        const int64_t bitCount = data_.bitCount;
        uint8_t* const out = out_;
        uint8_t* const outEnd = out + total_;
        // Strings that end before here are written in whole steps and never finish
        // the picture, so only the careful branch needs to look for its end.
        uint8_t* const roomyEnd = out + std::max<int64_t>(0, std::min(total_ - 1, capacity_ - kCopyStep));
        const uint32_t clear = 1u << codeSize_;
        const uint32_t end = clear + 1;

        int64_t bitPos = 0;
        int codeWidth = codeSize_ + 1;
        uint32_t readMask = (1u << codeWidth) - 1;
        uint32_t nextFree = clear + 2;
        uint32_t oldCode = clear;
        uint8_t firstPixel = 0;
        uint8_t* o = out;       // where the next string goes
        // The next code starts a string without adding an entry (at the start and
        // after a Clear); a damaged code size allows no other code after it.
        bool startOfStrings = true;
        // Where strings must end to take the fast branch; out while every code
        // must take the careful one.
        uint8_t* fastEnd = out;
        // A code above the next free entry was met; told, not acted on.
        bool beyondTable = false;
        // Every way out of the loop goes through here; nothing refers to the
        // locals meanwhile, so they can stay in registers.
        auto storeBack = [&](int64_t lastNeed) {
            decoded_ = o - out;
            beyondTable_ = beyondTable;
            stream_.SetPosition(PositionFor(std::max(bitPos, lastNeed)));
        };
        auto leave = [&](Stop stop) {
            storeBack(0);
            return stop;
        };
        // A progress handler may throw: what was decoded by then is kept.
        auto report = [&](int64_t need) {
            if constexpr (kReport) {
                decoded_ = o - out;
                ReportRunning(need);
            }
        };

        InitTables();
        if (total_ == 0) return leave(Stop::kComplete);
        for (;;) {
            const int64_t need = bitPos + codeWidth;
            if (need > bitCount) [[unlikely]] {
                if (options_.CutShort && options_.Damage == dpTolerate) return leave(Stop::kDamage);
                storeBack(need);
                throw EInvalidGraphicOperation(SReadError);
            }
            const uint32_t code = (Load32(data + (bitPos >> 3)) >> (bitPos & 7)) & readMask;
            bitPos = need;
            // A code not yet in the table is the old code's string and one more pixel.
            const bool notInTable = code >= nextFree;
            if (code > nextFree) [[unlikely]]
                beyondTable = true;
            const uint32_t base = notInTable ? oldCode : code;
            const uint32_t baseLength = t->length[base];
            int64_t n = int64_t{baseLength} + (notInTable ? 1 : 0);
            uint8_t stringFirst = 0;

            if (baseLength != 0 && o + n <= fastEnd) [[likely]] {
                const uint8_t* from = t->location[base];
                stringFirst = *from;
                if (baseLength <= kShortStringPixels)
                    Copy8(o, from);
                else
                    CopyInSteps(o, from, baseLength);
                if (notInTable) o[baseLength] = firstPixel;
            } else {
                // The careful branch: Clear, End, the start of strings, damage, strings
                // that must be expanded exactly, and the last strings of the picture.
                if (code == end) return leave(Stop::kEndCode);
                if (code == clear) {
                    written_ = std::max(written_, nextFree);
                    codeWidth = codeSize_ + 1;
                    readMask = (1u << codeWidth) - 1;
                    nextFree = clear + 2;
                    startOfStrings = true;
                    fastEnd = out;
                    report(need);
                    continue;
                }
                if (startOfStrings) {
                    // A pixel; a string code here has no string yet and stands for
                    // its own low bits.
                    firstPixel = static_cast<uint8_t>(code & pixelMask_);
                    *o = firstPixel;
                    if (code >= clear) {
                        NoStringYet(t, code);
                        beyondTable = true;
                    }
                    oldCode = code;
                    t->location[nextFree] = o++;
                    report(need);
                    if (o == outEnd) return leave(Stop::kComplete);
                    startOfStrings = false;
                    fastEnd = sizeDamaged_ ? out : roomyEnd;
                    continue;
                }
                if (sizeDamaged_) return leave(Stop::kDamage);
                if (baseLength != 0) {
                    stringFirst = *t->location[base];
                    WriteSettled(base, baseLength, notInTable, firstPixel);
                } else {
                    stringFirst = firstPixel;
                    if (!ExpandExactly(code, nextFree, oldCode, stringFirst, n)) {
                        storeBack(0);
                        if (options_.Damage == dpReject) throw EInvalidGraphicOperation(SEncodedDataCorrupt);
                        return Stop::kDamage;
                    }
                }
                std::memcpy(o, t->scratch, static_cast<size_t>(std::min<int64_t>(n, outEnd - o)));
                if (n >= outEnd - o) {
                    o = outEnd;
                    report(need);
                    return leave(Stop::kComplete);
                }
            }

            if (notInTable) NoStringYet(t, code);
            // The new entry is the previous output and this output's first pixel; it
            // is settled when its prefix is. A full table keeps taking entries into a
            // spare slot past its end, which no code reaches.
            const uint32_t k = nextFree;
            t->prefix[k] = static_cast<uint16_t>(oldCode);
            t->suffix[k] = stringFirst;
            const uint32_t oldLength = t->length[oldCode];
            t->length[k] = static_cast<uint16_t>(oldLength != 0 ? oldLength + 1 : 0);
            nextFree += nextFree < kLzwTableSize ? 1 : 0;
            if (nextFree > readMask) [[unlikely]] {
                if (codeWidth < kMaxLzwCodeWidth) {
                    ++codeWidth;
                    readMask = readMask * 2 + 1;
                }
            }
            firstPixel = stringFirst;
            oldCode = code;
            // The next entry is this string and one more pixel: it lies here.
            t->location[nextFree] = o;
            o += n;
            report(need);
        }
    }

    // The decoded pixels to their places in the raster; bytes a whole-step copy
    // wrote past them go back to zero.
    void Finish() {
        const int64_t decoded = std::min(decoded_, total_);
        const int width = raster_.Width;
        if (total_ == 0) return;
        if (inPlace_) {
            const int64_t dirty = std::min(decoded + kCopyStep, capacity_);
            std::memset(out_ + decoded, 0, static_cast<size_t>(dirty - decoded));
            if (raster_.Stride == width) return;
            // Rows move to their padded places from the last one up, so no row is
            // overwritten before it has moved; padding that held pixels is cleared.
            for (int64_t y = raster_.Height - 1; y >= 0; --y) {
                const int64_t from = y * width;
                const int64_t to = y * raster_.Stride;
                if (from >= dirty) continue;  // nothing was written there or at its place
                if (y > 0) MoveRowUp(out_ + to, out_ + from, width);
                // At most 3 bytes: rows are padded to 4.
                if (y < raster_.Height - 1)
                    for (int64_t x = width; x < raster_.Stride; ++x) out_[to + x] = 0;
            }
            return;
        }
        int row = 0;
        int pass = 0;
        for (int64_t first = 0; first < decoded && row < raster_.Height; first += width) {
            const int64_t count = std::min<int64_t>(width, decoded - first);
            uint8_t* target = raster_.Pixels + raster_.Stride * row;
            PackRowPixels(target, out_ + first, count, raster_.BitsPerPixel);
            row = options_.Interlaced ? NextInterlacedRow(row, raster_.Height, pass) : row + 1;
        }
    }

    TStream& stream_;
    TLzwRaster raster_;
    const TLzwDecodeOptions& options_;
    int64_t total_ = 0;
    uint32_t pixelMask_ = 0;
    int codeSize_ = 0;
    bool sizeDamaged_ = false;
    // Entries below this were written in this decode (before a Clear or after).
    uint32_t written_ = 0;

    std::unique_ptr<Workspace> work_ = TakeWorkspace();
    Tables* const tables_ = &work_->tables;
    CodeData& data_ = work_->data;
    size_t blockCursor_ = 0;

    bool inPlace_ = false;
    uint8_t* out_ = nullptr;
    int64_t capacity_ = 0;
    TZeroedMemory scratch_;
    int64_t decoded_ = 0;
    bool beyondTable_ = false;
};

}  // namespace

TLzwDecodeResult DecodeLZW(TStream& codeStream, const TLzwRaster& raster, const TLzwDecodeOptions& options) {
    const TCodecProgressEvent& progress = options.Progress;
    if (progress) progress(TProgressStage::psStarting, 0, "");
    TLzwDecodeResult result;
    try {
        LzwDecoder decoder(codeStream, raster, options);
        result = decoder.Run();
    } catch (const std::exception& error) {
        if (progress) progress(TProgressStage::psEnding, 0, error.what());
        throw;
    }
    if (progress) progress(TProgressStage::psEnding, 100, "");
    return result;
}

}  // namespace zelk
