// Controls: TControl over a QWidget, TWinControl (a window with child controls)
// and TGraphicControl (a control without a window of its own: a child widget
// without a native window, painted through its parent's device context).
//
// Threads: controls are created, changed and shown on the main thread. What a
// worker that paints needs (bounds, Visible, Parent, Color, ControlState and the
// parent's window handle) may be read from any thread; Invalidate and Repaint
// from a worker are carried out on the main thread later.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Messages.h"
#include "platform/base/Canvas.h"
#include "platform/base/Classes.h"
#include "platform/base/Gdi.h"
#include "platform/base/Types.h"

class QWidget;
class QPainter;

namespace zelk {

namespace ui_detail {
struct TWindowPicture;
class TGraphicControlWidget;
class TWindowWidget;
}  // namespace ui_detail

class TWinControl;

enum TControlStateFlag : uint32_t {
    csLButtonDown = 1u << 0,
    csClicked = 1u << 1,
    csPalette = 1u << 2,
    csReadingState = 1u << 3,
    csFocusing = 1u << 5,
    csCreating = 1u << 6,
    csPaintCopy = 1u << 7,
    csCustomPaint = 1u << 8,
};
using TControlState = uint32_t;

enum TControlStyleFlag : uint32_t {
    csAcceptsControls = 1u << 0,
    csCaptureMouse = 1u << 1,
    csDesignInteractive = 1u << 2,
    csClickEvents = 1u << 3,
    csFramed = 1u << 4,
    csSetCaption = 1u << 5,
    csOpaque = 1u << 6,
    csDoubleClicks = 1u << 7,
    csFixedWidth = 1u << 8,
    csFixedHeight = 1u << 9,
    csNoDesignVisible = 1u << 10,
    csReplicatable = 1u << 11,
    csNoStdEvents = 1u << 12,
    csParentBackground = 1u << 13,
};
using TControlStyle = uint32_t;

enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

class TControl : public TComponent {
public:
    ZELK_CLASS_NAME(TControl)
    explicit TControl(TComponent* owner);
    ~TControl() override;

    // Bounds in the parent's client coordinates.
    int Left() const { return BoundsRect().Left; }
    int Top() const { return BoundsRect().Top; }
    int Width() const { return BoundsRect().Width(); }
    int Height() const { return BoundsRect().Height(); }
    TRect BoundsRect() const;
    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }
    TRect ClientRect() const { return TRect{0, 0, ClientWidth(), ClientHeight()}; }
    // With AutoSize on, the size is what CanAutoSize proposes. From a worker the
    // change is made on the main thread later.
    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
    void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
    void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
    void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }

    bool Visible() const { return visible_.load(); }
    // Main thread: whether the control is on the screen (it and its parents shown).
    bool Showing() const;
    void SetVisible(bool value);
    TWinControl* Parent() const { return parent_.load(); }
    void SetParent(TWinControl* parent);
    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors value);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign value) { align_ = value; }
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    TColor Color() const { return color_.load(); }
    void SetColor(TColor value);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool value);
    TControlState ControlState() const { return controlState_.load(); }
    void SetControlState(TControlState value) { controlState_.store(value); }
    TControlStyle ControlStyle() const { return controlStyle_.load(); }
    void SetControlStyle(TControlStyle value) { controlStyle_.store(value); }

    // Paints again later (any thread).
    void Invalidate();
    // Paints what is waiting to be painted now (main thread).
    void Update();
    // Invalidate and Update: paints now on the main thread, later from a worker.
    void Repaint();

    // Handles a message now, in the calling thread.
    intptr_t Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    virtual void WndProc(TMessage& message);

    QWidget* Widget() const { return widget_; }
    TNotifyEvent OnClick;

protected:
    // The size auto-sizing would give; true when the control may take it.
    virtual bool CanAutoSize(int& newWidth, int& newHeight);
    // Makes the control the size auto-sizing gives.
    virtual void AdjustSize();
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void Click();

    virtual void WMPaint(TMessage& message);
    virtual void WMEraseBkgnd(TMessage& message);
    virtual void WMSize(TMessage& message);
    virtual void DefaultHandler(TMessage& message);

    // The widget of the control, made by the constructor of the concrete class;
    // the control owns it.
    void AttachWidget(QWidget* widget);
    // Main thread, after Invalidate: what was shown is out of date.
    virtual void Invalidated() {}
    // Main thread: Repaint's work, what was shown dropped and the control painted now.
    virtual void RepaintWidget();
    // The widget's geometry for these bounds (a form adds no frame of its own).
    virtual void PlaceWidget();
    virtual void ShowOrHideWidget();
    // The control's bounds changed; resized says whether the size did.
    virtual void BoundsChanged(bool resized);

