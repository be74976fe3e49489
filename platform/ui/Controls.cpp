#include "Controls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <cstring>

#include "Application.h"
#include "ControlWidgets.h"
#include "MainThread.h"
#include "WindowRegistry.h"
#include "Windows.h"

namespace zelk {

using ui_detail::TWindowPicture;

namespace {

QColor ToQColor(TColor color) {
    const auto rgb = static_cast<uint32_t>(ColorToRGB(color));
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// An exception must not leave a Qt event handler: report it after the handler,
// outside painting (a message box inside a paint would paint again).
void ReportLater(std::exception_ptr error) {
    PostToMainThread([error] { std::rethrow_exception(error); });
}

}  // namespace

// ---- widgets ---------------------------------------------------------------

namespace ui_detail {

TGraphicControlWidget::TGraphicControlWidget(TGraphicControl* control) : control_(control) {
    // Every paint covers the whole widget with the control's picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TGraphicControlWidget::paintEvent(QPaintEvent* event) {
    if (control_ == nullptr) return;
    QPainter painter(this);
    const QRect area = event->rect();
    control_->PaintWidget(painter, Bounds(area.x(), area.y(), area.width(), area.height()));
}

void TGraphicControlWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (control_ != nullptr && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        try {
            control_->Click();
        } catch (...) {
            ReportLater(std::current_exception());
        }
    }
}

TWindowWidget::TWindowWidget(TWinControl* control) : control_(control) { setAutoFillBackground(true); }

void TWindowWidget::SetBackground(TColor color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(color));
    setPalette(p);
}

void TWindowWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (control_ != nullptr) control_->WidgetResized(width(), height());
}

void TWindowWidget::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (control_ != nullptr) control_->WidgetClosed();
}

void TWindowWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (control_ != nullptr && event->type() == QEvent::ActivationChange)
        control_->WidgetActivationChanged(isActiveWindow());
}

}  // namespace ui_detail

// ---- TControl --------------------------------------------------------------

TControl::TControl(TComponent* owner)
    : TComponent(owner), self_(std::make_shared<std::atomic<TControl*>>(this)) {}

TControl::~TControl() {
    self_->store(nullptr);
    SetParent(nullptr);
    if (auto* w = dynamic_cast<ui_detail::TGraphicControlWidget*>(widget_)) w->Forget();
    if (auto* w = dynamic_cast<ui_detail::TWindowWidget*>(widget_)) w->Forget();
    delete widget_;
}

void TControl::AttachWidget(QWidget* widget) {
    widget_ = widget;
    widget_->hide();
}

TRect TControl::BoundsRect() const {
    std::lock_guard lock(boundsMutex_);
    return bounds_;
}

void TControl::StoreBounds(const TRect& bounds) {
    std::lock_guard lock(boundsMutex_);
    bounds_ = bounds;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    if (!InMainThread()) {
        // A worker's change (auto-sizing during a repaint) moves the widget later.
        PostToMainThread([self = self_, left, top, width, height] {
            if (TControl* control = self->load()) control->SetBounds(left, top, width, height);
        });
        return;
    }
    if (autoSize_ && !HasState(csLoading)) {
        int w = width, h = height;
        if (CanAutoSize(w, h)) {
            width = w;
            height = h;
        }
    }
    const TRect old = BoundsRect();
    const TRect next = Bounds(left, top, std::max(width, 0), std::max(height, 0));
    if (next == old) return;
    StoreBounds(next);
    BoundsChanged(next.Width() != old.Width() || next.Height() != old.Height());
}

void TControl::BoundsChanged(bool resized) {
    PlaceWidget();
    if (!followingParent_) RememberAnchorGaps();
    if (resized) Perform(WM_SIZE, 0, static_cast<intptr_t>((Height() << 16) | (Width() & 0xFFFF)));
    Invalidate();
}

void TControl::PlaceWidget() {
    if (widget_ == nullptr) return;
    const TRect b = BoundsRect();
    widget_->setGeometry(b.Left, b.Top, b.Width(), b.Height());
}

