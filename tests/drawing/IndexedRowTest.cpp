// Rows of indices drawn through a table: every mixture of the transparent index
// within and across the groups of eight the row is looked at in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "drawing/IndexedRow.h"

namespace zelk {
namespace {

std::vector<std::uint32_t> DrawnPlainly(std::vector<std::uint32_t> under, const std::vector<std::uint8_t>& in,
                                        const std::array<std::uint32_t, 256>& table, std::uint32_t key) {
    for (size_t x = 0; x < in.size(); ++x)
        if (in[x] != key) under[x] = table[in[x]];
    return under;
}

TEST(IndexedRow, DrawsEveryPixelButTheKeyWhateverTheMixture) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) table[i] = 0xFF000000u | (i * 0x010203u);
    std::mt19937 random(7);
    // Lengths around the groups of eight; the key now absent, scattered, in runs
    // or everywhere; and a key no index can have.
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 64, 67}) {
        for (int keyShare : {0, 10, 50, 90, 100}) {
            for (std::uint32_t key : {5u, 0u, 255u, 256u}) {
                std::vector<std::uint8_t> in(static_cast<size_t>(n));
                for (auto& index : in) {
                    const bool isKey = static_cast<int>(random() % 100) < keyShare && key <= 0xFF;
                    index = isKey ? static_cast<std::uint8_t>(key) : static_cast<std::uint8_t>(random() % 256);
                }
                // Runs of the key: whole groups skipped beside groups drawn.
                if (keyShare == 50 && key <= 0xFF)
                    for (int x = 0; x < n; ++x)
                        if ((x / 8) % 2 == 0) in[static_cast<size_t>(x)] = static_cast<std::uint8_t>(key);
                std::vector<std::uint32_t> under(static_cast<size_t>(n));
                for (auto& p : under) p = random();
                const std::vector<std::uint32_t> expected = DrawnPlainly(under, in, table, key);
                DrawIndexedRow(under.data(), in.data(), n, table.data(), key);
                EXPECT_EQ(under, expected) << "n " << n << ", key share " << keyShare << " %, key " << key;
            }
        }
    }
}

}  // namespace
}  // namespace zelk