private:
    friend class TWinControl;
    void StoreBounds(const TRect& bounds);
    void RememberAnchorGaps();
    void FollowParentResize(int parentWidth, int parentHeight);
    void ParentColorChanged();

    QWidget* widget_ = nullptr;
    mutable std::mutex boundsMutex_;
    TRect bounds_{};
    std::atomic<bool> visible_{true};
    std::atomic<TWinControl*> parent_{nullptr};
    std::atomic<TColor> color_{clBtnFace};
    bool parentColor_ = false;
    std::atomic<TControlState> controlState_{0};
    std::atomic<TControlStyle> controlStyle_{0};
    TAnchors anchors_ = akLeft | akTop;
    TAlign align_ = TAlign::alNone;
    bool autoSize_ = false;
    int rightGap_ = 0;
    int bottomGap_ = 0;
    bool followingParent_ = false;

protected:
    // Cleared by the destructor: calls handed to the main thread check it.
    std::shared_ptr<std::atomic<TControl*>> self_;
};

// A window: it has a handle, paints its background, and holds child controls.
class TWinControl : public TControl {
public:
    ZELK_CLASS_NAME(TWinControl)
    // The concrete class may bring its own widget; by default a plain container.
    explicit TWinControl(TComponent* owner, QWidget* widget = nullptr);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    // Back to front: later controls lie in front of earlier ones.
    TControl* Controls(int index) const;
    HWND Handle() const { return handle_.load(); }
    bool HandleAllocated() const { return handle_.load() != 0; }
    // Paints the window's own content (not its background, not its children).
    virtual void PaintWindow(HDC dc);

protected:
    void WMEraseBkgnd(TMessage& message) override;
    void BoundsChanged(bool resized) override;
    // The window's widget was resized by the window system (the user).
    void WidgetResized(int clientWidth, int clientHeight);
    // The window's widget was closed by the window system (the user).
    virtual void WidgetClosed() {}
    // The window's widget became the active window or stopped being it.
    virtual void WidgetActivationChanged(bool) {}

private:
    friend class TControl;
    friend class ui_detail::TWindowWidget;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void Present(const ui_detail::TWindowPicture& picture);
    void ResizeChildren();

    std::vector<TControl*> controls_;
    std::atomic<HWND> handle_{0};
};

// The canvas of a control without a window: it draws on the device context of
// the paint under way; outside a paint, on a scratch pixel.
class TControlCanvas : public TCanvas {
public:
    ZELK_CLASS_NAME(TControlCanvas)
    ~TControlCanvas() override;

protected:
    void CreateHandle() override;

private:
    std::unique_ptr<TSurface> scratch_;
    HDC scratchDC_ = nullptr;
};

class TGraphicControl : public TControl {
public:
    ZELK_CLASS_NAME(TGraphicControl)
    explicit TGraphicControl(TComponent* owner);
    ~TGraphicControl() override;

    TCanvas& Canvas() { return canvas_; }
    // Pictures the widget has drawn on the screen, one per paint (diagnostics).
    int PresentationCount() const { return presentations_.load(); }

    // Off by default (main thread). When on, what a repaint paints reaches the
    // screen only where it differs from the picture shown: an animation whose
    // frames change a small patch redraws that patch, and the controls lying over
    // it only where they overlap it, instead of all of them on every frame. The
    // price is a comparison of each new picture with the one shown, which a control
    // that changes all over on every paint pays for nothing. The picture of a
    // repaint on the main thread is then kept, as a worker's is, until invalidated.
    bool PresentsChangesOnly() const { return presentsChangesOnly_; }
    void SetPresentsChangesOnly(bool value) { presentsChangesOnly_ = value; }

protected:
    virtual void Paint() {}
    // Attaches the canvas to the message's device context, paints, detaches it.
    void WMPaint(TMessage& message) override;
    void Invalidated() override;
    void RepaintWidget() override;
    // From any thread: hands area (client coordinates) of a picture of the
    // control's client area to its window. The control keeps the picture itself
    // and presents from it on the main thread, under guard, until invalidated or
    // handed another; a part of a picture not kept is copied into the one kept.
    // The caller holds guard whenever it draws into picture afterwards, and hands
    // over every area it changes.
    void HandOverPicture(std::shared_ptr<TSurface> picture, const TRect& area, std::shared_ptr<std::mutex> guard);

private:
    friend class TWinControl;
    friend class ui_detail::TGraphicControlWidget;
    // Paints the part area (widget coordinates) of the widget.
    void PaintWidget(QPainter& painter, const TRect& area);
    // Paints the control through its parent window's device context into a
    // picture of the window; false without a parent window.
    bool RenderPicture(ui_detail::TWindowPicture& picture);
    // Keeps picture for the paints to come and marks what it changes on the screen
    // for painting: now (a repaint) or with the next paints (a worker's picture).
    void Keep(const ui_detail::TWindowPicture& picture, bool paintNow = false);
    void DrawPicture(QPainter& painter, const ui_detail::TWindowPicture& picture, const TRect& area);

    TControlCanvas canvas_;
    std::unique_ptr<ui_detail::TWindowPicture> kept_;  // main thread only
    std::atomic<int> presentations_{0};
    bool presentsChangesOnly_ = false;
};

}  // namespace zelk
