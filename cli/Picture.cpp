#include "cli/Picture.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/Png.h"
#include "platform/base/Classes.h"
#include "platform/base/Errors.h"

namespace zelk::cli {

std::unique_ptr<TBitmap> ReadPicture(const std::string& fileName, std::vector<uint8_t>* transparent) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (transparent != nullptr) transparent->clear();
    std::error_code error;
    if (std::filesystem::is_directory(fileName, error)) throw Exception(std::strerror(EISDIR));
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, fmOpenRead);
    } catch (const EFOpenError&) {
        throw Exception(std::strerror(errno));
    }
    uint8_t signature[8] = {};
    const bool png = file->Read(signature, 8) == 8 && std::memcmp(signature, kPngSignature, 8) == 0;
    if (png) return ReadPng(fileName, transparent);
    // A BMP is read from the file directly into the bitmap's pixels.
    file->SetPosition(0);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromStream(*file);
    return bitmap;
}

}  // namespace zelk::cli
