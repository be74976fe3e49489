/*
 * Fits a picture into a room at the chosen zoom and scrolls it when it is larger. Arrange turns
 * the zoom into a scale, sizes the view and bars, then places the animator. The bars' values hold
 * the scroll offset: the wheel filter passes events to a bar, whose valueChanged signal moves the
 * animator through Scroll. SetZoom reuses the room of the last Arrange, so Arrange has to come
 * first.
 */
#include "viewer/PictureView.h"

#include <QApplication>
#include <QObject>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

namespace zelk {

// Ctrl+wheel zooms; the wheel alone scrolls what the bars scroll.
class TPictureView::TWheel : public QObject {
public:
    TWheel(TPictureView* view, QObject* parent) : QObject(parent), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // Only the sign of the turn counts, so 120 and 240 both zoom one step; a purely
            // sideways turn is swallowed without zooming.
            const int turn = wheel->angleDelta().y();
            if (turn != 0) view_->ZoomBy(turn);
            return true;
        }
        const bool sideways = wheel->angleDelta().x() != 0 || (wheel->modifiers() & Qt::ShiftModifier);
        // isHidden asks about the bar itself, even while the form is not on screen. With no
        // vertical bar, a plain wheel moves the horizontal one.
        QScrollBar* bar = sideways || view_->vertical_->isHidden() ? view_->horizontal_ : view_->vertical_;
        if (!bar->isHidden()) QCoreApplication::sendEvent(bar, event);
        return true;
    }

private:
    TPictureView* view_;
};

TPictureView::TPictureView(TWinControl* form, TZelkGIFAnimator* animator)
    : animator_(animator), view_(new TWinControl(form)) {
    view_->SetParent(form);
    view_->SetParentColor(true);
    // The view takes the animator's place on the form, so this must read Left and Top before the
    // animator moves to 0, 0.
    view_->SetBounds(animator->Left(), animator->Top(), animator->Width(), animator->Height());
    animator->SetParent(view_);
    animator->SetBounds(0, 0, animator->Width(), animator->Height());
    horizontal_ = new QScrollBar(Qt::Horizontal, form->Widget());
    vertical_ = new QScrollBar(Qt::Vertical, form->Widget());
    for (QScrollBar* bar : {horizontal_, vertical_}) {
        bar->hide();
        bar->setSingleStep(20);
        QObject::connect(bar, &QScrollBar::valueChanged, [this] { Scroll(); });
    }
    wheel_ = new TWheel(this, view_->Widget());
    view_->Widget()->installEventFilter(wheel_);
}

// The bars and the wheel's filter refer to this view: they go with it.
TPictureView::~TPictureView() {
    delete wheel_;
    delete horizontal_;
    delete vertical_;
}

void TPictureView::SetZoom(const TZoom& zoom) {
    double x = 0.5, y = 0.5;
    // Measured before Arrange changes the sizes; 0.5 stands when the animator has no size.
    // OnScaleChanged runs inside Arrange, before the middle is restored.
    MiddleShown(x, y);
    zoom_ = zoom;
    Arrange(room_);
    ShowMiddle(x, y);
}

void TPictureView::ZoomBy(int direction) {
    TGIFImage& image = *animator_->Image();
    // Starts from the scale shown, not zoom_.Factor: a picture fitted at 0.4 steps in to 0.5 and
    // becomes Fixed. With no further step the mode stays.
    const double next = ZoomStep(scale_, direction, TPictureSize{image.LogicalWidth(), image.LogicalHeight()});
    if (next != scale_) SetZoom(TZoom{TZoomMode::Fixed, next});
}

void TPictureView::Arrange(const TRect& room) {
    room_ = room;
    TGIFImage& image = *animator_->Image();
    const TPictureSize picture{image.LogicalWidth(), image.LogicalHeight()};
    if (picture.Width < 1 || picture.Height < 1) {
        // Nothing to show yet: the view holds the empty animator where it lies.
        view_->SetBounds(room.Left, room.Top, std::min(animator_->Width(), room.Width()),
                         std::min(animator_->Height(), room.Height()));
        horizontal_->hide();
        vertical_->hide();
        return;
    }
    const double before = scale_;
    scale_ = ScaleFor(zoom_, picture, TPictureSize{room.Width(), room.Height()});
    const TPictureSize zoomed = Scaled(picture, scale_);
    // A bar takes room from the other direction, which may then need its bar too.
    const int thickness = horizontal_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bool across = false, down = false;
    // In a 100 × 100 room with bars 10 thick, a 95 × 120 picture first needs only the vertical
    // bar; the second pass finds 95 > 90 and adds the horizontal one.
    for (int pass = 0; pass < 2; ++pass) {
        across = zoomed.Width > room.Width() - (down ? thickness : 0);
        down = zoomed.Height > room.Height() - (across ? thickness : 0);
    }
    const int width = std::max(1, std::min(zoomed.Width, room.Width() - (down ? thickness : 0)));
    const int height = std::max(1, std::min(zoomed.Height, room.Height() - (across ? thickness : 0)));
    view_->SetBounds(room.Left, room.Top, width, height);
    {
        // The bars' new ranges move the animator once, below.
        const QSignalBlocker quietAcross(horizontal_), quietDown(vertical_);
        // The range is the part out of view: 300 zoomed in a width of 200 gives 0 to 100. A
        // picture that fits gets 0 to 0, which resets the value.
        horizontal_->setRange(0, zoomed.Width - width);
        horizontal_->setPageStep(width);
        horizontal_->setGeometry(room.Left, room.Top + height, width, thickness);
        horizontal_->setVisible(across);
        vertical_->setRange(0, zoomed.Height - height);
        vertical_->setPageStep(height);
        vertical_->setGeometry(room.Left + width, room.Top, thickness, height);
        vertical_->setVisible(down);
    }
    animator_->SetStretch(scale_ != 1.0);
    animator_->SetBounds(-horizontal_->value(), -vertical_->value(), zoomed.Width, zoomed.Height);
    if (scale_ != before && OnScaleChanged) OnScaleChanged();
}

void TPictureView::ScrollHome() {
    horizontal_->setValue(0);
    vertical_->setValue(0);
}

void TPictureView::Scroll() {
    animator_->SetBounds(-horizontal_->value(), -vertical_->value(), animator_->Width(), animator_->Height());
}

TRect TPictureView::Shown() const {
    const TRect view = view_->BoundsRect();
    const TRect a = animator_->BoundsRect();
    TRect shown;
    // The animator's bounds are relative to the view, so they are shifted into the form's
    // coordinates first.
    IntersectRect(shown, view, TRect{view.Left + a.Left, view.Top + a.Top, view.Left + a.Right, view.Top + a.Bottom});
    return shown;
}

void TPictureView::MiddleShown(double& x, double& y) const {
    const int width = animator_->Width(), height = animator_->Height();
    if (width < 1 || height < 1) return;
    x = (horizontal_->value() + view_->Width() / 2.0) / width;
    y = (vertical_->value() + view_->Height() / 2.0) / height;
}

void TPictureView::ShowMiddle(double x, double y) {
    // Reverses MiddleShown: 0.5 of 800 zoomed pixels in a view of 200 gives 300. setValue clamps
    // to the range, so near an edge the middle shifts.
    horizontal_->setValue(int(x * animator_->Width() - view_->Width() / 2.0));
    vertical_->setValue(int(y * animator_->Height() - view_->Height() / 2.0));
}

}  // namespace zelk
