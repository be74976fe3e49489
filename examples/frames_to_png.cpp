// Writes every frame of a GIF as a PNG file with its delay in the name:
//   frames_to_png in.gif out-folder   ->   out-folder/frame-000-100ms.png, ...
#include <png.h>
#include <zelk/gif.h>

#include <cstdio>
#include <filesystem>
#include <string>

static bool write_png(const std::filesystem::path& path, const zelk::gif::Frame& frame) {
    // Zeroed first because libpng's simplified API needs the opaque pointer null before a write.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGBA;
    // Row stride 0 means tightly packed rows, width * 4 bytes each for RGBA; the last null is the
    // colour map, which this format does not use.
    return png_image_write_to_file(&image, path.c_str(), 0, frame.rgba.data(), 0, nullptr) != 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: frames_to_png in.gif out-folder\n");
        return 2;
    }
    try {
        // An existing folder is no error, so a second run overwrites files of the same name.
        std::filesystem::create_directories(argv[2]);
        auto decoder = zelk::gif::Decoder::open_file(argv[1]);
        while (auto frame = decoder.next()) {
            char name[64];
            // Index 7 with 40 ms gives frame-007-40ms.png; from index 1000 the number grows to
            // four digits and names no longer sort in frame order.
            std::snprintf(name, sizeof name, "frame-%03d-%dms.png", frame->index, frame->delay_ms);
            if (!write_png(std::filesystem::path(argv[2]) / name, *frame)) {
                std::fprintf(stderr, "frames_to_png: cannot write %s\n", name);
                return 1;
            }
            std::printf("%s\n", name);
        }
    } catch (const zelk::gif::Error& e) {
        std::fprintf(stderr, "frames_to_png: %s: %s (byte %llu)\n", argv[1], e.what(),
                     static_cast<unsigned long long>(e.offset()));
        return 1;
    }
    return 0;
}
