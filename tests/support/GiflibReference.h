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

}  // namespace zelk::reference
