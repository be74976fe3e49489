/*
 * Wraps Qt widgets as controls whose captions, texts and check marks live in the widget itself and
 * are read back from it. User actions arrive as Qt signals and run the handlers inside Guarded,
 * which sends exceptions to the application's report; the same change made in code calls the
 * handler directly, so its exception reaches the caller. TUpDown keeps its own position and pushes
 * it one way into its edit, whose OnChange then fires. Labels measure themselves again after each
 * new caption or font.
 */
#include "StdCtrls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Application.h"

namespace zelk {

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// An exception must not leave a Qt signal handler: it goes to the application's
// report, as an error from any handler does.
template <typename Call>
void Guarded(Call call) {
    try {
        call();
    } catch (...) {
        Application().HandleException(nullptr);
    }
}

}  // namespace

// Rebuilds the tab chain of all siblings with a non-negative order, since Qt only takes pairs of
// the form "second after first". Orders 2, 0, 1 on A, B, C give the pairs B-C and C-A. Gaps are
// harmless, equal orders keep the parent's child order, and a negative value leaves the control
// out. Without a parent the number is only stored.
void TTabbedControl::SetTabOrder(int value) {
    tabOrder_ = value;
    TWinControl* parent = Parent();
    if (parent == nullptr) return;
    std::vector<TTabbedControl*> order;
    for (int i = 0; i < parent->ControlCount(); ++i)
        if (auto* c = dynamic_cast<TTabbedControl*>(parent->Controls(i)); c != nullptr && c->tabOrder_ >= 0)
            order.push_back(c);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tabOrder_ < b->tabOrder_; });
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
}

// ---- TButton -----------------------------------------------------------------

TButton::TButton(TComponent* owner) : TTabbedControl(owner, new QPushButton) {
    button_ = static_cast<QPushButton*>(Widget());
    // The lambda holds a bare this, and the connection lasts as long as the button, so the control
    // must not go before its widget.
    QObject::connect(button_, &QPushButton::clicked, [this] { Guarded([this] { Click(); }); });
}

std::string TButton::Caption() const { return button_->text().toStdString(); }
void TButton::SetCaption(const std::string& value) { button_->setText(ToQt(value)); }
bool TButton::Default() const { return button_->isDefault(); }
void TButton::SetDefault(bool value) { button_->setDefault(value); }

// ---- TCheckBox ---------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* owner) : TTabbedControl(owner, new QCheckBox) {
    box_ = static_cast<QCheckBox*>(Widget());
    // The user's click has already toggled the box when this runs.
    QObject::connect(box_, &QCheckBox::clicked, [this] { Guarded([this] { Click(); }); });
}

std::string TCheckBox::Caption() const { return box_->text().toStdString(); }
void TCheckBox::SetCaption(const std::string& value) { box_->setText(ToQt(value)); }
bool TCheckBox::Checked() const { return box_->isChecked(); }

void TCheckBox::SetChecked(bool value) {
    // Setting the present state again fires nothing.
    if (value == Checked()) return;
    box_->setChecked(value);
    // Qt's setChecked does not emit clicked, so the handler is run by hand, once per change.
    Click();
}

// ---- TEdit -------------------------------------------------------------------

TEdit::TEdit(TComponent* owner) : TTabbedControl(owner, new QLineEdit) {
    edit_ = static_cast<QLineEdit*>(Widget());
    QObject::connect(edit_, &QLineEdit::textChanged, [this] {
        Guarded([this] {
            if (OnChange) OnChange(this);
        });
    });
}

std::string TEdit::Text() const { return edit_->text().toStdString(); }

void TEdit::SetText(const std::string& value) {
    // Also ends recursion: an OnChange handler that writes the same text back stops here.
    if (value == Text()) return;
    // In code the change's handler raises to the caller, as a setter does.
    const QSignalBlocker quiet(edit_);
    // With signals on, textChanged would run OnChange as well, and the call below would make it
    // twice.
    edit_->setText(ToQt(value));
    if (OnChange) OnChange(this);
}

// ---- TUpDown -----------------------------------------------------------------

TUpDown::TUpDown(TComponent* owner) : TTabbedControl(owner, new QWidget) {
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (bool up : {true, false}) {
        auto* arrow = new QToolButton;
        arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        // Holding an arrow down repeats clicked, and so the step.
        arrow->setAutoRepeat(true);
        arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(arrow);
        QObject::connect(arrow, &QToolButton::clicked, [this, up] {
            Guarded([this, up] { up ? StepUp() : StepDown(); });
        });
    }
}

void TUpDown::SetMin(int value) {
    min_ = value;
    // Drags the other limit along to keep min_ <= max_, which std::clamp requires. From 0..100 at
    // position 0, SetMin(150) gives 150..150, and the position moves to 150.
    if (max_ < min_) max_ = min_;
    SetPosition(position_);
}

void TUpDown::SetMax(int value) {
    max_ = value;
    if (min_ > max_) min_ = max_;
    SetPosition(position_);
}

void TUpDown::SetPosition(int value) {
    // StepUp at 100 of 0..100 asks for 101, is clamped back to 100 and returns below without
    // writing to the edit.
    value = std::clamp(value, min_, max_);
    if (value == position_) return;
    // Stored before the edit is written, so an OnChange handler already reads the new position.
    position_ = value;
    WriteAssociate();
}

void TUpDown::SetAssociate(TEdit* edit) {
    // Not owned: the pointer is followed at every change of position, so reset it to nullptr
    // before the edit is destroyed. A new edit receives the current position at once.
    associate_ = edit;
    WriteAssociate();
}

void TUpDown::WriteAssociate() {
    if (associate_ != nullptr) associate_->SetText(std::to_string(position_));
}

// ---- TGroupBox ---------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* owner) : TTabbedControl(owner, new QGroupBox) {
    box_ = static_cast<QGroupBox*>(Widget());
}

std::string TGroupBox::Caption() const { return box_->title().toStdString(); }
void TGroupBox::SetCaption(const std::string& value) { box_->setTitle(ToQt(value)); }

// ---- TLabel ------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TControl(owner) {
    label_ = new QLabel;
    AttachWidget(label_);
    // Comes after label_ is set, because CanAutoSize reads it.
    SetAutoSize(true);
}

std::string TLabel::Caption() const { return label_->text().toStdString(); }

void TLabel::SetCaption(const std::string& value) {
    label_->setText(ToQt(value));
    AdjustSize();
}

void TLabel::SetFont(const TFont& font) {
    ApplyFont(label_, font);
    AdjustSize();
}

bool TLabel::CanAutoSize(int& newWidth, int& newHeight) {
    // The hint depends on both text and font, which is why both setters call AdjustSize.
    const QSize hint = label_->sizeHint();
    newWidth = hint.width();
    newHeight = hint.height();
    return true;
}

}  // namespace zelk