void TControl::RememberAnchorGaps() {
    TWinControl* parent = Parent();
    if (parent == nullptr) return;
    const TRect b = BoundsRect();
    rightGap_ = parent->ClientWidth() - b.Right;
    bottomGap_ = parent->ClientHeight() - b.Bottom;
}

void TControl::FollowParentResize(int parentWidth, int parentHeight) {
    if ((anchors_ & (akRight | akBottom)) == 0) return;
    TRect b = BoundsRect();
    int left = b.Left, top = b.Top, width = b.Width(), height = b.Height();
    if (anchors_ & akRight) {
        if (anchors_ & akLeft)
            width = parentWidth - rightGap_ - left;
        else
            left = parentWidth - rightGap_ - width;
    }
    if (anchors_ & akBottom) {
        if (anchors_ & akTop)
            height = parentHeight - bottomGap_ - top;
        else
            top = parentHeight - bottomGap_ - height;
    }
    followingParent_ = true;
    SetBounds(left, top, width, height);
    followingParent_ = false;
}

void TControl::SetAnchors(TAnchors value) {
    anchors_ = value;
    RememberAnchorGaps();
}

void TControl::SetVisible(bool value) {
    if (value == Visible()) return;
    visible_.store(value);
    ShowOrHideWidget();
}

void TControl::ShowOrHideWidget() {
    if (widget_ == nullptr) return;
    // Without a parent the widget would become a window of its own.
    widget_->setVisible(Visible() && Parent() != nullptr);
}

void TControl::SetParent(TWinControl* parent) {
    TWinControl* old = Parent();
    if (parent == old) return;
    if (old != nullptr) old->RemoveControl(this);
    parent_.store(parent);
    if (widget_ != nullptr) {
        widget_->setParent(parent != nullptr ? parent->Widget() : nullptr);
        PlaceWidget();
    }
    if (parent != nullptr) {
        parent->InsertControl(this);
        if (parentColor_) color_.store(parent->Color());
        RememberAnchorGaps();
    }
    ShowOrHideWidget();
}

void TControl::SetAutoSize(bool value) {
    if (value == autoSize_) return;
    autoSize_ = value;
    if (value) AdjustSize();
}

bool TControl::CanAutoSize(int&, int&) { return true; }

void TControl::AdjustSize() {
    if (HasState(csLoading)) return;
    SetBounds(Left(), Top(), Width(), Height());
}

void TControl::SetColor(TColor value) {
    parentColor_ = false;
    if (value == Color()) return;
    color_.store(value);
    if (auto* window = dynamic_cast<ui_detail::TWindowWidget*>(widget_)) window->SetBackground(value);
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (int i = 0; i < self->ControlCount(); ++i) self->Controls(i)->ParentColorChanged();
    Invalidate();
}

void TControl::SetParentColor(bool value) {
    if (value == parentColor_) return;
    parentColor_ = value;
    if (value) ParentColorChanged();
}

void TControl::ParentColorChanged() {
    if (!parentColor_ || Parent() == nullptr) return;
    const TColor inherited = Parent()->Color();
    SetColor(inherited);
    parentColor_ = true;
}

void TControl::Invalidate() {
    if (!InMainThread()) {
        PostToMainThread([self = self_] {
            if (TControl* control = self->load()) control->Invalidate();
        });
        return;
    }
    Invalidated();
    if (widget_ != nullptr) widget_->update();
}

bool TControl::Showing() const { return widget_ != nullptr && widget_->isVisible(); }

void TControl::Update() {
    if (!InMainThread() || widget_ == nullptr) return;
    // The pending paints wait as one update request at the top-level widget.
    QCoreApplication::sendPostedEvents(widget_->window(), QEvent::UpdateRequest);
}

void TControl::Repaint() {
    if (!InMainThread()) {
        Invalidate();
        return;
    }
    RepaintWidget();
}

void TControl::RepaintWidget() {
    Invalidated();
    if (widget_ != nullptr) widget_->repaint();
}

