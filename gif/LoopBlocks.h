// A file that says more than once how often it plays: readers differ in which of
// its loop blocks they believe, and each block costs 19 bytes. Rewritten with one
// block, the one this reader takes (the last), in front of every frame; the
// frames and every other block stay byte for byte as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelk {

// The bytes with one loop block where the file has several; nothing when it has at
// most one, or when its blocks cannot be walked whole to the trailer.
std::optional<std::vector<uint8_t>> WithOneLoopBlock(const uint8_t* bytes, size_t size);

}  // namespace zelk
