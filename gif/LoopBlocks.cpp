#include "gif/LoopBlocks.h"

#include <algorithm>
#include <utility>

#include "gif/CodecInternal.h"

namespace zelk {

namespace {

constexpr size_t kScreenDescriptorEnd = 13;  // signature, version, logical screen
constexpr size_t kImageDescriptorSize = 10;  // introducer included
constexpr uint8_t kGraphicControlLabel = kExtensionLabels[ekGraphicControl];
constexpr uint8_t kPlainTextLabel = kExtensionLabels[ekPlainText];
constexpr uint8_t kApplicationLabel = kExtensionLabels[ekApplication];

size_t ColorTableSize(uint8_t packed) {
    return (packed & kColorTableFlag) != 0 ? 3u << ((packed & kTableSizeMask) + 1) : 0;
}

// The position after the sub-blocks that start at position and their
// terminator, or nothing when the data end first.
std::optional<size_t> AfterSubBlocks(const uint8_t* bytes, size_t size, size_t position) {
    TSubBlockCursor cursor(bytes, static_cast<int64_t>(size), static_cast<int64_t>(position));
    TSubBlock block;
    while (cursor.Next(block)) {
        if (block.Cut()) return std::nullopt;
        if (block.IsTerminator()) return static_cast<size_t>(cursor.Position());
    }
    return std::nullopt;
}

// The reader takes the fixed part of a graphic control, plain text or
// application block at its nominal size whatever the block-size byte says; only
// where the two agree (and a graphic control's terminator is where its fixed
// part ends) does this walk see the blocks the reader sees.
bool SizeAsTheReaderTakesIt(uint8_t label, uint8_t size) {
    switch (label) {
        case kGraphicControlLabel: return size == kGraphicControlHeaderSize - 2;
        case kPlainTextLabel: return size == kPlainTextHeaderSize - 1;
        case kApplicationLabel: return size == kApplicationHeaderSize - 1;
        default: return true;
    }
}

// An application block (from its introducer, length bytes to its terminator's
// end) that the reader takes for the loop count.
bool IsLoopBlock(const uint8_t* block, size_t length) {
    constexpr size_t kDataStart = 2 + kApplicationHeaderSize;  // introducer, label, fixed part
    if (block[1] != kApplicationLabel || length < kDataStart + 2) return false;
    const uint8_t* data = block + kDataStart;
    const size_t dataSize = std::min<size_t>(data[0], length - kDataStart - 1);
    return IsLoopApplication(block + 3, block[2], data + 1, dataSize);
}

}  // namespace

std::optional<std::vector<uint8_t>> WithOneLoopBlock(const uint8_t* bytes, size_t size) {
    if (size < kScreenDescriptorEnd) return std::nullopt;
    const size_t framesStart = kScreenDescriptorEnd + ColorTableSize(bytes[10]);
    std::vector<std::pair<size_t, size_t>> loops;  // [start, end) of each loop block
    size_t position = framesStart;
    for (;;) {
        if (position >= size) return std::nullopt;
        const uint8_t introducer = bytes[position];
        if (introducer == kTrailer) break;
        std::optional<size_t> end;
        if (introducer == kExtensionIntroducer && position + 3 <= size) {
            if (!SizeAsTheReaderTakesIt(bytes[position + 1], bytes[position + 2])) return std::nullopt;
            end = AfterSubBlocks(bytes, size, position + 2);
            // A graphic control ends after its fixed part, terminator or not.
            if (end && bytes[position + 1] == kGraphicControlLabel && *end != position + 2 + kGraphicControlHeaderSize)
                return std::nullopt;
            if (end && IsLoopBlock(bytes + position, *end - position)) loops.emplace_back(position, *end);
        } else if (introducer == kImageIntroducer && position + kImageDescriptorSize < size) {
            // The descriptor, the local table, the code size, then the data.
            const size_t data = position + kImageDescriptorSize + ColorTableSize(bytes[position + 9]) + 1;
            if (data <= size) end = AfterSubBlocks(bytes, size, data);
        }
        if (!end) return std::nullopt;
        position = *end;
    }
    if (loops.size() < 2) return std::nullopt;

    std::vector<uint8_t> out(bytes, bytes + framesStart);
    const auto [keptStart, keptEnd] = loops.back();
    out.insert(out.end(), bytes + keptStart, bytes + keptEnd);
    size_t from = framesStart;
    for (const auto& [start, end] : loops) {
        out.insert(out.end(), bytes + from, bytes + start);
        from = end;
    }
    out.insert(out.end(), bytes + from, bytes + size);
    return out;
}

}  // namespace zelk
