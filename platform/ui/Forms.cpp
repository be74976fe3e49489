/*
 * Keeps a form's bounds, caption, font and visibility and mirrors them onto its top-level Qt
 * widget; also applies fonts to widgets and sets the application-wide cursor. Setters store the
 * value first, then push it to the widget, while PlaceWidget and ShowOrHideWidget carry bounds and
 * visibility across. Widgets belong to the main thread, so Active answers other threads from an
 * atomic flag.
 */
#include "Forms.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "MainThread.h"

namespace zelk {

TForm::TForm(TComponent* owner) : TWinControl(owner) {
    SetVisible(false);
    SetBounds(0, 0, 320, 240);
    ApplyFont(Widget(), font_);
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string& value) {
    caption_ = value;
    Widget()->setWindowTitle(QString::fromStdString(value));
}

void TForm::SetFont(const TFont& font) {
    font_ = font;
    ApplyFont(Widget(), font_);
}

bool TForm::Active() const {
    if (!InMainThread()) return active_.load();
    return Widget()->isVisible() && Widget()->isActiveWindow();
}

void TForm::Show() {
    if (position_ == TPosition::poScreenCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Centres the outer size: a 320 by 240 form on a 1920 by 1040 area at (0, 0) lands at
            // (800, 400). Without a primary screen the old bounds stay.
            SetBounds(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2, Width(),
                      Height());
        }
    }
    SetVisible(true);
    Widget()->activateWindow();
}

void TForm::Close() { Widget()->close(); }

void TForm::WidgetClosed() { SetVisible(false); }

void TForm::PlaceWidget() {
    Widget()->move(Left(), Top());
    // The widget gets the client area: 320 by 240 outside becomes 312 by 196.
    Widget()->resize(ClientWidth(), ClientHeight());
}

void TForm::ShowOrHideWidget() { Widget()->setVisible(Visible()); }

void TForm::WMSize(TMessage& message) {
    TWinControl::WMSize(message);
    if (OnResize) OnResize(this);
}

TForm* GetParentForm(TControl* control) {
    while (control != nullptr && control->Parent() != nullptr) control = control->Parent();
    // A null argument, or a topmost control that is no form, gives nullptr.
    return dynamic_cast<TForm*>(control);
}

namespace {
constexpr int kNarrowFallbackStretch = 88;
}  // namespace

void ApplyFont(QWidget* widget, const TFont& font) {
    QFont f = widget->font();
    if (font.Name != "MS Sans Serif")
        f.setFamily(QString::fromStdString(font.Name));
    else
        // Layouts made for that narrow face leave its width to the text: the wider
        // desktop sans-serif is narrowed to fit them ("Всего: 25 кадров" at 16
        // pixels in a label 132 pixels from the window's edge).
        f.setStretch(kNarrowFallbackStretch);
    // -11 means 11 pixels; zero or a positive Height leaves the widget's size alone.
    if (font.Height < 0) f.setPixelSize(-font.Height);
    f.setBold(font.Bold);
    widget->setFont(f);
}

TScreen& Screen() {
    static TScreen screen;
    return screen;
}

void TScreen::SetCursor(int cursor) {
    if (cursor == cursor_) return;
    // Qt stacks override cursors: the previous one is popped first, so at most one of ours is on
    // the stack.
    if (cursor_ != crDefault) QGuiApplication::restoreOverrideCursor();
    cursor_ = cursor;
    if (cursor_ == crHourGlass) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else if (cursor_ != crDefault) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
}

}  // namespace zelk
