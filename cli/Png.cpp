#include "cli/Png.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/base/Classes.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"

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

// Reads a PNG file: transforms sets libpng's conversions, rowsFor gets the picture's
// size (checked against the limits first) and hands back where each row goes.
void ReadPngInto(const std::string& fileName, const std::function<void(png_structp)>& transforms,
                 const std::function<std::vector<png_bytep>(int width, int height)>& rowsFor) {
    TMemoryStream file;
    file.LoadFromFile(fileName);
    PngError error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) throw EOutOfMemory("Out of memory");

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
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    transforms(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    try {
        // A few kilobytes of PNG can announce gigapixels: the limits a bitmap
        // keeps hold for every picture read, at four bytes a pixel as each
        // reader keeps it, before anything is allocated.
        CheckBitmapSize(static_cast<int>(width), static_cast<int>(height));
        CheckMemoryBudget(int64_t{width} * int64_t{height} * int64_t{sizeof(uint32_t)});
        rows = rowsFor(static_cast<int>(width), static_cast<int>(height));
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// Writes rows of 8-bit samples (RGB or RGBA) as a PNG file, replacing it atomically.
void WritePngRows(const std::string& fileName, int width, int height, int colorType, const uint8_t* pixels,
                  size_t rowBytes) {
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * rowBytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    out.SaveToFile(fileName);
}

// Moves the alpha bytes of B, G, R, A rows out into a mask of fully transparent
// pixels and leaves the fourth byte 0, as the platform's 32-bit bitmaps keep it.
// Answers whether any pixel was fully transparent.
bool TakeTransparency(TBitmap& bitmap, std::vector<uint8_t>& transparent) {
    const int width = bitmap.Width(), height = bitmap.Height();
    transparent.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    bool any = false;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        uint8_t* mask = &transparent[static_cast<size_t>(y) * static_cast<size_t>(width)];
        for (int x = 0; x < width; ++x) {
            mask[x] = row[4 * x + 3] == 0 ? 1 : 0;
            any |= mask[x] != 0;
            row[4 * x + 3] = 0;
        }
    }
    return any;
}

}  // namespace

std::unique_ptr<TBitmap> ReadPng(const std::string& fileName, std::vector<uint8_t>* transparent) {
    auto bitmap = std::make_unique<TBitmap>();
    bool hasAlpha = false;
    // Every PNG becomes 8-bit B, G, R, X; X carries the alpha while the mask is
    // wanted, and the mask is taken out of it afterwards.
    auto transforms = [&](png_structp png) {
        if (transparent == nullptr) png_set_strip_alpha(png);
        png_set_bgr(png);
        png_set_filler(png, transparent != nullptr ? 0xFF : 0, PNG_FILLER_AFTER);
    };
    ReadPngInto(fileName, transforms, [&](int width, int height) {
        bitmap->SetPixelFormat(TPixelFormat::pf32bit);
        bitmap->SetSize(width, height);
        std::vector<png_bytep> rows(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bitmap->ScanLine(y);
        return rows;
    });
    if (transparent != nullptr) {
        transparent->clear();
        hasAlpha = TakeTransparency(*bitmap, *transparent);
        if (!hasAlpha) transparent->clear();
    }
    return bitmap;
}

TRgbaPicture ReadPngRgba(const std::string& fileName) {
    TRgbaPicture picture;
    // Alpha from the file's own channel or its transparent colours; opaque otherwise.
    auto transforms = [](png_structp png) { png_set_filler(png, 0xFF, PNG_FILLER_AFTER); };
    ReadPngInto(fileName, transforms, [&](int width, int height) {
        picture.Width = width;
        picture.Height = height;
        picture.Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        std::vector<png_bytep> rows(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = picture.Row(y);
        return rows;
    });
    return picture;
}

void ReadPngColours(const std::string& fileName, bool keepTransparency, uint32_t transparentPixel,
                    TColourPicture& picture) {
    // With transparency: red, green, blue and alpha, laid out so that each
    // pixel reads as one colour of the platform with alpha in the high byte.
    // Without: red, green and blue at the end of each row, spread to colours
    // afterwards (libpng's filler took twice as long).
    auto transforms = [&](png_structp png) {
        // Each chunk's CRC already guards the data; the zlib stream's own
        // checksum took 3 % of the time of animating muybridge's frames.
#ifdef PNG_IGNORE_ADLER32
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
        if (!keepTransparency) {
            png_set_strip_alpha(png);
            return;
        }
        if constexpr (std::endian::native == std::endian::big) {
            png_set_bgr(png);
            png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
            png_set_swap_alpha(png);
        } else {
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        }
    };
    const size_t rgbOffset = keepTransparency ? 0 : 1;  // in pixels: a row's 3 bytes a pixel end where its 4 do
    ReadPngInto(fileName, transforms, [&](int width, int height) {
        picture.Width = width;
        picture.Height = height;
        picture.Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        std::vector<png_bytep> rows(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            rows[static_cast<size_t>(y)] =
                reinterpret_cast<png_bytep>(picture.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width)) +
                rgbOffset * static_cast<size_t>(width);
        return rows;
    });
    if (keepTransparency) {
        for (uint32_t& pixel : picture.Pixels) pixel = (pixel >> 24) == 0 ? transparentPixel : pixel & 0xFFFFFFu;
        return;
    }
    // Forward in place: pixel x's four bytes end before the three of pixel x + 1.
    // A pixel but the last is read as four bytes, the next one's red masked off.
    const auto width = static_cast<size_t>(picture.Width);
    for (size_t y = 0; y < static_cast<size_t>(picture.Height) && width > 0; ++y) {
        uint32_t* row = picture.Pixels.data() + y * width;
        const uint8_t* rgb = reinterpret_cast<const uint8_t*>(row) + width;
        for (size_t x = 0; x + 1 < width; ++x, rgb += 3) {
            if constexpr (std::endian::native == std::endian::little) {
                uint32_t four;
                std::memcpy(&four, rgb, sizeof four);
                row[x] = four & 0xFFFFFFu;
            } else {
                row[x] = uint32_t{rgb[0]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16;
            }
        }
        row[width - 1] = uint32_t{rgb[0]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16;
    }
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
    WritePngRows(fileName, width, height, transparent != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 pixels.data(), static_cast<size_t>(width) * channels);
}

void WritePngRgba(const std::string& fileName, const TRgbaPicture& picture) {
    WritePngRows(fileName, picture.Width, picture.Height, PNG_COLOR_TYPE_RGB_ALPHA, picture.Pixels.data(),
                 static_cast<size_t>(picture.Width) * 4);
}

}  // namespace zelk::cli
