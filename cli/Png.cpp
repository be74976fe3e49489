#include "cli/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <vector>

#include "platform/base/Classes.h"
#include "platform/base/Errors.h"

namespace zelk::cli {

namespace {

struct PngReadSource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
    if (source->size - source->position < length) png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
    static_cast<TMemoryStream*>(png_get_io_ptr(png))->WriteBuffer(data, static_cast<int64_t>(length));
}

void FlushNothing(png_structp) {}

// libpng reports errors by longjmp; the message is kept for the exception.
struct PngError {
    char message[256] = "not a valid PNG file";
};

void OnError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Moves the alpha bytes of B, G, R, A rows out into a mask of fully transparent
// pixels and leaves the fourth byte 0, as the platform's 32-bit bitmaps keep it.
void TakeTransparency(TBitmap& bitmap, std::vector<uint8_t>& transparent) {
    const int width = bitmap.Width(), height = bitmap.Height();
    transparent.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        uint8_t* mask = &transparent[static_cast<size_t>(y) * static_cast<size_t>(width)];
        for (int x = 0; x < width; ++x) {
            mask[x] = row[4 * x + 3] == 0 ? 1 : 0;
            row[4 * x + 3] = 0;
        }
    }
}

}  // namespace

std::unique_ptr<TBitmap> ReadPng(const std::string& fileName, std::vector<uint8_t>* transparent) {
    if (transparent != nullptr) transparent->clear();
    TMemoryStream file;
    file.LoadFromFile(fileName);
    PngError error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) throw EOutOfMemory("Out of memory");

    auto bitmap = std::make_unique<TBitmap>();
    std::vector<png_bytep> rows;
    PngReadSource source{file.Memory(), static_cast<size_t>(file.Size()), 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw EInvalidGraphic(Format("Invalid PNG image: %s", error.message));
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Every PNG becomes 8-bit B, G, R, X; X carries the alpha while the mask is
    // wanted and the picture has one.
    const png_byte colorType = png_get_color_type(png, info);
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool keepAlpha = transparent != nullptr && hasAlpha;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!keepAlpha) png_set_strip_alpha(png);
    png_set_bgr(png);
    if (!keepAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    bitmap->SetPixelFormat(TPixelFormat::pf32bit);
    bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = bitmap->ScanLine(static_cast<int>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (keepAlpha) TakeTransparency(*bitmap, *transparent);
    return bitmap;
}

void WritePng(const std::string& fileName, TBitmap& bitmap, const std::vector<uint8_t>* transparent) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const size_t channels = transparent != nullptr ? 4 : 3;
    TSurface* surface = bitmap.Surface();
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = static_cast<uint32_t>(surface->Pixel(x, y));
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            uint8_t* p = &pixels[i * channels];
            p[0] = GetRValue(c);
            p[1] = GetGValue(c);
            p[2] = GetBValue(c);
            if (transparent != nullptr) p[3] = (*transparent)[i] != 0 ? 0 : 255;
        }

    TMemoryStream out;
    PngError error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) throw EOutOfMemory("Out of memory");
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw EWriteError(Format("Cannot write PNG image: %s", error.message));
    }
    png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 transparent != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = &pixels[static_cast<size_t>(y) * static_cast<size_t>(width) * channels];
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    out.SaveToFile(fileName);
}

}  // namespace zelk::cli
