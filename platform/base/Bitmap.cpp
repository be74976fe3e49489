/*
 * Implements a bitmap whose pixels live in one owned TSurface, which may be absent until a size or
 * an image is given. Resizing, depth conversion, loading and assignment build a complete new
 * surface and hand it to ReplaceSurface, which also repoints an open canvas context, so surface_
 * must be swapped only there. Until a surface exists, bitCountForNew_ remembers the depth to
 * create it with. Changes to the image are announced through Changed, and drawing copies the
 * pixels to another canvas, skipping the transparent colour when the bitmap is transparent.
 */
#include "Bitmap.h"

#include <atomic>
#include <cstring>

#include "Errors.h"

namespace zelk {

// ---- TBitmapCanvas --------------------------------------------------------

TBitmapCanvas::~TBitmapCanvas() { FreeContext(); }

void TBitmapCanvas::FreeContext() {
    DeleteDC(handle_);
    handle_ = nullptr;
}

void TBitmapCanvas::CreateHandle() {
    // An empty bitmap gets an empty surface: drawing on it changes nothing.
    if (bitmap_->surface_ == nullptr) bitmap_->ReplaceSurface(std::make_unique<TSurface>(0, 0, bitmap_->bitCountForNew_));
    handle_ = CreateSurfaceDC(bitmap_->surface_.get());
}

// ---- colour tables --------------------------------------------------------

namespace {

std::vector<TRGBQuad> MakeStandardColorTable(int bitCount) {
    std::vector<TRGBQuad> table;
    auto add = [&](int r, int g, int b) {
        table.push_back(TRGBQuad{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0});
    };
    if (bitCount == 1) {
        add(0, 0, 0);
        add(255, 255, 255);
    } else if (bitCount == 4) {
        static const int vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (const auto& c : vga) add(c[0], c[1], c[2]);
    } else if (bitCount == 8) {
        // A cube of six levels per channel in steps of 51 gives 216 colours, with blue running
        // fastest; 40 greys fill the table to 256.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) add(r * 51, g * 51, b * 51);
        for (int i = 0; i < 40; ++i) {
            // Spreads the greys over 0 to 255, the 20 rounding to nearest: i = 1 gives 275 / 39 =
            // 7 and i = 39 gives 9965 / 39 = 255.
            const int v = (i * 255 + 20) / 39;
            add(v, v, v);
        }
    }
    return table;
}

}  // namespace

// Made once per depth: every new palette bitmap starts with a copy.
std::vector<TRGBQuad> StandardColorTable(int bitCount) {
    static const std::vector<TRGBQuad> tables[3] = {MakeStandardColorTable(1), MakeStandardColorTable(4),
                                                    MakeStandardColorTable(8)};
    switch (bitCount) {
        case 1: return tables[0];
        case 4: return tables[1];
        case 8: return tables[2];
        default: return {};
    }
}

namespace {

int BitCountOf(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        // 15 and 16 bits are stored as 24, so a bitmap set to pf16bit reports pf24bit once it has
        // pixels.
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
        case TPixelFormat::pf24bit: return 24;
        default: return 32;
    }
}

std::unique_ptr<TSurface> ConvertSurface(const TSurface& source, int bitCount) {
    auto target = std::make_unique<TSurface>(source.Width(), source.Height(), bitCount);
    if (bitCount <= 8) target->ColorTable() = StandardColorTable(bitCount);
    if (source.BitCount() <= 8 && bitCount <= 8) {
        // Map each table entry once.
        std::vector<uint32_t> map(source.ColorTable().size());
        for (size_t i = 0; i < map.size(); ++i) {
            const TRGBQuad& q = source.ColorTable()[i];
            map[i] = static_cast<uint32_t>(target->NearestIndex(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue)));
        }
        for (int y = 0; y < source.Height(); ++y)
            for (int x = 0; x < source.Width(); ++x) {
                const uint32_t index = source.RawPixel(x, y);
                // An index beyond a short source table has no colour to map and becomes entry 0.
                target->SetRawPixel(x, y, index < map.size() ? map[index] : 0);
            }
        return target;
    }
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) target->SetPixel(x, y, source.Pixel(x, y));
    return target;
}

}  // namespace

// ---- TBitmap --------------------------------------------------------------

TBitmap::TBitmap() : handleType_(TBitmapHandleType::bmDDB), bitCountForNew_(32) {}

TBitmap::~TBitmap() = default;

void TBitmap::ReplaceSurface(std::unique_ptr<TSurface> surface) {
    surface_ = std::move(surface);
    // The canvas keeps its drawing state and draws on the new pixels.
    if (canvas_ && canvas_->HandleAllocated()) canvas_->Handle()->surface = surface_.get();
}

void TBitmap::CanvasChanged(TObject*) { Changed(this); }

