// ConvertBitmapFormat: the single entry of unit ZelkGraph. An 8-bit conversion
// reads the bitmap as 24-bit rows and reduces them in place, so it takes exactly
// two working blocks: the 24-bit image and the headers of the result.
#include <array>
#include <cstdlib>
#include <cstring>

#include "colour/DibImage.h"
#include "colour/Reduction.h"
#include "colour/RefinedPalette.h"
#include "colour/ZelkGraph.h"
#include "platform/base/Errors.h"

namespace zelk {

TColorReduction DefaultColorReduction = TColorReduction::rdPopularity;

TPixelRows BmpRows(const TBitmapInfoHeader& header, const uint8_t* pixels) {
    return TPixelRows{pixels, static_cast<ptrdiff_t>(ScanLineBytes(header.biWidth, header.biBitCount))};
}

int FormatColorCount(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit: return 2;
        case TPixelFormat::pf4bit: return 16;
        case TPixelFormat::pf8bit: return 256;
        default: return 0;
    }
}

namespace {

constexpr uint8_t kAllBits = 0xFF;
constexpr int kMedianCutColours = 256;
constexpr uint32_t kTruncate784Colours = 224;
constexpr uint32_t kTruncate666Colours = 216;
constexpr uint32_t kNoColourCountRecorded = 0;

using TColorTable = std::array<TRGBQuad, kPaletteEntries>;

std::unique_ptr<TMemoryStream> StreamAtStart(std::unique_ptr<TMemoryStream> stream) {
    stream->SetPosition(0);
    return stream;
}

std::unique_ptr<TMemoryStream> SavedAsItIs(TBitmap& bitmap) {
    auto stream = std::make_unique<TMemoryStream>();
    bitmap.SaveToStream(*stream);
    return StreamAtStart(std::move(stream));
}

// Builds the palette, maps the rows and says which colour count the result
// records in biClrImportant.
uint32_t ReduceColours(const TReductionOptions& options, const TBitmapInfoHeader& header, const TPixelRows& source,
                       uint8_t* destination, TColorTable& colours) {
    switch (options.Method) {
        case TColorReduction::rdPopularity:
            PopularityReduce(header, colours.data(), source, kAllBits, kAllBits, kAllBits,
                             FormatColorCount(TPixelFormat::pf8bit), destination);
            return kNoColourCountRecorded;
        case TColorReduction::rdMedianCut: {
            int colorCount = kMedianCutColours;
            MedianCut(header, source, destination, colours.data(), colorCount);
            return static_cast<uint32_t>(colorCount);
        }
        case TColorReduction::rdTruncate784:
            MakePalette784(colours.data());
            Reduce784(header, source, destination);
            return kTruncate784Colours;
        case TColorReduction::rdTruncate666:
            MakePalette666(colours.data());
            Reduce666(header, source, destination);
            return kTruncate666Colours;
        case TColorReduction::rdTriple:
            MakeTriplePalette(colours.data());
            ReduceTriple(header, source, destination);
            return kNoColourCountRecorded;
        case TColorReduction::rdGray:
            MakeGrayRamp(colours.data());
            ReduceGray(header, source, destination);
            return kNoColourCountRecorded;
        case TColorReduction::rdRefined:
            return static_cast<uint32_t>(
                RefinedReduce(header, source, destination, colours.data(), options.Dithering));
    }
    ReportNotImplemented();
}

// The methods leave the bytes that pad a row alone (median cut clears them).
// Reduced in place inside the 24-bit image, a row keeps there what the 24-bit
// image held at those offsets; a row reduced into a block of its own gets the
// same bytes, so the result does not depend on where the rows were read.
void PadAsInPlace(uint8_t* destination, const TBitmapInfoHeader& header, const TPixelRows& source) {
    const size_t width = static_cast<size_t>(header.biWidth);
    const size_t stride8 = ScanLineBytes(header.biWidth, 8);
    const size_t stride24 = ScanLineBytes(header.biWidth, 24);
    for (size_t row = 0; row < static_cast<size_t>(header.biHeight); ++row)
        for (size_t at = row * stride8 + width; at < (row + 1) * stride8; ++at) {
            const size_t column = at % stride24;
            destination[at] = column < 3 * width ? source.Row(static_cast<int>(at / stride24))[column] : 0;
        }
}

std::unique_ptr<TMemoryStream> ConvertToLowDepth(HBITMAP handle, HPALETTE palette, TPixelFormat pixelFormat) {
    const TZeroedMemory image = CreateBMPImage(handle, palette, pixelFormat);
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
    return StreamAtStart(std::move(stream));
}

// The bitmap as the 24-bit rows the methods read, bottom row first. A 24-bit
// bitmap's own rows are read where they lie; any other is first read into a
// 24-bit image of its own, in which the rows are then reduced in place.
struct TTrueColourRows {
    TZeroedMemory Image;  // empty for a 24-bit bitmap
    TBitmapInfoHeader Header;
    TPixelRows Rows;
};

TTrueColourRows TrueColourRows(HBITMAP handle, HPALETTE palette) {
    TTrueColourRows source;
    if (handle->BitCount() == 24) {
        FillInfoHeader(handle, source.Header, TPixelFormat::pf24bit);
        source.Header.biHeight = std::abs(source.Header.biHeight);
        const int height = source.Header.biHeight;
        const ptrdiff_t stride = height > 1 ? handle->Row(0) - handle->Row(1) : 0;
        source.Rows = TPixelRows{handle->Row(height - 1), stride};
        return source;
    }
    source.Image = CreateBMPImage(handle, palette, TPixelFormat::pf24bit);
    source.Header = ReadInfoHeader(source.Image.data() + kBmpFileHeaderSize);
    if (source.Header.biBitCount != 24) ReportNotImplemented();
    source.Rows = BmpRows(source.Header, source.Image.data() + GetLe32(source.Image.data() + kBfOffBitsOffset));
    return source;
}

std::unique_ptr<TMemoryStream> ConvertTo8Bit(HBITMAP handle, HPALETTE palette, const TReductionOptions& options) {
    TTrueColourRows source = TrueColourRows(handle, palette);
    const TDIBSizes sizes = CalcDIBSizes(handle, TPixelFormat::pf8bit);
    const uint32_t offBits = kBmpFileHeaderSize + sizes.HeaderSize;
    TBitmapInfoHeader header;
    FillInfoHeader(handle, header, TPixelFormat::pf8bit);
    header.biHeight = std::abs(header.biHeight);

    // The 8-bit rows go straight into the stream, behind room for the headers.
    auto stream = std::make_unique<TMemoryStream>();
    stream->SetSize(int64_t{offBits} + sizes.ImageSize);
    uint8_t* rows = stream->Memory() + offBits;
    TColorTable colours{};
    if (source.Image.size() == 0) {
        header.biClrImportant = ReduceColours(options, source.Header, source.Rows, rows, colours);
        if (options.Method != TColorReduction::rdMedianCut) PadAsInPlace(rows, source.Header, source.Rows);
    } else {
        uint8_t* pixels = const_cast<uint8_t*>(source.Rows.First);
        header.biClrImportant = ReduceColours(options, source.Header, source.Rows, pixels, colours);
        std::memcpy(rows, pixels, sizes.ImageSize);
    }
    uint8_t* headers = stream->Memory();
    WriteFileHeader(headers, offBits + sizes.ImageSize, offBits);
    WriteInfoHeader(headers + kBmpFileHeaderSize, header);
    WriteColorTable(headers + kBmpFileHeaderSize + kBmpInfoHeaderSize, colours.data(), kPaletteEntries);
    return StreamAtStart(std::move(stream));
}

}  // namespace

std::unique_ptr<TMemoryStream> ConvertBitmapFormat(TBitmap& bitmap, TPixelFormat pixelFormat, TColorReduction method) {
    return ConvertBitmapFormat(bitmap, pixelFormat, TReductionOptions{method, TDithering::None});
}

std::unique_ptr<TMemoryStream> ConvertBitmapFormat(TBitmap& bitmap, TPixelFormat pixelFormat,
                                                   const TReductionOptions& options) {
    const TColorReduction method = options.Method;
    HBITMAP handle = BitmapHandle(bitmap);
    if (handle == nullptr) RaiseInvalidBitmap();
    // rdGray never takes the shortcut: an 8-bit colour bitmap still turns gray.
    if (bitmap.PixelFormat() == pixelFormat && method != TColorReduction::rdGray) return SavedAsItIs(bitmap);
    switch (pixelFormat) {
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit: return ConvertToLowDepth(handle, bitmap.Palette(), pixelFormat);
        case TPixelFormat::pf8bit: return ConvertTo8Bit(handle, bitmap.Palette(), options);
        default:
            // Includes pf24bit beyond the shortcut: there is no 24-bit conversion.
            ReportNotImplemented();
    }
}

}  // namespace zelk
