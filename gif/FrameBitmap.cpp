// Frame bitmaps: a frame's coded data become a BMP file image in memory, which
// loads into the frame's palette bitmap; sizes, palette and drawing follow from it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drawing/KeyedDraw.h"
#include "gif/ZelkGIF.h"
#include "platform/base/BmpFormat.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"

namespace zelk {

namespace {

constexpr uint32_t kBmpHeadersSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;
constexpr uint32_t kRgbQuadSize = 4;
constexpr uint8_t kUnusedPaletteByte = 0x80;

// The BMP depth that holds a frame's indices.
int RasterBitsFor(uint8_t colorBits) {
    if (colorBits == 1) return 1;
    if (colorBits >= 2 && colorBits <= 4) return 4;
    if (colorBits >= 5 && colorBits <= 8) return 8;
    throw EInvalidGraphicOperation(SWrongColorCount);
}

// Resolution, colours used and important stay 0; a positive height stores the
// rows bottom-up.
void WriteBmpHeaders(uint8_t* p, int32_t width, int32_t height, int bits, uint32_t imageSize) {
    BITMAPFILEHEADER file;
    file.bfOffBits = kBmpHeadersSize + kRgbQuadSize * (1u << bits);
    file.bfSize = imageSize + file.bfOffBits;
    BITMAPINFOHEADER info;
    info.biWidth = width;
    info.biHeight = height;
    info.biBitCount = static_cast<uint16_t>(bits);
    info.biSizeImage = imageSize;
    PutFileHeader(p, file);
    PutInfoHeader(p + kBmpFileHeaderSize, info);
}

// The colour table of a frame's bitmap: ColorMapToQuads' first 2^bits entries,
// without the reserved bytes, which a bitmap's table does not keep.
std::vector<TRGBQuad> BitmapColorTable(const TGIFColorMap& map, int bits) {
    const int size = 1 << bits;
    std::vector<TRGBQuad> table(static_cast<size_t>(size),
                                TRGBQuad{kUnusedPaletteByte, kUnusedPaletteByte, kUnusedPaletteByte, 0});
    const int covered = std::min(size, map.Count <= 0 || map.Count >= 256 ? 256 : map.Count);
    for (int i = 0; i < covered; ++i) {
        const uint8_t* e = map.Entries[i];
        table[static_cast<size_t>(i)] = TRGBQuad{e[2], e[1], e[0], 0};
    }
    return table;
}

TLzwDecodeOptions DecodeOptionsFor(const TGIFFrame& frame, uint8_t colorBits) {
    TLzwDecodeOptions options;
    options.Interlaced = frame.IsInterlaced;
    options.ColorBits = colorBits;
    options.Damage = frame.OwnerImage != nullptr ? frame.OwnerImage->DamagePolicy() : CurrentDamagePolicy();
    options.CutShort = frame.IsDamaged && frame.OwnerImage != nullptr && frame.OwnerImage->DecodeCutFrames;
    if (frame.OwnerImage != nullptr) options.Progress = frame.OwnerImage->CodecProgress();
    return options;
}

}  // namespace

void ChooseFrameColors(TGIFItem& item, TFrameColors& colors) {
    if (item.ColorBits != 0) {
        colors.Map = &item.Colors;
        colors.Bits = item.ColorBits;
        return;
    }
    TMemoryStream* code = item.CodeStream.get();
    colors.Fallback = DefaultColorMap(code != nullptr && code->Size() > 0 ? code->Memory()[0] : kMinLzwCodeSize);
    colors.Map = &colors.Fallback;
    colors.Bits = BitsForColorCount(static_cast<uint16_t>(colors.Fallback.Count));
}

TGIFColorMap DefaultColorMap(int codeSize) {
    const int bits = std::clamp(codeSize, 1, 8);
    TGIFColorMap map;
    map.Count = 1 << bits;
    for (int i = 0; i < map.Count; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (map.Count - 1));
        map.Entries[i][0] = map.Entries[i][1] = map.Entries[i][2] = level;
    }
    return map;
}

