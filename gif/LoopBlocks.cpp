#include "gif/LoopBlocks.h"

#include <cstring>
#include <utility>

#include "gif/CodecInternal.h"

namespace zelk {

namespace {

constexpr size_t kScreenDescriptorEnd = 13;  // signature, version, logical screen
constexpr size_t kImageDescriptorSize = 10;  // introducer included
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr const char* kLoopIdentifiers[] = {"NETSCAPE2.0", "ANIMEXTS1.0"};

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

// An application block (from its introducer) that says how often to play: the
// identifier of a known looping block, then a sub-block of id 1 and a count.
bool IsLoopBlock(const uint8_t* block, size_t length) {
    constexpr size_t kIdentifierSize = 11;
    if (length < 3 + kIdentifierSize + 4 || block[1] != kApplicationLabel || block[2] != kIdentifierSize) return false;
    const uint8_t* identifier = block + 3;
    bool known = false;
    for (const char* id : kLoopIdentifiers) known = known || std::memcmp(identifier, id, kIdentifierSize) == 0;
    const uint8_t* data = identifier + kIdentifierSize;
    return known && data[0] >= 3 && data[1] == 1;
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
        if (introducer == kExtensionIntroducer && position + 2 <= size) {
            end = AfterSubBlocks(bytes, size, position + 2);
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
