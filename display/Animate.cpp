/*
 * Paints a windowless control through an off-screen bitmap and lets a worker thread repaint it. A
 * paint enters WMPaint, which takes the canvas lock, runs itself once more against a memory
 * context and blits the finished picture to the target. Two flags carry the state between the
 * steps: bufferedPass_ tells the inner pass from the outer one, and inPaint_ tells the refresh and
 * palette code that the image is being drawn.
 */
#include "Animate.h"

#include "platform/base/Bitmap.h"
#include "platform/ui/Forms.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Windows.h"

namespace zelk {

namespace {

// Keeps a canvas locked for a scope.
class CanvasLock {
public:
    explicit CanvasLock(TCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
    ~CanvasLock() { canvas_.Unlock(); }
    CanvasLock(const CanvasLock&) = delete;
    CanvasLock& operator=(const CanvasLock&) = delete;

private:
    TCanvas& canvas_;
};

// A memory device context with a bitmap compatible with the screen selected into
// it; everything is released on every path.
class OffscreenBitmap {
public:
    OffscreenBitmap(int width, int height) {
        HDC screen = GetDC(0);
        // Made from the screen's context because a fresh memory context holds a monochrome bitmap,
        // and a bitmap compatible with that would lose the colours.
        bitmap_ = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(0, screen);
        dc_ = CreateCompatibleDC(nullptr);
        previous_ = SelectObject(dc_, bitmap_);
    }
    ~OffscreenBitmap() {
        // A bitmap cannot be deleted while selected, so the old one goes back first.
        SelectObject(dc_, previous_);
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    OffscreenBitmap(const OffscreenBitmap&) = delete;
    OffscreenBitmap& operator=(const OffscreenBitmap&) = delete;
    HDC DC() const { return dc_; }

private:
    HBITMAP bitmap_ = nullptr;
    HBITMAP previous_ = nullptr;
    HDC dc_ = nullptr;
};

// Sets a flag for a scope and puts the old value back, also when unwinding.
class FlagScope {
public:
    // The exchange returns the old value, so a scope nested in another leaves the flag true when
    // it ends.
    FlagScope(std::atomic<bool>& flag, bool value) : flag_(flag), saved_(flag.exchange(value)) {}
    ~FlagScope() { flag_.store(saved_); }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::atomic<bool>& flag_;
    bool saved_;
};

std::atomic<bool> lockedDrawInstalled{false};

}  // namespace

TZelkImageControl::TZelkImageControl(TComponent* owner) : TGraphicControl(owner) {
    SetControlStyle(ControlStyle() | csCaptureMouse | csClickEvents | csOpaque | csDoubleClicks | csReplicatable);
    SetHeight(105);
    SetWidth(105);
    SetParentColor(true);
}

TZelkImageControl::~TZelkImageControl() = default;

void TZelkImageControl::RenderImage() {
    TCanvas& canvas = Canvas();
    canvas.Brush.Color = Color();
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.FillRect(TRect{0, 0, ClientWidth(), ClientHeight()});
    FlagScope painting(inPaint_, true);
    DrawImageContent();
}

void TZelkImageControl::DrawDesignFrame() {
    if (!HasState(csDesigning)) return;
    TCanvas& canvas = Canvas();
    canvas.Pen.Style = TPenStyle::psDash;
    // A clear brush leaves the picture inside the outline visible.
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Rectangle(0, 0, Width(), Height());
}

void TZelkImageControl::WMPaint(TMessage& message) {
    // The canvas lock is taken first: a worker and the main thread may both paint,
    // and BufferedPass belongs to the one holding the lock.
    CanvasLock lock(Canvas());
    // The inner pass arrives here with the memory context in WParam. It has locked the canvas a
    // second time on the same thread, so that lock must be re-entrant.
    if (bufferedPass_.load()) {
        TGraphicControl::WMPaint(message);
        return;
    }
    auto target = reinterpret_cast<HDC>(message.WParam);
    if (target == nullptr) return;
    const int width = ClientWidth(), height = ClientHeight();
    OffscreenBitmap offscreen(width, height);
    {
        FlagScope inner(bufferedPass_, true);
        message.WParam = reinterpret_cast<uintptr_t>(offscreen.DC());
        try {
            WMPaint(message);
        } catch (...) {
            // The memory context dies with this call, so its handle must not stay in the message.
            // An exception also skips the blit, leaving the target as it was.
            message.WParam = 0;
            throw;
        }
        message.WParam = 0;
    }
    BitBlt(target, 0, 0, width, height, offscreen.DC(), 0, 0, SRCCOPY);
}

void TZelkImageControl::RepaintFromAnyThread() {
    if (InMainThread()) {
        Repaint();
        return;
    }
    TWinControl* parent = Parent();
    if (parent == nullptr || !parent->HandleAllocated()) return;
    const HWND window = parent->Handle();
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    const TRect b = BoundsRect();
    // Clipping comes before the origin moves, since the bounds are in the parent's coordinates.
    // For a control at (20, 10) the clip starts there; after the move the same call would start it
    // at (40, 20).
    IntersectClipRect(dc, b.Left, b.Top, b.Right, b.Bottom);
    MoveWindowOrg(dc, b.Left, b.Top);
    try {
        Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
    } catch (...) {
        ReleaseDC(window, dc);
        throw;
    }
    ReleaseDC(window, dc);
}

bool TZelkImageControl::AnnouncePalette() {
    TGraphic* graphic = DisplayedGraphic;
    // While the form is missing or inactive the modified mark stays set, so a later refresh tries
    // again.
    if (!Visible() || HasState(csLoading) || graphic == nullptr || !graphic->PaletteModified()) return false;
    if (GetPalette() == nullptr) {
        graphic->SetPaletteModified(false);
        return false;
    }
    TForm* form = GetParentForm(this);
    if (form == nullptr || !form->Active() || !form->HandleAllocated()) return false;
    // A running paint needs the palette at once; otherwise the message waits its turn in the
    // queue.
    if (InPaint())
        form->Perform(WM_QUERYNEWPALETTE, 0, 0);
    else
        PostMessage(form->Handle(), WM_QUERYNEWPALETTE, 0, 0);
    graphic->SetPaletteModified(false);
    return true;
}

void TZelkImageControl::RefreshImage() {
    if (HasState(csDestroying)) return;
    AdjustSize();
    if (DisplayedGraphic != nullptr && AnnouncePalette() && InPaint()) Update();
    // During painting an invalidation would only start another paint.
    if (!InPaint()) Invalidate();
}

void InstallLockedBitmapDraw() {
    // Test and set are one step, so of two threads arriving together only one installs the
    // locking.
    if (lockedDrawInstalled.exchange(true)) return;
    LockBitmapDraws();
}

bool LockedBitmapDrawInstalled() { return lockedDrawInstalled.load(); }

}  // namespace zelk
