// TZelkImageControl (unit Animate), a control without a window of its own that
// paints double-buffered (every paint goes to an off-screen bitmap of the client
// size and reaches the screen in one blit), can be repainted from a worker
// thread, and carries the recursive PaintLock its descendant (the animator) takes
// around every change of what it shows.
//
// The off-screen picture is kept from paint to paint. A repaint through the
// window (RepaintFromAnyThread: a tick) renders and hands over only the area the
// descendant says changed (PrepareImage), when the window was handed the same
// picture whole before and nothing invalidated the control since; every other
// paint (a paint from the window system, after Invalidate, a resize, the control
// painted as another's background) renders the whole control. A partial render is
// the whole render clipped to the area, so the picture is the same either way.
//
// Such a repaint hands the window the picture itself (a live picture), which the
// window keeps and presents from, on the main thread, under a guard that every
// paint into the picture holds: no copy on the way. Where the descendant keeps a
// picture that is exactly what a whole render gives (PaintedPicture: the
// animator's composed picture, opaque, at the control's size), a repaint through
// the window hands that picture over and renders nothing, and a paint on the main
// thread blits from it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/base/Graphics.h"
#include "platform/ui/Controls.h"

namespace zelk {

class TZelkImageControl : public TGraphicControl {
public:
    ZELK_CLASS_NAME(TZelkImageControl)
    explicit TZelkImageControl(TComponent* owner);
    ~TZelkImageControl() override;

protected:
    void EnterPaintLock() { paintLock_.lock(); }
    void LeavePaintLock() { paintLock_.unlock(); }

    // Fills the client area with Color and draws the image on it; Paint calls it.
    void RenderImage();
    // Whether DrawImageContent covers the whole client area with opaque pixels, so
    // that RenderImage need not fill it first. By default false.
    virtual bool ImageHidesBackground() { return false; }
    // Must paint the image onto Canvas.
    virtual void DrawImageContent() = 0;
    // Called under the canvas lock and the picture guard at the start of each
    // buffered paint, before anything is drawn: brings what the paint shows up to
    // date and returns the client area that differs from what the paint before
    // showed. By default the whole client rectangle.
    virtual TRect PrepareImage() { return ClientRect(); }
    // Called by every buffered paint after PrepareImage: a picture of the client
    // area's size that shows exactly what a whole render would, kept current by
    // the descendant under the picture guard, or nullptr to render. By default
    // nullptr.
    virtual std::shared_ptr<TSurface> PaintedPicture() { return nullptr; }
    // A dashed outline at design time; nothing at run time.
    void DrawDesignFrame();
    // Repaints now through the parent window's device context: the window keeps
    // the picture and presents it, at once on the main thread, on the main thread
    // soon from a worker. A control not shown repaints through its widget.
    void RepaintFromAnyThread();
    // The common reaction to a change of the shown image: size, palette, repaint.
    void RefreshImage();
    // Tells the parent form to realise a changed palette; true when it did.
    bool AnnouncePalette();

    void WMPaint(TMessage& message) override;

    bool InPaint() const { return inPaint_.load(); }
    bool BufferedPass() const { return bufferedPass_.load(); }
    // Main thread: what was shown is out of date; the next repaint renders it all.
    void Invalidated() override;
    // The picture the last buffered paint left the control's pixels in: the
    // off-screen picture, or the descendant's PaintedPicture (nullptr before the
    // first paint); read it under the canvas lock.
    const TSurface* OffscreenPicture() const { return shown_ ? shown_.get() : offscreen_.get(); }
    // The client area the last buffered paint rendered and handed on.
    TRect RenderedArea() const { return renderedArea_; }

    // The graphic shown, set by the descendant; not owned.
    TGraphic* DisplayedGraphic = nullptr;

private:
    void EnsureOffscreen(int width, int height);
    TRect AreaToRender(bool handedOver, const TRect& changed, const TSurface* picture);
    void RenderOffscreen(TMessage& message, const TRect& area);
    void BlitRendered(HDC target);
    // Renders through the parent window's device context and hands the picture
    // to the window, which keeps it and presents from it.
    void PaintThroughWindow(HWND window);

    std::atomic<bool> inPaint_{false};
    std::atomic<bool> bufferedPass_{false};
    std::recursive_mutex paintLock_;
    // Under the canvas lock: the off-screen picture, the picture the last paint
    // left its result in (the off-screen one or the descendant's), and the area it
    // rendered (client coordinates). A repaint through the window hands it that
    // picture itself, which the window keeps and presents from on the main thread:
    // every paint into a picture handed over holds offscreenGuard_.
    std::shared_ptr<TSurface> offscreen_;
    std::shared_ptr<TSurface> shown_;
    std::shared_ptr<std::mutex> offscreenGuard_ = std::make_shared<std::mutex>();
    TRect renderedArea_{};
    // Set by a paint through the window: the picture to hand over, with renderedArea_.
    std::shared_ptr<TSurface> handOver_;
    // The picture the window was last handed whole or in part; only a part of the
    // same picture can follow without the rest.
    const TSurface* handedOver_ = nullptr;
    // Set while a repaint goes through the window: its picture is handed to the
    // window to keep.
    std::atomic<bool> handingOver_{false};
    // The picture the window keeps of the control may not be whole or current: the
    // next repaint through the window renders everything. Set by invalidation and
    // by paints that are not handed over; cleared by a whole one handed over.
    std::atomic<bool> wholeRepaintNeeded_{true};
};

// From now on every bitmap drawn onto a canvas holds the bitmap's canvas lock
// while it is drawn (for painting from a worker thread). Once per process; the
// second call changes nothing, and nothing undoes it.
void InstallLockedBitmapDraw();
bool LockedBitmapDrawInstalled();

}  // namespace zelk