// Made on first use. The change handler captures this, so drawing through the canvas reaches
// Changed; the bitmap must stay at its address while the canvas lives.
TCanvas& TBitmap::Canvas() {
    if (!canvas_) {
        canvas_ = std::make_unique<TBitmapCanvas>(this);
        canvas_->OnChange = [this](TObject* sender) { CanvasChanged(sender); };
    }
    return *canvas_;
}

// Keeps the depth and leaves an empty surface, not none, so an open context still has something to
// point at. Without a surface there is nothing to announce.
void TBitmap::Clear() {
    if (!surface_) return;
    ReplaceSurface(std::make_unique<TSurface>(0, 0, surface_->BitCount()));
    Changed(this);
}

// Keeps the top-left part of the old image that fits. Negative sizes count as 0, and an unchanged
// size returns early without a change notice.
void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (surface_ && surface_->Width() == width && surface_->Height() == height) return;
    const int bits = surface_ ? surface_->BitCount() : bitCountForNew_;
    auto next = std::make_unique<TSurface>(width, height, bits);
    if (surface_) {
        if (bits <= 8) next->ColorTable() = surface_->ColorTable();
        const int rows = std::min(height, surface_->Height());
        // Old and new rows share a depth, so bytes can be copied without decoding; the shorter
        // stride bounds the copy on both sides.
        const size_t bytes = std::min<size_t>(static_cast<size_t>(next->Stride()), static_cast<size_t>(surface_->Stride()));
        for (int y = 0; y < rows; ++y) std::memcpy(next->Row(y), surface_->Row(y), bytes);
    } else if (bits <= 8) {
        next->ColorTable() = StandardColorTable(bits);
    }
    ReplaceSurface(std::move(next));
    Changed(this);
}

TPixelFormat TBitmap::PixelFormat() const {
    if (handleType_ == TBitmapHandleType::bmDDB) return TPixelFormat::pfDevice;
    switch (BitCount()) {
        case 1: return TPixelFormat::pf1bit;
        case 4: return TPixelFormat::pf4bit;
        case 8: return TPixelFormat::pf8bit;
        case 24: return TPixelFormat::pf24bit;
        case 32: return TPixelFormat::pf32bit;
        default: return TPixelFormat::pfCustom;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == TPixelFormat::pfDevice) {
        SetHandleType(TBitmapHandleType::bmDDB);
        return;
    }
    const int bits = BitCountOf(format);
    handleType_ = TBitmapHandleType::bmDIB;
    if (!surface_) {
        bitCountForNew_ = bits;
        return;
    }
    if (surface_->BitCount() == bits) return;
    ReplaceSurface(ConvertSurface(*surface_, bits));
    Changed(this);
}

void TBitmap::SetHandleType(TBitmapHandleType type) { handleType_ = type; }

void TBitmap::SetMonochrome(bool value) {
    if (value == Monochrome()) return;
    if (!surface_) {
        bitCountForNew_ = value ? 1 : 32;
        return;
    }
    // Leaving monochrome goes to 32 bits, as the earlier depth is not kept.
    ReplaceSurface(ConvertSurface(*surface_, value ? 1 : 32));
    Changed(this);
}

// The pointer leads straight into the surface and is valid until the surface is replaced, for
// example by SetSize. Writing through it does not call Changed.
uint8_t* TBitmap::ScanLine(int y) {
    if (!surface_ || y < 0 || y >= surface_->Height())
        throw EInvalidGraphicOperation("Scan line index out of range");
    return surface_->Row(y);
}

std::vector<TRGBQuad> TBitmap::ColorTable() const {
    return surface_ && surface_->BitCount() <= 8 ? surface_->ColorTable() : std::vector<TRGBQuad>{};
}

void TBitmap::SetColorTable(const std::vector<TRGBQuad>& table) {
    if (!surface_ || surface_->BitCount() > 8) return;
    surface_->ColorTable() = table;
    // Cuts the table to what the depth can index: 300 entries on an 8-bit surface become 256. A
    // shorter table stays short, and the pixel indices do not change.
    surface_->ColorTable().resize(std::min<size_t>(table.size(), size_t{1} << surface_->BitCount()));
    SetPaletteModified(true);
    Changed(this);
}

void TBitmap::SetPaletteImpl(HPALETTE palette) {
    if (palette != nullptr) SetColorTable(palette->Entries);
}

// A fixed colour wins unless it is clDefault. Otherwise the answer is clDefault for an empty
// bitmap, white for a monochrome one and else the bottom-left pixel, so it can change with the
// image.
TColor TBitmap::TransparentColor() {
    if (transparentMode_ == TTransparentMode::tmFixed && transparentColor_ != clDefault) return transparentColor_;
    if (Empty()) return clDefault;
    if (Monochrome()) return clWhite;
    return surface_->Pixel(0, surface_->Height() - 1);
}