intptr_t TControl::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    TMessage message{msg, wParam, lParam, 0};
    WndProc(message);
    return message.Result;
}

void TControl::WndProc(TMessage& message) {
    switch (message.Msg) {
        case WM_PAINT: WMPaint(message); break;
        case WM_ERASEBKGND: WMEraseBkgnd(message); break;
        case WM_SIZE: WMSize(message); break;
        default: DefaultHandler(message); break;
    }
}

void TControl::WMPaint(TMessage& message) { DefaultHandler(message); }
void TControl::WMEraseBkgnd(TMessage& message) { DefaultHandler(message); }
void TControl::WMSize(TMessage& message) { DefaultHandler(message); }
void TControl::DefaultHandler(TMessage& message) { message.Result = 0; }

void TControl::Click() {
    if (OnClick) OnClick(this);
}

// ---- TWinControl -----------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner) {
    SetControlStyle(csAcceptsControls);
    if (widget == nullptr) {
        auto* window = new ui_detail::TWindowWidget(this);
        window->SetBackground(Color());
        widget = window;
    }
    AttachWidget(widget);
    handle_.store(ui_detail::RegisterWindow(
        [self = self_](TMessage& message) {
            if (TControl* control = self->load()) control->WndProc(message);
        },
        [self = self_](const TWindowPicture& picture) {
            if (auto* window = dynamic_cast<TWinControl*>(self->load())) window->Present(picture);
        }));
}

TWinControl::~TWinControl() {
    // The children's widgets are the children's to free, not Qt's.
    while (!controls_.empty()) controls_.back()->SetParent(nullptr);
    const HWND handle = handle_.exchange(0);
    ui_detail::UnregisterWindow(handle);
}

TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount()) ListIndexError(index);
    return controls_[static_cast<size_t>(index)];
}

void TWinControl::InsertControl(TControl* control) { controls_.push_back(control); }

void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void TWinControl::PaintWindow(HDC dc) {
    // A plain window has no content of its own; its background comes with
    // WM_ERASEBKGND and its children paint themselves.
    TMessage message{WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0, 0};
    DefaultHandler(message);
}

void TWinControl::WMEraseBkgnd(TMessage& message) {
    auto dc = reinterpret_cast<HDC>(message.WParam);
    if (dc != nullptr) FillSolidRect(dc, ClientRect(), Color());
    message.Result = 1;
}

void TWinControl::BoundsChanged(bool resized) {
    TControl::BoundsChanged(resized);
    if (resized) ResizeChildren();
}

void TWinControl::ResizeChildren() {
    ui_detail::SetWindowClientSize(Handle(), ClientWidth(), ClientHeight());
    for (TControl* control : std::vector<TControl*>(controls_)) control->FollowParentResize(ClientWidth(), ClientHeight());
}

void TWinControl::WidgetResized(int clientWidth, int clientHeight) {
    if (clientWidth == ClientWidth() && clientHeight == ClientHeight()) return;
    const TRect b = BoundsRect();
    StoreBounds(Bounds(b.Left, b.Top, b.Width() + clientWidth - ClientWidth(), b.Height() + clientHeight - ClientHeight()));
    ResizeChildren();
    Perform(WM_SIZE, 0, static_cast<intptr_t>((clientHeight << 16) | (clientWidth & 0xFFFF)));
}

void TWinControl::Present(const TWindowPicture& picture) {
    for (TControl* control : controls_) {
        auto* graphic = dynamic_cast<TGraphicControl*>(control);
        TRect overlap;
        if (graphic != nullptr && graphic->Visible() && IntersectRect(overlap, graphic->BoundsRect(), picture.rect))
            graphic->Keep(picture);
    }
}

// ---- TControlCanvas ---------------------------------------------------------

TControlCanvas::~TControlCanvas() { DeleteDC(scratchDC_); }

void TControlCanvas::CreateHandle() {
    if (scratchDC_ == nullptr) {
        scratch_ = std::make_unique<TSurface>(1, 1, 32);
        scratchDC_ = CreateSurfaceDC(scratch_.get());
    }
    handle_ = scratchDC_;
}

