// The standard controls of the main window, as thin wrappers of Qt widgets:
// buttons, check boxes, edits, up-down arrows, group boxes and labels.
#pragma once

#include <string>

#include "Controls.h"
#include "Forms.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zelk {

// A window that takes part in the keyboard's tab order among its siblings.
class TTabbedControl : public TWinControl {
public:
    TTabbedControl(TComponent* owner, QWidget* widget) : TWinControl(owner, widget) {}
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int value);
    void SetFont(const TFont& font) { ApplyFont(Widget(), font); }

private:
    int tabOrder_ = -1;
};

class TButton : public TTabbedControl {
public:
    ZELK_CLASS_NAME(TButton)
    explicit TButton(TComponent* owner);
    std::string Caption() const;
    void SetCaption(const std::string& value);
    // Enter presses the default button of the form.
    bool Default() const;
    void SetDefault(bool value);
    // As if the user clicked.
    void PerformClick() { Click(); }

private:
    QPushButton* button_;
};

class TCheckBox : public TTabbedControl {
public:
    ZELK_CLASS_NAME(TCheckBox)
    explicit TCheckBox(TComponent* owner);
    std::string Caption() const;
    void SetCaption(const std::string& value);
    bool Checked() const;
    // A change fires OnClick, also when made in code.
    void SetChecked(bool value);

private:
    QCheckBox* box_;
};

class TEdit : public TTabbedControl {
public:
    ZELK_CLASS_NAME(TEdit)
    explicit TEdit(TComponent* owner);
    std::string Text() const;
    // Fires OnChange when the text changes.
    void SetText(const std::string& value);
    // On every change of the text, by typing or in code.
    TNotifyEvent OnChange;

private:
    QLineEdit* edit_;
};

// Two arrow buttons that step Position within Min..Max and write it into the
// associated edit.
class TUpDown : public TTabbedControl {
public:
    ZELK_CLASS_NAME(TUpDown)
    explicit TUpDown(TComponent* owner);
    int Min() const { return min_; }
    void SetMin(int value);
    int Max() const { return max_; }
    void SetMax(int value);
    int Position() const { return position_; }
    void SetPosition(int value);
    TEdit* Associate() const { return associate_; }
    void SetAssociate(TEdit* edit);
    // The arrows: one step up or down, as a click on them does.
    void StepUp() { SetPosition(position_ + 1); }
    void StepDown() { SetPosition(position_ - 1); }

private:
    void WriteAssociate();
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    TEdit* associate_ = nullptr;
};

class TGroupBox : public TTabbedControl {
public:
    ZELK_CLASS_NAME(TGroupBox)
    explicit TGroupBox(TComponent* owner);
    std::string Caption() const;
    void SetCaption(const std::string& value);

private:
    QGroupBox* box_;
};

class TLabel : public TControl {
public:
    ZELK_CLASS_NAME(TLabel)
    explicit TLabel(TComponent* owner);
    std::string Caption() const;
    // With AutoSize (the default) the label takes the size of its text.
    void SetCaption(const std::string& value);
    void SetFont(const TFont& font);

protected:
    bool CanAutoSize(int& newWidth, int& newHeight) override;

private:
    QLabel* label_;
};

}  // namespace zelk
