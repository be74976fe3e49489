#include "viewer/MainWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QObject>
#include <QShortcut>
#include <QUrl>
#include <QWidget>

#include "platform/base/Errors.h"
#include "platform/ui/Application.h"

namespace zelk {

TForm1* Form1 = nullptr;

namespace {

TFont WindowFont(int height, bool bold = false) {
    TFont font;
    font.Name = "MS Sans Serif";
    font.Height = height;
    font.Charset = RUSSIAN_CHARSET;
    font.Color = clWindowText;
    font.Bold = bold;
    return font;
}

template <typename Control>
Control* Place(Control* control, TWinControl* parent, int left, int top, int width, int height) {
    control->SetParent(parent);
    control->SetBounds(left, top, width, height);
    return control;
}

constexpr TAnchors kRightBottom = akRight | akBottom;

bool IsGifFile(const QString& path) { return path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive); }

// Files dragged from a file manager (the first .gif among them opens), and the
// window leaving and coming back to the screen.
class TWindowEvents : public QObject {
public:
    TWindowEvents(TForm1* form, QWidget* window) : QObject(window), form_(form), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide ||
                                   event->type() == QEvent::Show)) {
            form_->WindowOnScreen(window_->isVisible() && !window_->isMinimized());
            return false;
        }
        if (event->type() == QEvent::DragEnter) {
            auto* enter = static_cast<QDragEnterEvent*>(event);
            if (!GifOf(enter->mimeData()).isEmpty()) enter->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = GifOf(drop->mimeData());
            if (path.isEmpty()) return true;
            drop->acceptProposedAction();
            try {
                form_->OpenFile(path.toStdString());
            } catch (...) {
                Application().HandleException(form_);
            }
            return true;
        }
        return false;
    }

private:
    static QString GifOf(const QMimeData* mime) {
        if (mime == nullptr) return {};
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile() && IsGifFile(url.toLocalFile())) return url.toLocalFile();
        return {};
    }

    TForm1* form_;
    QWidget* window_;
};

}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner) {
    SetCaption("   ZELK GIF Animator");
    SetBounds(495, 123, 431, 377);
    SetPosition(TPosition::poScreenCenter);
    SetColor(clBtnFace);
    SetFont(WindowFont(-13));
    CreateControls();
    OnResize = [this](TObject* sender) { FormResize(sender); };
    ConnectKeysAndDrops();
}

void TForm1::CreateControls() {
    GIFA1 = Place(new TZelkGIFAnimator(this), this, 8, 8, 105, 105);
    // Most frames change a small patch of the picture, and the right-hand column
    // lies over a wide animation: each tick redraws the patch, not every control.
    GIFA1->SetPresentsChangesOnly(true);

    Label1 = Place(new TLabel(this), this, 291, 293, 4, 20);
    Label1->SetFont(WindowFont(-16));
    Label1->SetAnchors(kRightBottom);

    auto button = [this](int left, int top, int width, int height, const char* caption, int tabOrder,
                         void (TForm1::*handler)(TObject*)) {
        auto* b = Place(new TButton(this), this, left, top, width, height);
        b->SetCaption(caption);
        b->SetAnchors(kRightBottom);
        b->SetTabOrder(tabOrder);
        b->OnClick = [this, handler](TObject* sender) { (this->*handler)(sender); };
        return b;
    };
    auto checkBox = [this](int left, int top, int width, int height, const char* caption, int tabOrder,
                           void (TForm1::*handler)(TObject*)) {
        auto* c = Place(new TCheckBox(this), this, left, top, width, height);
        c->SetCaption(caption);
        c->SetAnchors(kRightBottom);
        c->SetTabOrder(tabOrder);
        c->OnClick = [this, handler](TObject* sender) { (this->*handler)(sender); };
        return c;
    };

    btnOpen = button(291, 61, 124, 32, "ОТКРЫТЬ", 0, &TForm1::btnOpenClick);
    btnOpen->SetDefault(true);
    btnQuit = button(291, 178, 124, 30, "ВЫХОД", 1, &TForm1::btnQuitClick);
    cbTransp = checkBox(291, 10, 105, 17, "Прозрачно", 2, &TForm1::cbTranspClick);
    btnStart = button(291, 102, 125, 33, "ПУСК", 3, &TForm1::btnStartClick);
    btnStop = button(290, 140, 125, 29, "СТОП", 4, &TForm1::btnStopClick);
    cbGray = checkBox(291, 35, 65, 17, "Серый", 5, &TForm1::cbGrayClick);

    gbIndex = Place(new TGroupBox(this), this, 291, 213, 125, 68);
    gbIndex->SetCaption("  Показ кадра  ");
    gbIndex->SetAnchors(kRightBottom);
    gbIndex->SetTabOrder(6);

    edIndex = Place(new TEdit(gbIndex), gbIndex, 8, 24, 41, 28);
    edIndex->SetText("1");
    edIndex->SetFont(WindowFont(-16, true));
    edIndex->SetTabOrder(0);

    UpDown1 = Place(new TUpDown(gbIndex), gbIndex, 49, 24, 20, 28);
    UpDown1->SetMin(0);
    UpDown1->SetMax(1);
    UpDown1->SetPosition(1);
    UpDown1->SetAssociate(edIndex);
    UpDown1->SetTabOrder(1);
    // Connected last, so that setting up the field and its arrows stops nothing.
    edIndex->OnChange = [this](TObject* sender) { edIndexChange(sender); };

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = "GIF|*.gif";
    OpenDialog1->InitialDir = ".";
}

