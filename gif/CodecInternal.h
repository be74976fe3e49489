// Inside the unit only: the pieces of the GIF format that the reader, the decoder
// and the encoder share, kept out of the public header. Nothing outside gif/ may
// include this file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {

// One data sub-block as it lies in memory: the announced length and the bytes
// that are really there (fewer when the data end inside the block).
struct TSubBlock {
    const uint8_t* data = nullptr;
    int64_t length = 0;
    int64_t available = 0;
    bool Cut() const { return available < length; }
    bool IsTerminator() const { return length == 0; }
};

// Walks data sub-blocks in memory: a length byte, then that many bytes. Every
// reader of sub-blocks in the unit goes through this one walk; each decides for
// itself what a terminator or a cut block means.
class TSubBlockCursor {
public:
    TSubBlockCursor(const uint8_t* bytes, int64_t size, int64_t position = 0)
        : bytes_(bytes), size_(size), position_(position) {}

    // The next sub-block, or false when not even its length byte is left.
    bool Next(TSubBlock& block) {
        if (position_ >= size_) return false;
        block.length = bytes_[position_++];
        block.available = std::min(block.length, size_ - position_);
        block.data = bytes_ + position_;
        position_ += block.available;
        return true;
    }

    bool AtEnd() const { return position_ >= size_; }
    int64_t Position() const { return position_; }

private:
    const uint8_t* bytes_;
    int64_t size_;
    int64_t position_;
};

// Whether an application block says how often to play: its identifier (and
// authentication code), compared as far as the block's size byte says, names a
// looping block, and its first data sub-block (dataSize bytes) is a loop count.
// The reader and the loop-block tidy of zgif optimize take the same blocks for it.
bool IsLoopApplication(const uint8_t* identifier, size_t compared, const uint8_t* data, size_t dataSize);

// The minimum code size byte of a code stream, checked: outside 2..9 it is an
// error, or (tolerating damage) clamped into the range with damaged set.
inline int CheckedCodeSize(uint8_t size, TDamagePolicy policy, bool& damaged) {
    if (size >= kMinLzwCodeSize && size <= kMaxLzwCodeSize) return size;
    if (policy == dpReject) throw EInvalidGraphicOperation(SCodeSizeNotInRange);
    damaged = true;
    return std::clamp<int>(size, kMinLzwCodeSize, kMaxLzwCodeSize);
}

}  // namespace zelk
