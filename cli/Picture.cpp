/*
 * Opens a picture file, tells PNG from BMP by its first bytes and hands it to the matching reader.
 * Both public functions start with OpenPicture; a PNG is then read again by its name, while a BMP
 * is loaded from the stream already open. One yields a bitmap, the other a plain array of colours.
 */
#include "cli/Picture.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/Png.h"
#include "platform/base/Classes.h"
#include "platform/base/Errors.h"

namespace zelk::cli {

namespace {

// The picture file opened, and whether it is a PNG file (a BMP otherwise).
std::unique_ptr<TFileStream> OpenPicture(const std::string& fileName, bool& png) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::error_code error;
    // A directory can be opened for reading on POSIX systems, so it is refused here with the
    // system's own text. A missing file is not a directory and fails at the open below.
    if (std::filesystem::is_directory(fileName, error)) throw Exception(std::strerror(EISDIR));
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, fmOpenRead);
    } catch (const EFOpenError&) {
        throw Exception(std::strerror(errno));
    }
    uint8_t signature[8] = {};
    const int64_t read = file->Read(signature, 8);
    if (read == 0) throw Exception("empty file, not a picture");
    // A file shorter than the signature is taken for a BMP, and the BMP loader judges it.
    png = read == 8 && std::memcmp(signature, kPngSignature, 8) == 0;
    // Back to the start, since the BMP loader needs the bytes just read.
    file->SetPosition(0);
    return file;
}

}  // namespace

std::unique_ptr<TBitmap> ReadPicture(const std::string& fileName, std::vector<uint8_t>* transparent) {
    // Cleared first, so a BMP leaves no mask from an earlier picture.
    if (transparent != nullptr) transparent->clear();
    bool png = false;
    std::unique_ptr<TFileStream> file = OpenPicture(fileName, png);
    if (png) return ReadPng(fileName, transparent);
    // A BMP is read from the file directly into the bitmap's pixels.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromStream(*file);
    return bitmap;
}

void ReadPictureColours(const std::string& fileName, bool keepTransparency, uint32_t transparentPixel,
                        TColourPicture& picture) {
    bool png = false;
    std::unique_ptr<TFileStream> file = OpenPicture(fileName, png);
    if (png) return ReadPngColours(fileName, keepTransparency, transparentPixel, picture);
    TBitmap bitmap;
    bitmap.LoadFromStream(*file);
    // Palette and 16-bit pictures are converted, so that below a pixel is always 3 or 4 whole
    // bytes.
    if (bitmap.BitCount() != 24 && bitmap.BitCount() != 32) bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    picture.Width = bitmap.Width();
    picture.Height = bitmap.Height();
    picture.Pixels.resize(static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height));
    const int bytesPerPixel = bitmap.BitCount() / 8;
    for (int y = 0; y < picture.Height; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        uint32_t* out = &picture.Pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.Width)];
        // Rows hold blue, green, red; the colour has red in its low byte. Bytes 30 20 10 (hex)
        // become 0x302010, and a fourth byte is skipped.
        for (int x = 0; x < picture.Width; ++x, row += bytesPerPixel)
            out[x] = uint32_t{row[2]} | uint32_t{row[1]} << 8 | uint32_t{row[0]} << 16;
    }
}

}  // namespace zelk::cli