void TForm1::ConnectKeysAndDrops() {
    QWidget* window = Widget();
    auto key = [this, window](QKeySequence sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [this, action] {
            try {
                action();
            } catch (...) {
                Application().HandleException(this);
            }
        });
    };
    key(QKeySequence::Copy, [this] { CopyToClipboard(); });
    key(QKeySequence::Paste, [this] { PasteFromClipboard(); });
    key(QKeySequence(Qt::Key_Left), [this] { StepFrame(-1); });
    key(QKeySequence(Qt::Key_Right), [this] { StepFrame(+1); });
    window->setAcceptDrops(true);
    window->installEventFilter(new TWindowEvents(this, window));
}

void TForm1::btnOpenClick(TObject*) {
    if (!OpenDialog1->Execute()) return;
    OpenFile(OpenDialog1->FileName);
}

void TForm1::OpenFile(const std::string& fileName) {
    GIFA1->SetParent(this);
    // Read aside first: a file that fails raises here, and the animation shown,
    // its count and its range stay as they were. The bytes are then read again
    // into the animator's own image.
    TMemoryStream data;
    data.LoadFromFile(fileName);
    TGIFImage trial;
    trial.LoadFromStream(data);
    data.SetPosition(0);
    GIFA1->Image()->LoadFromStream(data);
    ShowLoadedImage();
}

void TForm1::ShowLoadedImage() {
    GIFA1->SetVisible(true);
    GIFA1->SetAnimate(true);
    ShowFrameCount();
    UpDown1->SetMin(0);
    UpDown1->SetMax(GIFA1->Image()->FrameCount() - 1);
}

void TForm1::btnQuitClick(TObject*) { Application().Terminate(); }

void TForm1::cbTranspClick(TObject*) { GIFA1->SetTransparent(cbTransp->Checked()); }

void TForm1::cbGrayClick(TObject*) { GIFA1->Image()->ConvertToGray(cbGray->Checked()); }

void TForm1::btnStartClick(TObject*) { GIFA1->SetAnimate(true); }

void TForm1::btnStopClick(TObject*) { GIFA1->SetAnimate(false); }

void TForm1::edIndexChange(TObject*) {
    GIFA1->SetAnimate(false);
    GIFA1->SetFrameIndex(StrToInt(edIndex->Text()));
}

void TForm1::FormResize(TObject*) { ShowFrameCount(); }

void TForm1::ShowFrameCount() {
    Label1->SetCaption("Всего: " + std::to_string(GIFA1->Image()->FrameCount()) + " кадров");
}

void TForm1::CopyToClipboard() { Clipboard().Assign(*GIFA1->Image()); }

void TForm1::PasteFromClipboard() {
    GIFA1->SetParent(this);
    TGIFImage trial;  // as with a file: a paste that fails leaves what is shown
    Clipboard().AssignTo(trial);
    Clipboard().AssignTo(*GIFA1->Image());
    ShowLoadedImage();
}

void TForm1::WindowOnScreen(bool onScreen) {
    // Animate stays on: only the ticks pause. Enabling the timer again starts a
    // fresh interval, so the frames missed meanwhile are not caught up.
    TZelkTimer* timer = GIFA1->FrameTimer();
    if (!GIFA1->Animate() || timer->Enabled() == onScreen) return;
    timer->SetEnabled(onScreen);
}

void TForm1::StepFrame(int delta) {
    const int count = GIFA1->Image()->FrameCount();
    if (GIFA1->Animate() || count == 0) return;
    GIFA1->SetFrameIndex((GIFA1->FrameIndex() + delta + count) % count);
}

}  // namespace zelk
