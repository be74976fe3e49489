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

}  // namespace zelk::reference
