// Private to platform/ui: the widgets behind windows and graphic controls.
#pragma once

#include <QWidget>

#include "Controls.h"

namespace zelk::ui_detail {

// A graphic control: a child widget without a native window that presents what
// the control painted with one drawImage per paint.
class TGraphicControlWidget : public QWidget {
public:
    TGraphicControlWidget(TGraphicControl* control);
    void Forget() { control_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TGraphicControl* control_;
};

// A window: fills its background with the control's colour and reports resizes,
// closing and activation to the control.
class TWindowWidget : public QWidget {
public:
    explicit TWindowWidget(TWinControl* control);
    void Forget() { control_ = nullptr; }
    void SetBackground(TColor color);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TWinControl* control_;
};

}  // namespace zelk::ui_detail