// ---- TGraphicControl ---------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner) {
    AttachWidget(new ui_detail::TGraphicControlWidget(this));
}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::WMPaint(TMessage& message) {
    auto dc = reinterpret_cast<HDC>(message.WParam);
    if (dc == nullptr) return;
    canvas_.Lock();
    canvas_.SetHandle(dc);
    try {
        Paint();
    } catch (...) {
        canvas_.SetHandle(nullptr);
        canvas_.Unlock();
        throw;
    }
    canvas_.SetHandle(nullptr);
    canvas_.Unlock();
}

void TGraphicControl::Invalidated() { kept_.reset(); }

namespace {

bool Contains(const TRect& outer, const TRect& inner) {
    return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right && inner.Bottom <= outer.Bottom;
}

// The rectangle of the window a picture's surface covers.
TRect WindowRectOf(const TWindowPicture& picture) {
    return Bounds(picture.origin.X, picture.origin.Y, picture.surface->Width(), picture.surface->Height());
}

// The guards of two pictures for a scope: a live picture is read or written only
// under its own. Both guards of one control are one mutex, taken once.
class PictureGuards {
public:
    PictureGuards(const TWindowPicture& a, const TWindowPicture* b) {
        if (a.guard) first_ = std::unique_lock(*a.guard);
        if (b != nullptr && b->guard && b->guard != a.guard) second_ = std::unique_lock(*b->guard);
    }

private:
    std::unique_lock<std::mutex> first_;
    std::unique_lock<std::mutex> second_;
};

// Copies area (window coordinates, inside both pictures) from one picture to
// another.
void CopyArea(const TWindowPicture& from, const TWindowPicture& to, const TRect& area) {
    PictureGuards guards(from, &to);
    const size_t bytes = static_cast<size_t>(area.Width()) * 4;
    const size_t fromColumn = static_cast<size_t>(area.Left - from.origin.X) * 4;
    const size_t toColumn = static_cast<size_t>(area.Left - to.origin.X) * 4;
    for (int y = area.Top; y < area.Bottom; ++y)
        std::memcpy(to.surface->Row(y - to.origin.Y) + toColumn, from.surface->Row(y - from.origin.Y) + fromColumn, bytes);
}

}  // namespace

// Painted at once into a picture and kept: the picture shown before tells which
// part of the widget the new one changes, and only that part is painted.
void TGraphicControl::RepaintWidget() {
    // A widget off the screen paints nothing now; it paints in full when shown.
    if (!presentsChangesOnly_ || !Showing()) {
        TControl::RepaintWidget();
        return;
    }
    std::unique_ptr<TWindowPicture> shown = std::move(kept_);
    // A live picture kept is drawn into by the render below: nothing to compare.
    if (shown != nullptr && shown->guard) shown.reset();
    Invalidated();  // what a repaint tells the control, as without the option
    TWindowPicture picture;
    if (!RenderPicture(picture)) {
        TControl::RepaintWidget();
        return;
    }
    kept_ = std::move(shown);  // what the new picture is compared with
    Keep(picture, true);
}

