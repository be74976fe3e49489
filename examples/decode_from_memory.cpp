// Decodes a GIF that is already in memory (here read from a file first) and
// prints its screen, loop count and, per frame, the part that changed and how
// many pixels are opaque.
#include <zelk/gif.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_from_memory in.gif\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        auto decoder = zelk::gif::Decoder::open(bytes);
        const zelk::gif::Info& info = decoder.info();
        std::printf("screen %dx%d, loop count %d\n", info.width, info.height, info.loop_count);
        while (auto frame = decoder.next()) {
            long opaque = 0;
            for (std::size_t i = 3; i < frame->rgba.size(); i += 4) opaque += frame->rgba[i] == 255;
            std::printf("frame %d: %d ms, changed %dx%d at %d,%d, %ld opaque pixels\n", frame->index,
                        frame->delay_ms, frame->changed.width, frame->changed.height, frame->changed.x,
                        frame->changed.y, opaque);
        }
    } catch (const zelk::gif::Error& e) {
        std::fprintf(stderr, "decode_from_memory: %s (byte %llu)\n", e.what(),
                     static_cast<unsigned long long>(e.offset()));
        return 1;
    }
    return 0;
}
