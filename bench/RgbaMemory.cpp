// Memory of iterating the composed frames of a long animation: a file of 100
// frames of 1000 x 1000 pixels, each frame decoded to RGBA in turn, in a child
// process of its own per decoder. Reported: the peak resident memory while
// iterating, beyond what the child held once it had read the file's bytes; for
// the library, Wuffs (an RGBA canvas, a canvas kept for disposal 3 and its work
// buffer) and giflib (which slurps every frame first).
#include <gif_lib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zelk/gif.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/GiflibReference.h"
#if defined(ZELK_WITH_WUFFS)
#include "DecodeBenchWuffs.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSide = 1000, kFrames = 100;

// Bands that move from frame to frame, over a 16-colour palette: every frame
// covers the screen and is coded whole, yet the file stays small.
Bytes LongAnimation() {
    Bytes file;
    zelk::gif::Encoder encoder([&](std::span<const std::uint8_t> b) { file.insert(file.end(), b.begin(), b.end()); },
                               kSide, kSide);
    Bytes palette;
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), 128});
    Bytes indices(static_cast<size_t>(kSide) * kSide);
    for (int f = 0; f < kFrames; ++f) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) indices[static_cast<size_t>(y) * kSide + x] = std::uint8_t(((x + y + 8 * f) / 64) % 16);
        encoder.add_indexed(indices, palette, 40);
    }
    encoder.finish();
    return file;
}

// A field of /proc/self/status in kilobytes: VmRSS (resident now) or VmHWM (the
// peak since the process started or the peak was reset).
long StatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// In the child: reads the file, resets the peak, then iterates; prints the peak
// beyond what was resident before the first frame.
int Iterate(const std::string& decoder, const char* path) {
    Bytes file(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKilobytes("VmRSS");
    long frames = 0;
    if (decoder == "ours") {
        auto d = zelk::gif::Decoder::open(file);
        while (auto frame = d.next()) frames += frame->rgba[3] == 255;
    } else if (decoder == "giflib") {
        zelk::reference::MemoryReader reader{&file};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, zelk::reference::ReadFromMemory, &error);
        if (gif != nullptr && DGifSlurp(gif) == GIF_OK) frames = gif->ImageCount;
        DGifCloseFile(gif, &error);
    }
#if defined(ZELK_WITH_WUFFS)
    else if (decoder == "wuffs") {
        WuffsGifDecoder* d = WuffsGifNew();
        frames = WuffsGifComposeAll(d, file.data(), file.size()) / (int64_t{kSide} * kSide);
        WuffsGifFree(d);
    }
#endif
    std::printf("%-7s %ld frames, peak %.1f MB beyond the file's %zu bytes\n", decoder.c_str(), frames,
                (StatusKilobytes("VmHWM") - before) / 1024.0, file.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Iterate(argv[2], argv[3]);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / ("zelk-long-" + std::to_string(getpid()) + ".gif");
    {
        const Bytes file = LongAnimation();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::printf("Iterating %d frames of %d x %d as RGBA, each decoder in a child process:\n", kFrames, kSide, kSide);
    std::fflush(stdout);
    for (const char* decoder : {"ours", "wuffs", "giflib"}) {
#if !defined(ZELK_WITH_WUFFS)
        if (std::strcmp(decoder, "wuffs") == 0) continue;
#endif
        const pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", argv[0], "--child", decoder, path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    std::filesystem::remove(path);
    return 0;
}
