// Forms (top-level windows), the parent form of a control, and the screen.
#pragma once

#include <string>

#include "Controls.h"

namespace zelk {

enum class TPosition { poDesigned, poScreenCenter };

enum TFontCharset : uint8_t { DEFAULT_CHARSET = 1, RUSSIAN_CHARSET = 204 };

struct TFont {
    // "MS Sans Serif" and other absent faces fall back to the system sans-serif.
    std::string Name = "MS Sans Serif";
    // Negative: the character height in pixels.
    int Height = -11;
    uint8_t Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;
    bool Bold = false;
};

class TForm : public TWinControl {
public:
    ZELK_CLASS_NAME(TForm)
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // Width and Height are the outer size: the client area is smaller by the
    // frame and caption a form was laid out with.
    static constexpr int kFrameWidth = 8;
    static constexpr int kFrameHeight = 44;
    int ClientWidth() const override { return std::max(Width() - kFrameWidth, 0); }
    int ClientHeight() const override { return std::max(Height() - kFrameHeight, 0); }

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition value) { position_ = value; }
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& font);
    // The form has the keyboard focus of the desktop (any thread).
    bool Active() const;

    void Show();
    void Hide() { SetVisible(false); }
    void Close();

    TNotifyEvent OnResize;

protected:
    void WMSize(TMessage& message) override;
    void PlaceWidget() override;
    void ShowOrHideWidget() override;
    void WidgetClosed() override;
    void WidgetActivationChanged(bool active) override { active_.store(active); }

private:
    std::atomic<bool> active_{false};
    std::string caption_;
    TPosition position_ = TPosition::poDesigned;
    TFont font_;
};

// The form a control lies on, or nullptr.
TForm* GetParentForm(TControl* control);

// Applies a font description to a widget.
void ApplyFont(QWidget* widget, const TFont& font);

inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;

class TScreen {
public:
    int Cursor() const { return cursor_; }
    // Main thread: an hourglass (or any cursor but crDefault) over every window.
    void SetCursor(int cursor);

private:
    int cursor_ = crDefault;
};

TScreen& Screen();

}  // namespace zelk