void TBitmap::SetTransparentColor(TColor color) {
    if (color == transparentColor_) return;
    transparentColor_ = color;
    transparentMode_ = color == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
    Changed(this);
}

void TBitmap::SetTransparentMode(TTransparentMode mode) {
    if (mode == transparentMode_) return;
    transparentMode_ = mode;
    // Drops the fixed colour, so that setting the same one again later is not taken as unchanged.
    if (mode == TTransparentMode::tmAuto) transparentColor_ = clDefault;
    Changed(this);
}

namespace {
// Atomic so threads can read it without a lock. Its only store sets it to true, so locking stays
// on once asked for.
std::atomic<bool> bitmapDrawsLocked{false};
}  // namespace

void LockBitmapDraws() { bitmapDrawsLocked.store(true); }
bool BitmapDrawsLocked() { return bitmapDrawsLocked.load(); }

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
    if (Empty()) return;
    // The source canvas is locked for the whole draw only when LockBitmapDraws was called;
    // otherwise the guard gets a null pointer.
    TCanvasLock lock(BitmapDrawsLocked() ? &Canvas() : nullptr);
    HDC src = Canvas().Handle();
    HDC dst = canvas.Handle();
    if (!Transparent()) {
        StretchBlt(dst, rect.Left, rect.Top, rect.Width(), rect.Height(), src, 0, 0, Width(), Height(), canvas.CopyMode);
        return;
    }
    // Leave out every pixel of the transparent colour.
    const TColor key = ColorToRGB(TransparentColor()) & 0xFFFFFF;
    const int w = rect.Width(), h = rect.Height();
    if (w <= 0 || h <= 0) return;
    for (int j = 0; j < h; ++j) {
        // Scales the row down to a source row: 10 rows drawn onto 4 take rows 0, 2, 5 and 7. The
        // 64-bit product keeps large sizes from overflowing, and the result stays below Height()
        // because j is below h.
        const int sy = static_cast<int>((static_cast<int64_t>(j) * Height()) / h);
        for (int i = 0; i < w; ++i) {
            const int sx = static_cast<int>((static_cast<int64_t>(i) * Width()) / w);
            const TColor c = surface_->Pixel(sx, sy);
            if (c != key) SetPixel(dst, rect.Left + i, rect.Top + j, c);
        }
    }
}

void TBitmap::LoadFromStream(TStream& stream) {
    // Read first: if ReadBmp throws, the bitmap keeps its old pixels and handle type.
    std::unique_ptr<TSurface> surface = ReadBmp(stream);
    handleType_ = TBitmapHandleType::bmDIB;
    ReplaceSurface(std::move(surface));
    SetPaletteModified(true);
    Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) {
    // A bitmap with no surface is saved as a 0 x 0 image of the noted depth.
    if (!surface_) {
        TSurface empty(0, 0, bitCountForNew_);
        WriteBmp(stream, empty);
        return;
    }
    WriteBmp(stream, *surface_);
}

void TBitmap::Assign(TPersistent* source) {
    if (source == nullptr) {
        Clear();
        return;
    }
    if (auto* other = dynamic_cast<TBitmap*>(source)) {
        if (other == this) return;
        if (other->surface_) {
            // Makes a deep copy. The new surface has the same size and depth, so both pixel blocks
            // have the same length.
            auto copy = std::make_unique<TSurface>(other->surface_->Width(), other->surface_->Height(),
                                                   other->surface_->BitCount());
            copy->ColorTable() = other->surface_->ColorTable();
            std::memcpy(copy->Bits(), other->surface_->Bits(), copy->ByteSize());
            ReplaceSurface(std::move(copy));
        } else {
            // An empty surface, not none: the canvas's context may still point at the pixels.
            ReplaceSurface(std::make_unique<TSurface>(0, 0, other->bitCountForNew_));
        }
        handleType_ = other->handleType_;
        bitCountForNew_ = other->bitCountForNew_;
        transparentMode_ = other->transparentMode_;
        transparentColor_ = other->transparentColor_;
        SetTransparent(other->Transparent());
        Changed(this);
        return;
    }
    TGraphic::Assign(source);
}

void TBitmap::LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE) {
    if (format != CF_BITMAP && format != CF_DIB) TGraphic::LoadFromClipboardFormat(format, data, nullptr);
    TMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Writing left the position at the end, and reading must begin at the first byte.
    stream.SetPosition(0);
    LoadFromStream(stream);
}

// Hands out the same bytes SaveToStream writes, which LoadFromClipboardFormat can read back.
void TBitmap::SaveToClipboardFormat(TClipboardFormat& format, TClipboardData& data, HPALETTE& palette) {
    TMemoryStream stream;
    SaveToStream(stream);
    format = CF_BITMAP;
    data = stream.Bytes();
    palette = GetPalette();
}

}  // namespace zelk
