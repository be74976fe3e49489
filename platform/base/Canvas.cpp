/*
 * Draws on a device context obtained through Handle, which asks CreateHandle for one when none is
 * set. Operations that alter pixels run between Changing and Changed, so listeners hear of a
 * change both before and after it. Lines and outlines share DrawSegment, which leaves out its end
 * point. The lock is separate: drawing methods do not take it, so threads sharing a canvas must
 * hold it around their calls.
 */
#include "Canvas.h"

#include <algorithm>

#include "Graphics.h"

namespace zelk {

HDC TCanvas::Handle() {
    if (handle_ == nullptr) CreateHandle();
    return handle_;
}

void TCanvas::FillRect(const TRect& rect) {
    // A clear brush returns before the notifications, since no pixel changes.
    if (Brush.Style == TBrushStyle::bsClear) return;
    Changing();
    FillSolidRect(Handle(), rect, Brush.Color);
    Changed();
}

void TCanvas::DrawSegment(int x1, int y1, int x2, int y2) {
    // Only axis-parallel segments are needed; a dashed pen draws 4 on, 2 off.
    if (Pen.Style == TPenStyle::psClear) return;
    HDC dc = Handle();
    const int dx = x2 > x1 ? 1 : (x2 < x1 ? -1 : 0);
    const int dy = y2 > y1 ? 1 : (y2 < y1 ? -1 : 0);
    int x = x1, y = y1, step = 0;
    while (x != x2 || y != y2) {
        // The dash count restarts with each segment. A dashed line from x = 0 to x = 8 sets pixels
        // 0 to 3, 6 and 7.
        if (Pen.Style == TPenStyle::psSolid || step % 6 < 4) SetPixel(dc, x, y, Pen.Color);
        x += dx;
        y += dy;
        ++step;
        if (dx == 0 && dy == 0) break;
    }
}

void TCanvas::LineTo(int x, int y) {
    Changing();
    DrawSegment(penPos_.X, penPos_.Y, x, y);
    penPos_ = TPoint{x, y};
    Changed();
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    Changing();
    if (Brush.Style != TBrushStyle::bsClear) FillSolidRect(Handle(), TRect{x1, y1, x2, y2}, Brush.Color);
    // Right and bottom are exclusive, hence the - 1. Each side leaves its last pixel to the next
    // side, so a 3 by 3 outline sets its 8 pixels once each.
    if (x2 > x1 && y2 > y1) {
        DrawSegment(x1, y1, x2 - 1, y1);
        DrawSegment(x2 - 1, y1, x2 - 1, y2 - 1);
        DrawSegment(x2 - 1, y2 - 1, x1, y2 - 1);
        DrawSegment(x1, y2 - 1, x1, y1);
    }
    Changed();
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
    // An empty graphic sends no notifications here, whereas StretchDraw checks only for null.
    if (graphic == nullptr || graphic->Empty()) return;
    StretchDraw(TRect{x, y, x + graphic->Width(), y + graphic->Height()}, graphic);
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
    if (graphic == nullptr) return;
    Changing();
    graphic->Draw(*this, rect);
    Changed();
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& canvas, const TRect& source) {
    // Only the destination announces a change; the source canvas is just read.
    Changing();
    StretchBlt(Handle(), dest.Left, dest.Top, dest.Width(), dest.Height(), canvas.Handle(), source.Left, source.Top,
               source.Width(), source.Height(), CopyMode);
    Changed();
}

TColor TCanvas::Pixels(int x, int y) { return GetPixel(Handle(), x, y); }

void TCanvas::SetPixels(int x, int y, TColor color) {
    Changing();
    SetPixel(Handle(), x, y, color);
    Changed();
}

TRect TCanvas::ClipRect() { return GetClipBox(Handle()); }

void TCanvas::Lock() {
    mutex_.lock();
    // The count is changed only while the mutex is held: raised after locking and lowered before
    // unlocking.
    ++lockCount_;
}

void TCanvas::Unlock() {
    --lockCount_;
    mutex_.unlock();
}

bool TCanvas::TryLock() {
    // The mutex is recursive, so a thread that already holds it can succeed again and then owes
    // one more Unlock.
    if (!mutex_.try_lock()) return false;
    ++lockCount_;
    return true;
}

void TCanvas::Changing() {
    if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
    if (OnChange) OnChange(this);
}

}  // namespace zelk
