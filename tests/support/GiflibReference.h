// What the tests and benchmarks that compare with giflib share: the corpus files
// and giflib reading GIF data from memory.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelk::reference {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every GIF below the corpus folder, in name order.
inline std::vector<fs::path> CorpusGifs() {
    std::vector<fs::path> files;
    const fs::path root(ZELK_CORPUS_DIR);
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".gif") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A corpus file found by its name, wherever it lies below the corpus folder.
inline fs::path FindCorpusFile(const std::string& name) {
    const fs::path root(ZELK_CORPUS_DIR);
    if (!fs::is_directory(root)) return {};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
    return {};
}

inline Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// giflib's input function over bytes in memory.
struct MemoryReader {
    const Bytes* data;
    size_t position = 0;
};

inline int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(count), reader->data->size() - reader->position);
    std::memcpy(buffer, reader->data->data() + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

// A frame's colour indices in its own extent, top row first.
struct FramePixels {
    int width = 0;
    int height = 0;
    Bytes indices;
    bool operator==(const FramePixels&) const = default;
};

struct GiflibDecode {
    bool accepted = false;
    std::vector<FramePixels> frames;
};

// Every frame's indices as giflib decodes the file; nothing when it rejects it.
inline GiflibDecode DecodeWithGiflib(const Bytes& file) {
    GiflibDecode result;
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr) return result;
    result.accepted = DGifSlurp(gif) == GIF_OK;
    if (result.accepted) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            FramePixels frame{image.ImageDesc.Width, image.ImageDesc.Height, {}};
            const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
            if (image.RasterBits != nullptr) frame.indices.assign(image.RasterBits, image.RasterBits + count);
            result.frames.push_back(std::move(frame));
        }
    }
    DGifCloseFile(gif, &error);
    return result;
}

// ---- a plain compositor over giflib's indices ------------------------------------

// A composed picture of the logical screen: R, G, B, A per pixel, top row first.
// Alpha is 0 where no frame has drawn an opaque pixel, 255 where one has, and
// kUnknownAlpha where a frame drew an index its colour table does not hold (or
// it had no table): decoders differ there, and comparisons skip such pixels.
inline constexpr uint8_t kUnknownAlpha = 1;

struct ComposedPictures {
    bool accepted = false;
    int width = 0;
    int height = 0;
    std::vector<Bytes> frames;
};

// Every frame composed by the disposal codes as the format describes them: the
// screen starts transparent; a frame draws its pixels but its transparent index;
// after it, disposal 2 clears its rectangle to transparent, disposal 3 puts back
// what was under it, any other code leaves it. Frames are clipped to the screen.
inline ComposedPictures ComposeWithGiflib(const Bytes& file) {
    ComposedPictures result;
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr) return result;
    result.accepted = DGifSlurp(gif) == GIF_OK;
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    const size_t screenBytes = static_cast<size_t>(result.width) * static_cast<size_t>(result.height) * 4;
    Bytes screen(screenBytes, 0), saved;
    for (int i = 0; result.accepted && i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &control);
        const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        const int left = image.ImageDesc.Left, top = image.ImageDesc.Top;
        const int width = image.ImageDesc.Width, height = image.ImageDesc.Height;
        const int right = std::min(left + width, result.width), bottom = std::min(top + height, result.height);
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved = screen;
        for (int y = top; y < bottom && image.RasterBits != nullptr; ++y)
            for (int x = left; x < right; ++x) {
                const int index = image.RasterBits[static_cast<size_t>(y - top) * width + (x - left)];
                if (index == control.TransparentColor) continue;
                uint8_t* p = &screen[(static_cast<size_t>(y) * result.width + x) * 4];
                if (map == nullptr || index >= map->ColorCount) {
                    p[3] = kUnknownAlpha;
                    continue;
                }
                const GifColorType& c = map->Colors[index];
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
            }
        result.frames.push_back(screen);
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
            screen = saved;
        } else if (control.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = top; y < bottom; ++y)
                for (int x = std::max(left, 0); x < right; ++x)
                    std::memset(&screen[(static_cast<size_t>(y) * result.width + x) * 4], 0, 4);
        }
    }
    DGifCloseFile(gif, &error);
    return result;
}

}  // namespace zelk::reference
