// Unit Animate: TZelkImageControl, a control without a window of its own that
// paints double-buffered (every paint goes to an off-screen bitmap of the client
// size and reaches the screen in one blit), can be repainted from a worker
// thread, and carries the recursive PaintLock its descendant (the animator) takes
// around every change of what it shows.
#pragma once

#include <atomic>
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
    // Must paint the image onto Canvas.
    virtual void DrawImageContent() = 0;
    // A dashed outline at design time; nothing at run time.
    void DrawDesignFrame();
    // Repaints now: on the main thread through the widget, on a worker through
    // its parent window's device context (the main thread presents the picture).
    void RepaintFromAnyThread();
    // The common reaction to a change of the shown image: size, palette, repaint.
    void RefreshImage();
    // Tells the parent form to realise a changed palette; true when it did.
    bool AnnouncePalette();

    void WMPaint(TMessage& message) override;

    bool InPaint() const { return inPaint_.load(); }
    bool BufferedPass() const { return bufferedPass_.load(); }

    // The graphic shown, set by the descendant; not owned.
    TGraphic* DisplayedGraphic = nullptr;

private:
    void PaintBuffered(HDC target);

    std::atomic<bool> inPaint_{false};
    std::atomic<bool> bufferedPass_{false};
    std::recursive_mutex paintLock_;
};

// From now on every bitmap drawn onto a canvas holds the bitmap's canvas lock
// while it is drawn (for painting from a worker thread). Once per process; the
// second call changes nothing, and nothing undoes it.
void InstallLockedBitmapDraw();
bool LockedBitmapDrawInstalled();

}  // namespace zelk