std::array<TRGBQuad, 256> ColorMapToQuads(const TGIFColorMap& map) {
    std::array<TRGBQuad, 256> quads;
    quads.fill(TRGBQuad{kUnusedPaletteByte, kUnusedPaletteByte, kUnusedPaletteByte, kUnusedPaletteByte});
    const int covered = map.Count <= 0 || map.Count >= 256 ? 256 : map.Count;
    for (int i = 0; i < covered; ++i) {
        const uint8_t* e = map.Entries[i];
        quads[static_cast<size_t>(i)] = TRGBQuad{e[2], e[1], e[0], 0};
    }
    return quads;
}

// ---- frames -------------------------------------------------------------------

namespace {

// What a decode of the frame's coded data met, wherever it ran: kept on the frame.
void RecordDecode(TGIFFrame& frame, const TLzwDecodeResult& result) {
    frame.IsDamaged = frame.IsDamaged || result.Damaged;
    frame.LastDecode = result;
}

}  // namespace

void TGIFFrame::DecodeToBMPStream(TMemoryStream& stream) {
    TFrameColors colors;
    ChooseFrameColors(*Item, colors);
    const int bits = RasterBitsFor(colors.Bits);
    const int32_t width = Item->Extent.X;
    const int32_t height = Item->Extent.Y;
    // A frame may announce 65535 x 65535 pixels in a few bytes: refuse before allocating.
    CheckBitmapSize(width, height);
    const auto imageSize = static_cast<uint32_t>(ScanLineBytes(width, bits) * static_cast<size_t>(std::max(height, 0)));
    const uint32_t colorCount = 1u << bits;
    const uint32_t offBits = kBmpHeadersSize + kRgbQuadSize * colorCount;
    CheckMemoryBudget(static_cast<int64_t>(offBits) + imageSize);

    // The zero-filled raster is the stream's own pixel array: decoded in place, no copy.
    stream.SetSize(0);
    stream.SetSize(static_cast<int64_t>(offBits) + imageSize);
    uint8_t* out = stream.Memory();
    WriteBmpHeaders(out, width, height, bits, imageSize);
    const std::array<TRGBQuad, 256> quads = ColorMapToQuads(*colors.Map);
    std::memcpy(out + kBmpHeadersSize, quads.data(), kRgbQuadSize * colorCount);

    TLzwDecodeResult result;
    LastDecode = result;
    try {
        Item->CodeStream->SetPosition(0);
        result = DecodeLZW(*Item->CodeStream, BottomUpRaster(out + offBits, width, height, bits),
                           DecodeOptionsFor(*this, colors.Bits));
    } catch (...) {
        // Only a raster that decoded completes the image.
        stream.SetSize(offBits);
        throw;
    }
    RecordDecode(*this, result);
    // Coded data at rest are positioned at their start, as the reader leaves them.
    Item->CodeStream->SetPosition(0);
    stream.SetPosition(0);
}

TBitmap* TGIFFrame::FrameBitmap() {
    if (RenderedBitmap && !RenderedBitmap->Empty()) return RenderedBitmap.get();
    ResetBitmap();
    if (!Item->CodeStream) return RenderedBitmap.get();
    try {
        DecodeIntoBitmap(*RenderedBitmap);
    } catch (...) {
        // As after a BMP image that never loaded: the new bitmap stays empty.
        ResetBitmap();
        throw;
    }
    return RenderedBitmap.get();
}

