// TCanvas: drawing tools over a device context, with the recursive lock that
// threads drawing on the same surface share.
#pragma once

#include <mutex>

#include "Classes.h"
#include "Gdi.h"
#include "Types.h"

namespace zelk {

class TGraphic;

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psDash, psClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = TPenStyle::psSolid;
    int Width = 1;
};

using TCopyMode = uint32_t;
inline constexpr TCopyMode cmSrcCopy = SRCCOPY;

class TCanvas : public TPersistent {
public:
    ZELK_CLASS_NAME(TCanvas)
    TCanvas() = default;
    // A canvas over a context someone else owns and frees.
    explicit TCanvas(HDC handle) : handle_(handle) {}
    ~TCanvas() override = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // The device context; made on first use by canvases that own theirs.
    HDC Handle();
    void SetHandle(HDC handle) { handle_ = handle; }
    bool HandleAllocated() const { return handle_ != nullptr; }

    TBrush Brush;
    TPen Pen;
    TCopyMode CopyMode = cmSrcCopy;

    void FillRect(const TRect& rect);
    // Outline with the pen, inside filled with the brush (unless the brush is clear).
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void MoveTo(int x, int y) { penPos_ = TPoint{x, y}; }
    // A horizontal or vertical line with the pen, not including the end point.
    void LineTo(int x, int y);
    void Draw(int x, int y, TGraphic* graphic);
    // Nearest-neighbour stretching of graphic into rect.
    void StretchDraw(const TRect& rect, TGraphic* graphic);
    void CopyRect(const TRect& dest, TCanvas& canvas, const TRect& source);
    TColor Pixels(int x, int y);
    void SetPixels(int x, int y, TColor color);
    TRect ClipRect();

    // Recursive, counted lock around drawing from several threads.
    void Lock();
    void Unlock();
    bool TryLock();
    int LockCount() const { return lockCount_; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;
    virtual void Changing();
    virtual void Changed();

protected:
    virtual void CreateHandle() {}
    HDC handle_ = nullptr;

private:
    void DrawSegment(int x1, int y1, int x2, int y2);
    TPoint penPos_{};
    std::recursive_mutex mutex_;
    int lockCount_ = 0;
};

// Holds a canvas's lock for a scope, on every path. A null canvas holds nothing:
// for the draws that lock only when asked to.
class TCanvasLock {
public:
    explicit TCanvasLock(TCanvas& canvas) : canvas_(&canvas) { canvas_->Lock(); }
    explicit TCanvasLock(TCanvas* canvas) : canvas_(canvas) {
        if (canvas_ != nullptr) canvas_->Lock();
    }
    ~TCanvasLock() {
        if (canvas_ != nullptr) canvas_->Unlock();
    }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas* canvas_;
};

}  // namespace zelk
