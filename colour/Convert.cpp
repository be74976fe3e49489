// ConvertBitmapFormat: the single entry of unit ZelkGraph. An 8-bit conversion
// reads the bitmap as 24-bit rows and reduces them in place, so it takes exactly
// two working blocks: the 24-bit image and the headers of the result.
#include <array>
#include <cstdlib>

#include "colour/DibImage.h"
#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"
#include "drawing/VCLUtils.h"

namespace zelk {

TColorReduction DefaultColorReduction = TColorReduction::rdPopularity;

int64_t ScanLineBytes(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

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

// Builds the palette, maps the rows in place and says which colour count the
// result records in biClrImportant.
uint32_t ReduceColours(TColorReduction method, const TBitmapInfoHeader& header, uint8_t* pixels, TColorTable& colours) {
    switch (method) {
        case TColorReduction::rdPopularity:
            PopularityReduce(header, colours.data(), pixels, kAllBits, kAllBits, kAllBits,
                             FormatColorCount(TPixelFormat::pf8bit), pixels);
            return kNoColourCountRecorded;
        case TColorReduction::rdMedianCut: {
            int colorCount = kMedianCutColours;
            MedianCut(header, pixels, pixels, colours.data(), colorCount);
            return static_cast<uint32_t>(colorCount);
        }
        case TColorReduction::rdTruncate784:
            MakePalette784(colours.data());
            Reduce784(header, pixels, pixels);
            return kTruncate784Colours;
        case TColorReduction::rdTruncate666:
            MakePalette666(colours.data());
            Reduce666(header, pixels, pixels);
            return kTruncate666Colours;
        case TColorReduction::rdTriple:
            MakeTriplePalette(colours.data());
            ReduceTriple(header, pixels, pixels);
            return kNoColourCountRecorded;
        case TColorReduction::rdGray:
            MakeGrayRamp(colours.data());
            ReduceGray(header, pixels, pixels);
            return kNoColourCountRecorded;
    }
    ReportNotImplemented();
}

std::unique_ptr<TMemoryStream> ConvertToLowDepth(HBITMAP handle, HPALETTE palette, TPixelFormat pixelFormat) {
    const TZeroBlock image = CreateBMPImage(handle, palette, pixelFormat);
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
    return StreamAtStart(std::move(stream));
}

std::unique_ptr<TMemoryStream> ConvertTo8Bit(HBITMAP handle, HPALETTE palette, TColorReduction method) {
    TZeroBlock source = CreateBMPImage(handle, palette, TPixelFormat::pf24bit);
    const TBitmapInfoHeader sourceHeader = ReadInfoHeader(source.data() + kBmpFileHeaderSize);
    if (sourceHeader.biBitCount != 24) ReportNotImplemented();
    uint8_t* pixels = source.data() + GetLe32(source.data() + kBfOffBitsOffset);

    const TDIBSizes sizes = CalcDIBSizes(handle, TPixelFormat::pf8bit);
    const uint32_t offBits = kBmpFileHeaderSize + sizes.HeaderSize;
    TZeroBlock destination = AllocZeroed(offBits);
    TBitmapInfoHeader header;
    FillInfoHeader(handle, header, TPixelFormat::pf8bit);
    header.biHeight = std::abs(header.biHeight);

    TColorTable colours{};
    header.biClrImportant = ReduceColours(method, sourceHeader, pixels, colours);
    WriteFileHeader(destination.data(), offBits + sizes.ImageSize, offBits);
    WriteInfoHeader(destination.data() + kBmpFileHeaderSize, header);
    WriteColorTable(destination.data() + kBmpFileHeaderSize + kBmpInfoHeaderSize, colours.data(), kPaletteEntries);

    auto stream = std::make_unique<TMemoryStream>();
    stream->SetCapacity(static_cast<int64_t>(destination.size()) + sizes.ImageSize);
    stream->WriteBuffer(destination.data(), static_cast<int64_t>(destination.size()));
    stream->WriteBuffer(pixels, sizes.ImageSize);
    return StreamAtStart(std::move(stream));
}

}  // namespace

std::unique_ptr<TMemoryStream> ConvertBitmapFormat(TBitmap& bitmap, TPixelFormat pixelFormat, TColorReduction method) {
    HBITMAP handle = BitmapHandle(bitmap);
    if (handle == nullptr) RaiseInvalidBitmap();
    // rdGray never takes the shortcut: an 8-bit colour bitmap still turns gray.
    if (bitmap.PixelFormat() == pixelFormat && method != TColorReduction::rdGray) return SavedAsItIs(bitmap);
    switch (pixelFormat) {
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit: return ConvertToLowDepth(handle, bitmap.Palette(), pixelFormat);
        case TPixelFormat::pf8bit: return ConvertTo8Bit(handle, bitmap.Palette(), method);
        default:
            // Includes pf24bit beyond the shortcut: there is no 24-bit conversion.
            ReportNotImplemented();
    }
}

}  // namespace zelk