namespace {

// The coded data of a frame read in place by a decode on another thread, without
// the position of the frame's own stream.
class TCodeView : public TStream {
public:
    TCodeView(const uint8_t* bytes, int64_t size) : bytes_(bytes), size_(size) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::clamp<int64_t>(size_ - position_, 0, std::max<int64_t>(count, 0));
        if (n > 0) std::memcpy(buffer, bytes_ + position_, static_cast<size_t>(n));
        position_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
        position_ = std::max<int64_t>(base + offset, 0);
        return position_;
    }
    int64_t Size() override { return size_; }

private:
    const uint8_t* bytes_;
    int64_t size_;
    int64_t position_ = 0;
};

// The indices decoded straight into the bitmap's own pixels (one block of about a
// byte per pixel, no copy), with the table, depth and device form that loading
// DecodeToBMPStream's image would give.
TLzwDecodeResult DecodeIntoPicture(TStream& code, const TPoint& extent, const TFrameColors& colors,
                                   const TLzwDecodeOptions& options, TBitmap& bitmap) {
    const int bits = RasterBitsFor(colors.Bits);
    const int32_t width = extent.X;
    const int32_t height = extent.Y;
    CheckBitmapSize(width, height);
    // A frame without rows or columns is decoded for its damage and errors, but a
    // bitmap (like a BMP image) cannot have that size: it stays empty.
    if (width <= 0 || height <= 0) return DecodeLZW(code, TLzwRaster{}, options);
    bitmap.SetPixelFormat(bits == 1 ? TPixelFormat::pf1bit : bits == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit);
    bitmap.SetSize(width, height);
    bitmap.SetColorTable(BitmapColorTable(*colors.Map, bits));
    const TLzwDecodeResult result =
        DecodeLZW(code, TLzwRaster{bitmap.ScanLine(0), width, height, bitmap.RowBytes(), bits}, options);
    // The device form keeps the indices: about one byte per pixel.
    if (!bitmap.Monochrome()) bitmap.SetHandleType(TBitmapHandleType::bmDDB);
    return result;
}

}  // namespace

void TGIFFrame::DecodeIntoBitmap(TBitmap& bitmap) {
    TFrameColors colors;
    ChooseFrameColors(*Item, colors);
    Item->CodeStream->SetPosition(0);
    const TLzwDecodeResult result =
        DecodeIntoPicture(*Item->CodeStream, Item->Extent, colors, DecodeOptionsFor(*this, colors.Bits), bitmap);
    RecordDecode(*this, result);
    Item->CodeStream->SetPosition(0);
}

bool DecodeJobFor(TGIFFrame& frame, TFrameDecodeJob& job) {
    if (frame.RenderedBitmap && !frame.RenderedBitmap->Empty()) return false;
    TMemoryStream* code = frame.Item->CodeStream.get();
    if (code == nullptr || code->Size() == 0) return false;
    if (frame.OwnerImage != nullptr && frame.OwnerImage->CodecProgress()) return false;
    TFrameColors colors;
    ChooseFrameColors(*frame.Item, colors);
    job.Code = code->Memory();
    job.CodeBytes = code->Size();
    job.Extent = frame.Item->Extent;
    job.Colors = *colors.Map;
    job.Options = DecodeOptionsFor(frame, colors.Bits);
    return true;
}

std::unique_ptr<TBitmap> DecodeFrameJob(const TFrameDecodeJob& job, TLzwDecodeResult& result) {
    TCodeView code(job.Code, job.CodeBytes);
    const TFrameColors colors{TGIFColorMap{}, &job.Colors, job.Options.ColorBits};
    auto bitmap = std::make_unique<TBitmap>();
    result = DecodeIntoPicture(code, job.Extent, colors, job.Options, *bitmap);
    return bitmap;
}

void AdoptDecodedBitmap(TGIFFrame& frame, std::unique_ptr<TBitmap> bitmap, const TLzwDecodeResult& result) {
    if (bitmap == nullptr || (frame.RenderedBitmap && !frame.RenderedBitmap->Empty())) return;
    frame.RenderedBitmap = std::move(bitmap);
    RecordDecode(frame, result);
}

