// TBitmap: device-independent pixels in one block (1, 4, 8, 24 or 32 bits per
// pixel) with BMP file reading and writing, format conversion and a canvas.
#pragma once

#include <memory>

#include "Canvas.h"
#include "Gdi.h"
#include "Graphics.h"

namespace zelk {

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum class TBitmapHandleType { bmDIB, bmDDB };
enum class TTransparentMode { tmAuto, tmFixed };

class TBitmap;

// The canvas of a bitmap: its context draws on the bitmap's pixels.
class TBitmapCanvas : public TCanvas {
public:
    ZELK_CLASS_NAME(TBitmapCanvas)
    explicit TBitmapCanvas(TBitmap* bitmap) : bitmap_(bitmap) {}
    ~TBitmapCanvas() override;
    // Forgets the context (the bitmap's pixels are about to move).
    void FreeContext();

protected:
    void CreateHandle() override;

private:
    TBitmap* bitmap_;
};

class TBitmap : public TGraphic {
public:
    ZELK_CLASS_NAME(TBitmap)
    TBitmap();
    ~TBitmap() override;

    void SetSize(int width, int height);
    TPixelFormat PixelFormat() const;
    // Converts the pixels; palette formats get a standard table.
    void SetPixelFormat(TPixelFormat format);
    int BitCount() const { return surface_ ? surface_->BitCount() : bitCountForNew_; }
    TBitmapHandleType HandleType() const { return handleType_; }
    // The device form keeps the pixels as they are (palette bitmaps keep their
    // indices and are expanded when drawn), so it costs no memory.
    void SetHandleType(TBitmapHandleType type);
    bool Monochrome() const { return BitCount() == 1; }
    void SetMonochrome(bool value);

    // Row y from the top; rows are padded to 4 bytes.
    uint8_t* ScanLine(int y);
    int RowBytes() const { return surface_ ? surface_->Stride() : 0; }
    // The colour table of a palette bitmap (empty otherwise).
    std::vector<TRGBQuad> ColorTable() const;
    void SetColorTable(const std::vector<TRGBQuad>& table);

    TColor TransparentColor();
    void SetTransparentColor(TColor color);
    TTransparentMode TransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TTransparentMode mode);

    TCanvas& Canvas();
    HBITMAP Surface() const { return surface_.get(); }

    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(TPersistent* source) override;
    void LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette) override;
    void SaveToClipboardFormat(TClipboardFormat& format, TClipboardData& data, HPALETTE& palette) override;

    // Frees the pixels; the bitmap becomes empty.
    void Clear();

protected:
    bool GetEmpty() override { return !surface_ || surface_->Width() == 0 || surface_->Height() == 0; }
    int GetWidth() override { return surface_ ? surface_->Width() : 0; }
    int GetHeight() override { return surface_ ? surface_->Height() : 0; }
    void SetWidthImpl(int value) override { SetSize(value, Height()); }
    void SetHeightImpl(int value) override { SetSize(Width(), value); }
    HPALETTE GetPalette() override { return surface_ ? surface_->PaletteHandle() : nullptr; }
    void SetPaletteImpl(HPALETTE palette) override;

private:
    friend class TBitmapCanvas;
    void ReplaceSurface(std::unique_ptr<TSurface> surface);
    void CanvasChanged(TObject*);

    std::unique_ptr<TSurface> surface_;
    std::unique_ptr<TBitmapCanvas> canvas_;
    TBitmapHandleType handleType_ = TBitmapHandleType::bmDIB;
    TTransparentMode transparentMode_ = TTransparentMode::tmAuto;
    TColor transparentColor_ = clDefault;
    int bitCountForNew_ = 24;
};

// Once switched on, every draw of a non-empty bitmap onto a canvas holds that
// bitmap's canvas lock, so a worker and the main thread never use one bitmap's
// pixels at once. For the process, and never switched off again.
void LockBitmapDraws();
bool BitmapDrawsLocked();

// BMP file images: reading any of the usual layouts, writing the plain one.
std::unique_ptr<TSurface> ReadBmp(TStream& stream);
void WriteBmp(TStream& stream, const TSurface& surface);

// The standard colour table a bitmap gets when converted to 1, 4 or 8 bits.
std::vector<TRGBQuad> StandardColorTable(int bitCount);

}  // namespace zelk
