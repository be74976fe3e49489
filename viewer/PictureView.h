// TPictureView: the room of the main window that the animation shows in. The
// animator lies in a window of its own, the view, as large as the zoomed picture
// or the room, whichever is smaller; a picture larger than the room scrolls with
// two bars beside the view. Ctrl+wheel over the view zooms, the wheel scrolls.
#pragma once

#include <functional>
#include <memory>

#include "display/Animator.h"
#include "platform/ui/Controls.h"
#include "viewer/Zoom.h"

class QScrollBar;

namespace zelk {

class TPictureView {
public:
    // The view and its bars go on form; animator moves into the view.
    TPictureView(TWinControl* form, TZelkGIFAnimator* animator);
    ~TPictureView();
    TPictureView(const TPictureView&) = delete;
    TPictureView& operator=(const TPictureView&) = delete;

    // The window the animator lies in.
    TWinControl* View() const { return view_; }

    const TZoom& Zoom() const { return zoom_; }
    // Shows the picture at zoom, keeping the middle of what is shown in the middle.
    void SetZoom(const TZoom& zoom);
    // The next step in (direction > 0) or out from the scale shown.
    void ZoomBy(int direction);
    // The scale the picture shows at.
    double Scale() const { return scale_; }

    // Lays view, bars and animator out in room (the form's client coordinates)
    // for the image the animator holds.
    void Arrange(const TRect& room);
    // Back to the picture's top left corner (another picture came).
    void ScrollHome();
    // The part of the form's client area the animation covers.
    TRect Shown() const;

    // Called after the scale shown changed.
    std::function<void()> OnScaleChanged;

    QScrollBar* HorizontalBar() const { return horizontal_; }
    QScrollBar* VerticalBar() const { return vertical_; }

private:
    class TWheel;
    // The animator at the bars' offsets.
    void Scroll();
    // The middle of what is shown, as a fraction of the zoomed picture.
    void MiddleShown(double& x, double& y) const;
    void ShowMiddle(double x, double y);

    TZelkGIFAnimator* animator_;
    TWinControl* view_;  // owned by the form
    QScrollBar* horizontal_;
    QScrollBar* vertical_;
    TWheel* wheel_;
    TZoom zoom_;
    double scale_ = 1.0;
    TRect room_{};
};

}  // namespace zelk