int TGIFFrame::FrameWidth() {
    if (!RenderedBitmap && !Item->CodeStream) return 0;
    return FrameBitmap()->Width();
}

int TGIFFrame::FrameHeight() {
    if (!RenderedBitmap && !Item->CodeStream) return 0;
    return FrameBitmap()->Height();
}

namespace {

// A frame of two colours decodes to a 1-bit bitmap, but its pixels are the two
// colours of its table, not a mask: the keyed draw's rule for monochrome bitmaps
// (key on white) would miss the frame's key colour and draw its transparent pixels.
// It is keyed on its own key colour, as deeper frames are.
void PaintTwoColourFrameKeyed(TBitmap& bitmap, TCanvas& canvas, const TRect& rect, TColor key) {
    TCanvas& source = bitmap.Canvas();
    source.Lock();
    try {
        BlitStretchedKeyed(canvas.Handle(), rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top,
                           source.Handle(), 0, 0, bitmap.Width(), bitmap.Height(), bitmap.Palette(), ColorToRGB(key));
    } catch (...) {
        source.Unlock();
        throw;
    }
    source.Unlock();
}

}  // namespace

void PaintFrame(TGIFFrame& frame, TCanvas& canvas, const TRect& rect, bool transparent) {
    TBitmap* bitmap = frame.FrameBitmap();
    if (transparent && frame.KeyColor != clNone && bitmap->Monochrome()) {
        PaintTwoColourFrameKeyed(*bitmap, canvas, rect, frame.KeyColor);
    } else if (transparent && frame.KeyColor != clNone) {
        DrawBitmapRectKeyed(canvas, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top,
                            TRect{0, 0, bitmap->Width(), bitmap->Height()}, *bitmap, frame.KeyColor);
    } else {
        canvas.StretchDraw(rect, bitmap);
    }
}

// ---- images -------------------------------------------------------------------

namespace {
bool InRange(int index, int count) { return index >= 0 && index < count; }
}  // namespace

// The range is tested first: GetEmpty looks at the selected frame itself and would
// raise the list error for an index outside the list, where the size is 0.
int TGIFImage::GetWidth() {
    if (!InRange(SelectedFrame, FrameCount()) || GetEmpty()) return 0;
    return FrameAt(SelectedFrame)->FrameBitmap()->Width();
}

int TGIFImage::GetHeight() {
    if (!InRange(SelectedFrame, FrameCount()) || GetEmpty()) return 0;
    return FrameAt(SelectedFrame)->FrameBitmap()->Height();
}

TGIFFrame* TGIFImage::FrameForPalette() {
    if (FrameCount() == 0) return nullptr;
    return FrameAt(InRange(SelectedFrame, FrameCount()) ? SelectedFrame : 0);
}

HPALETTE TGIFImage::GetPalette() {
    TGIFFrame* frame = FrameForPalette();
    return frame != nullptr ? frame->FrameBitmap()->Palette() : nullptr;
}

void TGIFImage::FitLogicalScreen() {
    logicalWidth_ = 0;
    logicalHeight_ = 0;
    for (const auto& frame : *FrameList) {
        if (!frame) continue;
        // A picture decoded only to be measured is not kept: sizing (and so saving)
        // a file of many large frames would otherwise hold all of them at once.
        const bool hadBitmap = frame->RenderedBitmap && !frame->RenderedBitmap->Empty();
        const int right = frame->FrameWidth() + frame->Placement.X;
        const int bottom = frame->FrameHeight() + frame->Placement.Y;
        if (!hadBitmap) frame->RenderedBitmap.reset();
        if (right > logicalWidth_) logicalWidth_ = static_cast<uint16_t>(right);
        if (bottom > logicalHeight_) logicalHeight_ = static_cast<uint16_t>(bottom);
    }
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
    if (SelectedFrame < 0) return;
    PaintFrame(*FrameAt(SelectedFrame), canvas, rect, GetTransparent());
}

}  // namespace zelk
