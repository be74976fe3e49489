#include "display/ImageControl.h"

#include <utility>

#include "compose/UnscaledCopy.h"

#include "platform/base/Bitmap.h"
#include "platform/ui/Forms.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Windows.h"

namespace zelk {

namespace {

// A device context over a surface for a scope, in its initial state: each paint
// starts from the state a fresh off-screen context has.
class SurfaceContext {
public:
    explicit SurfaceContext(TSurface& surface) : dc_(CreateSurfaceDC(&surface)) {}
    ~SurfaceContext() { DeleteDC(dc_); }
    SurfaceContext(const SurfaceContext&) = delete;
    SurfaceContext& operator=(const SurfaceContext&) = delete;
    HDC DC() const { return dc_; }

private:
    HDC dc_;
};

// Sets a flag for a scope and puts the old value back, also when unwinding.
class FlagScope {
public:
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
    if (!ImageHidesBackground()) canvas.FillRect(TRect{0, 0, ClientWidth(), ClientHeight()});
    FlagScope painting(inPaint_, true);
    DrawImageContent();
}

void TZelkImageControl::DrawDesignFrame() {
    if (!HasState(csDesigning)) return;
    TCanvas& canvas = Canvas();
    canvas.Pen.Style = TPenStyle::psDash;
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Rectangle(0, 0, Width(), Height());
}

void TZelkImageControl::Invalidated() {
    wholeRepaintNeeded_.store(true);
    TGraphicControl::Invalidated();
}

// The picture is kept for the next paint: a fresh one would cost its allocation
// and page faults on every tick.
void TZelkImageControl::EnsureOffscreen(int width, int height) {
    if (offscreen_ != nullptr && offscreen_->Width() == width && offscreen_->Height() == height) return;
    wholeRepaintNeeded_.store(true);
    // A picture handed over before stays with the window until it is copied.
    offscreen_ = std::make_shared<TSurface>(width, height, 32);
}

// Under the canvas lock, after EnsureOffscreen. Only a repaint handed over, whose
// picture the window keeps, may render a part, and only of the picture the window
// was handed before: a paint that is not handed over leaves the window's picture
// behind, so the repaint after it renders everything again.
TRect TZelkImageControl::AreaToRender(bool handedOver, const TRect& changed, const TSurface* picture) {
    const bool whole = wholeRepaintNeeded_.exchange(false) || !handedOver || picture != handedOver_;
    if (!handedOver) wholeRepaintNeeded_.store(true);
    if (whole) return ClientRect();
    TRect area;
    IntersectRect(area, changed, ClientRect());
    return area;
}

// Under the picture guard: the window may be presenting from the picture.
void TZelkImageControl::RenderOffscreen(TMessage& message, const TRect& area) {
    SurfaceContext offscreen(*offscreen_);
    IntersectClipRect(offscreen.DC(), area.Left, area.Top, area.Right, area.Bottom);
    FlagScope inner(bufferedPass_, true);
    message.WParam = reinterpret_cast<uintptr_t>(offscreen.DC());
    try {
        WMPaint(message);
    } catch (...) {
        message.WParam = 0;
        throw;
    }
    message.WParam = 0;
}

void TZelkImageControl::WMPaint(TMessage& message) {
    // The canvas lock is taken first: a worker and the main thread may both paint,
    // and BufferedPass belongs to the one holding the lock.
    TCanvasLock lock(Canvas());
    if (bufferedPass_.load()) {
        TGraphicControl::WMPaint(message);
        return;
    }
    auto target = reinterpret_cast<HDC>(message.WParam);
    if (target == nullptr) return;
    renderedArea_ = TRect{};
    handOver_ = nullptr;
    const bool handing = handingOver_.load();
    EnsureOffscreen(ClientWidth(), ClientHeight());
    try {
        std::lock_guard guard(*offscreenGuard_);
        const TRect changed = PrepareImage();
        // The descendant's own picture needs no render: a repaint through the
        // window hands it over as it is, a widget's paint copies from it straight.
        std::shared_ptr<TSurface> painted = PaintedPicture();
        shown_ = painted ? std::move(painted) : offscreen_;
        const TRect area = AreaToRender(handing, changed, shown_.get());
        if (shown_ == offscreen_ && !area.IsEmpty()) RenderOffscreen(message, area);
        renderedArea_ = area;
    } catch (...) {
        // Whatever the failed paint left in the picture is shown by none.
        wholeRepaintNeeded_.store(true);
        throw;
    }
    if (renderedArea_.IsEmpty()) return;
    if (!handing) {
        BlitRendered(target);
        return;
    }
    handOver_ = shown_;
    handedOver_ = shown_.get();
}

// The rendered area of the picture shown into the target: whole rows of the
// picture, whose X bytes the paint left 0, or the general blit where the target
// is not in the device form.
void TZelkImageControl::BlitRendered(HDC target) {
    const TRect& area = renderedArea_;
    const int level = SaveDC(target);
    IntersectClipRect(target, area.Left, area.Top, area.Right, area.Bottom);
    const bool copied = CopyDevicePicture(target, 0, 0, *shown_);
    RestoreDC(target, level);
    if (copied) return;
    SurfaceContext picture(*shown_);
    BitBlt(target, area.Left, area.Top, area.Width(), area.Height(), picture.DC(), area.Left, area.Top, SRCCOPY);
}

// On a worker the picture goes to the window, which presents it on the main
// thread. On the main thread a shown control takes the same way and presents at
// once: a tick then renders and presents only what changed, where a repaint of
// the widget would render the whole control and copy it twice on its way to the
// screen.
void TZelkImageControl::RepaintFromAnyThread() {
    const bool main = InMainThread();
    if (main && !Showing()) {
        Repaint();
        return;
    }
    TWinControl* parent = Parent();
    if (parent == nullptr || !parent->HandleAllocated()) {
        if (main) Repaint();
        return;
    }
    PaintThroughWindow(parent->Handle());
    if (main) Update();
}

void TZelkImageControl::PaintThroughWindow(HWND window) {
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    const TRect b = BoundsRect();
    IntersectClipRect(dc, b.Left, b.Top, b.Right, b.Bottom);
    MoveWindowOrg(dc, b.Left, b.Top);
    try {
        // Held over the paint and its hand-over: a main-thread paint in between
        // would take this paint for its own.
        TCanvasLock lock(Canvas());
        FlagScope handing(handingOver_, true);
        Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
        // The picture goes to the window itself, not through the context's.
        IntersectClipRect(dc, 0, 0, 0, 0);
        if (handOver_ != nullptr) HandOverPicture(std::exchange(handOver_, nullptr), renderedArea_, offscreenGuard_);
    } catch (...) {
        // Nothing of a failed paint is handed over.
        IntersectClipRect(dc, 0, 0, 0, 0);
        ReleaseDC(window, dc);
        throw;
    }
    ReleaseDC(window, dc);
}

bool TZelkImageControl::AnnouncePalette() {
    TGraphic* graphic = DisplayedGraphic;
    if (!Visible() || HasState(csLoading) || graphic == nullptr || !graphic->PaletteModified()) return false;
    if (GetPalette() == nullptr) {
        graphic->SetPaletteModified(false);
        return false;
    }
    TForm* form = GetParentForm(this);
    if (form == nullptr || !form->Active() || !form->HandleAllocated()) return false;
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
    if (lockedDrawInstalled.exchange(true)) return;
    LockBitmapDraws();
}

bool LockedBitmapDrawInstalled() { return lockedDrawInstalled.load(); }

}  // namespace zelk
