// One row of 8-bit palette indices drawn onto 32-bit pixels through a table of
// 256 pixel values, the pixels of one index (the transparent one) leaving what is
// under them. Both the composer's picture and the library's RGBA screen are drawn
// with it; the table says which byte order the pixels have.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelk {

namespace indexed_row_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether one of the eight bytes of v is zero.
inline bool HasZeroByte(std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }

}  // namespace indexed_row_detail

// n indices from in to out through table; where an index is key the pixel under
// it stays. A key above 255 matches no index. Frames of animations are mostly
// either transparent where nothing changed or opaque where everything did: eight
// indices are looked at together, skipped when all are the key and drawn without
// reading what is under them when none is.
inline void DrawIndexedRow(std::uint32_t* __restrict out, const std::uint8_t* __restrict in, int n,
                           const std::uint32_t* __restrict table, std::uint32_t key) {
    using namespace indexed_row_detail;
    int x = 0;
    if (key > 0xFF) {
        for (; x < n; ++x) out[x] = table[in[x]];
        return;
    }
    const std::uint64_t eightKeys = kOnes * key;
    for (; x + 8 <= n; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, in + x, 8);
        const std::uint64_t differences = eight ^ eightKeys;
        if (differences == 0) continue;
        if (!HasZeroByte(differences)) {
            for (int k = x; k < x + 8; ++k) out[k] = table[in[k]];
            continue;
        }
        // A select, not a branch: the key is scattered through these eight.
        for (int k = x; k < x + 8; ++k) out[k] = in[k] == key ? out[k] : table[in[k]];
    }
    for (; x < n; ++x) out[x] = in[x] == key ? out[x] : table[in[x]];
}

}  // namespace zelk
