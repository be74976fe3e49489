/*
 * Rebuilds the backdrop of a control by making its parent, and then the graphic siblings behind
 * it, paint themselves into the given canvas. Each painter gets the context with its own origin
 * and clip, which SavedDC undoes before the next one starts. The csPaintCopy state stays on the
 * parent throughout and on a sibling only while it paints.
 */
#include "display/ParentBackground.h"

namespace zelk {

namespace {

// Marks a control as painted for another control's background for a scope.
class PaintCopyScope {
public:
    explicit PaintCopyScope(TControl& control) : control_(control) {
        control_.SetControlState(control_.ControlState() | csPaintCopy);
    }
    ~PaintCopyScope() { control_.SetControlState(control_.ControlState() & ~csPaintCopy); }
    PaintCopyScope(const PaintCopyScope&) = delete;
    PaintCopyScope& operator=(const PaintCopyScope&) = delete;

private:
    TControl& control_;
};

// Saves the context's state for a scope and restores it, also when unwinding.
class SavedDC {
public:
    explicit SavedDC(HDC dc) : dc_(dc), level_(SaveDC(dc)) {}
    ~SavedDC() { RestoreDC(dc_, level_); }
    SavedDC(const SavedDC&) = delete;
    SavedDC& operator=(const SavedDC&) = delete;

private:
    HDC dc_;
    int level_;
};

void PaintParentWindow(TWinControl& parent, const TRect& bounds, HDC dc) {
    SavedDC saved(dc);
    // The origin is moved before clipping so that the clip is in the parent's coordinates. For a
    // control at (30, 20) the origin becomes (-30, -20), and the parent's point (30, 20) lands at
    // (0, 0).
    SetViewportOrgEx(dc, -bounds.Left, -bounds.Top, nullptr);
    IntersectClipRect(dc, 0, 0, parent.ClientWidth(), parent.ClientHeight());
    parent.Perform(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0);
    parent.PaintWindow(dc);
}

void PaintSibling(TControl& sibling, const TRect& bounds, HDC dc) {
    PaintCopyScope copy(sibling);
    SavedDC saved(dc);
    const TRect s = sibling.BoundsRect();
    // A sibling at (50, 10) behind a control at (30, 20) gets the origin (20, -10).
    SetViewportOrgEx(dc, s.Left - bounds.Left, s.Top - bounds.Top, nullptr);
    IntersectClipRect(dc, 0, 0, s.Width(), s.Height());
    sibling.Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
}

}  // namespace

void PaintParentBackground(TControl* control, TCanvas& canvas) {
    if (control == nullptr || control->Parent() == nullptr) return;
    TWinControl& parent = *control->Parent();
    const TRect bounds = control->BoundsRect();
    HDC dc = canvas.Handle();
    const int count = parent.ControlCount();
    PaintCopyScope parentCopy(parent);
    PaintParentWindow(parent, bounds, dc);
    // Back to front, up to the control itself: only what lies behind it.
    for (int i = 0; i < count; ++i) {
        TControl* sibling = parent.Controls(i);
        if (sibling == control) break;
        if (dynamic_cast<TGraphicControl*>(sibling) == nullptr) continue;
        TRect overlap;
        // The overlap only decides whether the sibling paints; the clip set for it is its own
        // rectangle.
        if (IntersectRect(overlap, sibling->BoundsRect(), bounds) && sibling->Visible())
            PaintSibling(*sibling, bounds, dc);
    }
}

}  // namespace zelk
