// Makes an animated GIF from RGBA frames: a colour wheel that turns, with a
// transparent hole in the middle through which the page shows.
//   make_animation out.gif
#include <zelk/gif.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_animation out.gif\n");
        return 2;
    }
    const int size = 64, frames = 8;
    const double pi = 3.14159265358979;
    try {
        zelk::gif::Encoder encoder(argv[1], size, size, {.loop_count = 0});
        std::vector<std::uint8_t> rgba(size * size * 4);
        for (int f = 0; f < frames; ++f) {
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const double dx = x - size / 2.0 + 0.5, dy = y - size / 2.0 + 0.5;
                    const double angle = std::atan2(dy, dx) + 2 * pi * f / frames;
                    std::uint8_t* p = &rgba[(y * size + x) * 4];
                    p[0] = static_cast<std::uint8_t>(127.5 + 127.5 * std::cos(angle));
                    p[1] = static_cast<std::uint8_t>(127.5 + 127.5 * std::cos(angle - 2 * pi / 3));
                    p[2] = static_cast<std::uint8_t>(127.5 + 127.5 * std::cos(angle + 2 * pi / 3));
                    p[3] = std::hypot(dx, dy) < size / 6.0 ? 0 : 255;  // the hole
                }
            encoder.add_rgba(rgba, 80);
        }
        encoder.finish();
    } catch (const zelk::gif::Error& e) {
        std::fprintf(stderr, "make_animation: %s\n", e.what());
        return 1;
    }
    return 0;
}