// A picture that covers the control replaces the one kept; with
// PresentsChangesOnly only the part that differs from the one kept is painted
// again. A worker that repaints only what changed hands over a part: of its own
// live picture kept, it is presented from there; otherwise it goes into the kept
// picture, which stays whole; without a whole picture to put it in, the control
// is invalidated.
void TGraphicControl::Keep(const TWindowPicture& picture, bool paintNow) {
    const TRect b = BoundsRect();
    TRect shown;
    if (!IntersectRect(shown, b, WindowRectOf(picture))) return;
    TRect area;
    if (!IntersectRect(area, picture.rect, shown)) return;
    // Only the control whose picture it is keeps a live picture: others copy.
    const bool copyOnly = picture.guard && picture.from != this;
    const bool sameSurface = kept_ != nullptr && kept_->surface == picture.surface;
    if (Contains(picture.rect, shown) && !copyOnly) {
        // A picture drawn into the very surface kept has nothing to be compared with.
        if (presentsChangesOnly_ && kept_ != nullptr && !sameSurface) {
            PictureGuards guards(picture, kept_.get());
            const TRect changed = ui_detail::ChangedRect(*kept_, picture);
            if (!IntersectRect(area, changed, shown)) area = TRect{};
        }
        kept_ = std::make_unique<TWindowPicture>(picture);
    } else if (sameSurface && Contains(kept_->rect, shown)) {
        // The part was drawn into the picture kept: shown from there as it is.
    } else if (kept_ != nullptr && Contains(kept_->rect, shown) && Contains(WindowRectOf(*kept_), area)) {
        CopyArea(picture, *kept_, area);
    } else {
        // As after an invalidation: the next repaint, from any thread, renders it all.
        Invalidated();
        if (Widget() != nullptr) Widget()->update();
        return;
    }
    QWidget* widget = Widget();
    if (widget == nullptr || area.IsEmpty()) return;
    const QRect part(area.Left - b.Left, area.Top - b.Top, area.Width(), area.Height());
    if (paintNow)
        widget->repaint(part);
    else
        widget->update(part);
}

void TGraphicControl::HandOverPicture(std::shared_ptr<TSurface> picture, const TRect& area,
                                      std::shared_ptr<std::mutex> guard) {
    TWinControl* parent = Parent();
    if (picture == nullptr || area.IsEmpty() || parent == nullptr || !parent->HandleAllocated()) return;
    const TRect b = BoundsRect();
    const TWindowPicture handed{std::move(picture), TRect{area.Left + b.Left, area.Top + b.Top, area.Right + b.Left,
                                                          area.Bottom + b.Top},
                                TPoint{b.Left, b.Top}, std::move(guard), this};
    ui_detail::PresentPicture(parent->Handle(), handed);
}

void TGraphicControl::DrawPicture(QPainter& painter, const TWindowPicture& picture, const TRect& area) {
    const TRect b = BoundsRect();
    // The part of the picture the paint asks for, in window coordinates.
    TRect r;
    if (!IntersectRect(r, picture.rect, Bounds(area.Left + b.Left, area.Top + b.Top, area.Width(), area.Height()))) return;
    PictureGuards guard(picture, nullptr);
    TSurface& s = *picture.surface;
    const QImage image(s.Bits(), s.Width(), s.Height(), s.Stride(), QImage::Format_RGB32);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(r.Left - b.Left, r.Top - b.Top), image,
                      QRect(r.Left - picture.origin.X, r.Top - picture.origin.Y, r.Width(), r.Height()));
    presentations_.fetch_add(1);
}

bool TGraphicControl::RenderPicture(TWindowPicture& picture) {
    TWinControl* parent = Parent();
    if (parent == nullptr) return false;
    std::shared_ptr<TSurface> surface;
    HDC dc = ui_detail::AcquireWindowDC(parent->Handle(), &surface);
    if (dc == nullptr) return false;
    const TRect b = BoundsRect();
    IntersectClipRect(dc, b.Left, b.Top, b.Right, b.Bottom);
    picture = TWindowPicture{surface, GetClipBox(dc)};
    MoveWindowOrg(dc, b.Left, b.Top);
    if ((ControlStyle() & csOpaque) == 0) FillSolidRect(dc, TRect{0, 0, b.Width(), b.Height()}, parent->Color());
    try {
        Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
    } catch (...) {
        ReportLater(std::current_exception());
    }
    ui_detail::ReleaseWindowDC(parent->Handle(), dc, false);
    return true;
}

void TGraphicControl::PaintWidget(QPainter& painter, const TRect& area) {
    // A picture kept (a worker's, or with PresentsChangesOnly a repaint's) is
    // shown as it is until the control is invalidated.
    if (kept_ == nullptr) {
        TWindowPicture picture;
        if (!RenderPicture(picture)) return;
        if (!picture.rect.IsEmpty()) DrawPicture(painter, picture, area);
        return;
    }
    DrawPicture(painter, *kept_, area);
}

}  // namespace zelk
