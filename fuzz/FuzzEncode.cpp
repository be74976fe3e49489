// The fast encoder against the plain one of the tests on arbitrary rasters: the
// bytes must be the same. The first bytes choose the depth, the width and the row
// order; the rest, repeated with a twist each round, gives the pixels, so short
// inputs still make rasters long enough for several table resets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "WriteFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static constexpr int kDepths[] = {1, 4, 8};
    const int bits = kDepths[data[0] % 3];
    const bool interlaced = (data[0] & 0x80) != 0;
    const int width = 1 + (data[1] | (data[2] & 0x07) << 8);  // 1..2048
    const int height = 1 + data[3] % 64;
    const uint8_t* pixels = data + 4;
    const size_t count = size - 4;
    const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);

    zelk::test::Bytes topDown(total);
    for (size_t i = 0; i < total; ++i)
        topDown[i] = static_cast<uint8_t>((pixels[i % count] + i / count) & mask);
    const zelk::test::Raster raster = zelk::test::MakeRaster(width, height, bits, topDown);

    zelk::test::PlainLzwEncoder plain;
    if (zelk::test::Encode(raster, interlaced) != plain.Encode(raster, interlaced)) {
        std::fprintf(stderr, "encoders disagree: %d bits, %dx%d%s\n", bits, width, height, interlaced ? " interlaced" : "");
        std::abort();
    }
    return 0;
}
