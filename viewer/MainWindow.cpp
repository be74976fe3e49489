#include "viewer/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QObject>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <utility>

#include "compose/FrameComposer.h"
#include "platform/base/Errors.h"
#include "platform/base/ZeroedMemory.h"
#include "platform/ui/Application.h"
#include "viewer/FolderFiles.h"
#include "viewer/FramePng.h"
#include "viewer/Settings.h"
#include "viewer/StatusLine.h"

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

// The window as laid out: its client area, the margin around the animation, and
// the column of controls, whose left edge lies this far from the right edge.
constexpr int kDesignedClientWidth = 423;
constexpr int kDesignedClientHeight = 333;
constexpr int kMargin = 8;
constexpr int kColumnFromRight = kDesignedClientWidth - 290;
constexpr int kColumnRightMargin = kDesignedClientWidth - 416;
// The status line lies below the column's count label, across the window; the
// animation keeps this much room from the bottom edge.
constexpr int kStatusHeight = 18;
constexpr int kStatusFromBottom = 19;
constexpr int kPictureFromBottom = kStatusFromBottom + 4;

// The platform's conversion without its error: false for text that is no number.
bool TryStrToInt(const std::string& text, int& value) {
    try {
        value = StrToInt(text);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

std::string Quoted(const std::string& fileName) {
    return "«" + QFileInfo(QString::fromStdString(fileName)).fileName().toStdString() + "»";
}

// The reader marks frames whose data were cut or damaged, and the image when its
// data end early; a frame decoded already may hold codes beyond its string
// table, which decode as the classic decoders took them but are damage all the
// same (zgif info and other viewers say so).
bool LoadedWithDamage(TGIFImage& image) {
    if (image.Damaged) return true;
    for (int i = 0; i < image.FrameCount(); ++i)
        if (image.FrameAt(i)->IsDamaged || image.FrameAt(i)->LastDecode.DamageSeen()) return true;
    return false;
}

void SayDamaged(const std::string& fileName) {
    MessageDlg("Файл " + Quoted(fileName) + " повреждён: показано то, что удалось прочитать.", TMsgDlgType::mtWarning,
               mbOK);
}

// "GIF89a": fewer bytes than this cannot tell a GIF from anything else yet.
constexpr int64_t kSignatureAndVersionBytes = 6;

// Of a part of a file: whether its first frame, and the separator after it, lie
// whole in it. The part may end inside any block, where the reader raises for
// data cut short or takes the end for the file's: more must come. A file that is
// wrong there raises again once it has come whole.
bool ReadsFirstFrameWhole(TGIFImage& image, TMemoryStream& data) {
    try {
        return image.ReadNextFrame(data) && !image.FrameAt(0)->IsDamaged && data.Position() < data.Size();
    } catch (const Exception&) {
        return false;
    }
}

// Reads the file aside, as far as it has come: the whole file when it has come
// whole, else its first frame, and composes the first frame, which raises for a
// file that shows nothing (the reader's error, the memory budget's, or the
// window's own text). False when a file that has not come whole does not hold
// its first frame whole yet: more of it must come. Damaged says whether what was
// read aside was found damaged.
bool ReadAside(TFileInParts& file, const std::string& fileName, bool& damaged) {
    const bool whole = file.Whole();
    TMemoryStream& data = file.Data();
    if (!whole && data.Size() < kSignatureAndVersionBytes) return false;
    data.SetPosition(0);
    TGIFImage fresh;
    fresh.DecodeCutFrames = true;
    fresh.StartReading(data);
    if (!fresh.LastRead.HoldsGif()) {
        if (!whole) return false;
        throw Exception("Файл " + Quoted(fileName) + " обрезан: в нём нет даже заголовка GIF.");
    }
    if (whole) {
        while (fresh.ReadNextFrame(data)) {
        }
    } else if (!ReadsFirstFrameWhole(fresh, data)) {
        return false;
    }
    if (fresh.FrameCount() == 0) throw Exception("В файле " + Quoted(fileName) + " нет ни одного кадра.");
    // The picture of the first frame is made once aside: a logical screen beyond
    // the memory budget is refused here, before anything shown is replaced.
    TFrameComposer trial(fresh);
    TColor key = clNone;
    trial.ComposeFrame(0, key, true);
    damaged = LoadedWithDamage(fresh);
    return true;
}

// Sets a flag for a scope.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
};

// Runs a window action; its error goes where a handler's goes (one box).
template <typename Action>
void Guarded(TForm1* form, Action action) {
    try {
        action();
    } catch (...) {
        Application().HandleException(form);
    }
}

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
            // The drag source waits for the drop to end: the file opens, and any
            // box about it shows, once the drop has been answered.
            TForm1* form = form_;
            QTimer::singleShot(0, window_, [form, file = path.toStdString()] {
                Guarded(form, [form, &file] { form->OpenFile(file); });
            });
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
    ConnectFrameField();
    SetMessageDlgCaption(TMsgDlgType::mtError, "Ошибка");
    SetMessageDlgCaption(TMsgDlgType::mtWarning, "Внимание");
    SetMessageDlgCaption(TMsgDlgType::mtInformation, "Сведения");
    Widget()->setMinimumSize(kDesignedClientWidth, kDesignedClientHeight);
}

void TForm1::CreateControls() {
    GIFA1 = Place(new TZelkGIFAnimator(this), this, 8, 8, 105, 105);
    // Most frames change a small patch of the picture: each tick redraws the
    // patch, not every control.
    GIFA1->SetPresentsChangesOnly(true);
    // The window places the animator beside the column (ArrangeControls), and it
    // plays as often as the file says.
    GIFA1->SetAutoSize(false);
    GIFA1->SetLoopCountHonoured(true);
    // A file cut short shows the rows that decode, as other viewers show it.
    GIFA1->Image()->DecodeCutFrames = true;
    GIFA1->SetOnFrameChanged([this](TObject*) {
        if (!GIFA1->Animate()) ShowFrameNumber();
        FollowFrameInStatus();
    });
    GIFA1->SetOnStop([this](TObject*) {
        ShowFrameNumber();
        ShowStatus();
    });
    // Paused, a click on the animation shows the next frame.
    GIFA1->OnClick = [this](TObject*) {
        if (!GIFA1->Animate()) StepFrame(+1);
    };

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
    // Moved in whole: GCC 12 takes the assignment of a short literal for an overlapping copy.
    OpenDialog1->InitialDir = std::string(".");
    OpenDialog1->Title = "Открыть GIF";

    lblStatus = Place(new TLabel(this), this, kMargin, kDesignedClientHeight - kStatusFromBottom,
                      kDesignedClientWidth - 2 * kMargin, kStatusHeight);
    lblStatus->SetAutoSize(false);
    lblStatus->SetFont(WindowFont(-13));

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->Filter = "PNG|*.png";
    SaveDialog1->DefaultExt = "png";
    SaveDialog1->Title = "Сохранить кадр как PNG";

    // The animator moves into a view of its own that zooms and scrolls it.
    picture_ = std::make_unique<TPictureView>(this, GIFA1);
    picture_->OnScaleChanged = [this] { ShowStatus(); };
}

void TForm1::ConnectKeysAndDrops() {
    QWidget* window = Widget();
    auto key = [this, window](QKeySequence sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [this, action] { Guarded(this, action); });
    };
    key(QKeySequence::Copy, [this] { CopyToClipboard(); });
    key(QKeySequence::Paste, [this] { PasteFromClipboard(); });
    key(QKeySequence(Qt::Key_Left), [this] { StepFrame(-1); });
    key(QKeySequence(Qt::Key_Right), [this] { StepFrame(+1); });
    key(QKeySequence::Open, [this] { btnOpenClick(this); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { btnQuitClick(this); });
    key(QKeySequence(Qt::Key_Escape), [this] { btnQuitClick(this); });
    key(QKeySequence(Qt::Key_Space), [this] { GIFA1->SetAnimate(!GIFA1->Animate()); });
    ConnectMenu();
    window->setAcceptDrops(true);
    window->installEventFilter(new TWindowEvents(this, window));
}

void TForm1::ConnectMenu() {
    QWidget* window = Widget();
    // Each action's keys work anywhere in the window, listed in the menu or not.
    auto action = [this, window](const char* text, const QList<QKeySequence>& keys, auto run) {
        auto* a = new QAction(QString::fromUtf8(text), window);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        window->addAction(a);
        QObject::connect(a, &QAction::triggered, [this, run] { Guarded(this, run); });
        return a;
    };
    auto* menu = new QMenu(window);
    // Plus needs Shift on most keyboards: Ctrl+= and the keypad's plus zoom in too.
    menu->addAction(action("Увеличить",
                           {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                            QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus))},
                           [this] { picture_->ZoomBy(+1); }));
    menu->addAction(action("Уменьшить",
                           {QKeySequence(Qt::CTRL | Qt::Key_Minus),
                            QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))},
                           [this] { picture_->ZoomBy(-1); }));
    menu->addAction(action("По размеру окна", {QKeySequence(Qt::Key_F)}, [this] { picture_->SetZoom(TZoom{TZoomMode::Fit}); }));
    menu->addAction(action("Исходный размер",
                           {QKeySequence(Qt::CTRL | Qt::Key_0),
                            QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_0))},
                           [this] { picture_->SetZoom(TZoom{TZoomMode::Fixed, 1.0}); }));
    menu->addSeparator();
    auto* speeds = new QActionGroup(window);
    const char* speedTexts[] = {"Скорость ×½", "Обычная скорость", "Скорость ×2"};
    for (size_t i = 0; i < speedActions_.size(); ++i) {
        const double speed = kSpeeds[i];
        speedActions_[i] = action(speedTexts[i], {}, [this, speed] { SetSpeed(speed); });
        speedActions_[i]->setCheckable(true);
        speedActions_[i]->setChecked(speed == 1.0);
        speeds->addAction(speedActions_[i]);
        menu->addAction(speedActions_[i]);
    }
    // One step of the three at a time, from the keyboard.
    action("Быстрее", {QKeySequence(Qt::CTRL | Qt::Key_Up)}, [this] { StepSpeed(+1); });
    action("Медленнее", {QKeySequence(Qt::CTRL | Qt::Key_Down)}, [this] { StepSpeed(-1); });
    menu->addSeparator();
    menu->addAction(action("Следующий GIF в папке", {QKeySequence(Qt::Key_PageDown)}, [this] { OpenNeighbour(+1); }));
    menu->addAction(action("Предыдущий GIF в папке", {QKeySequence(Qt::Key_PageUp)}, [this] { OpenNeighbour(-1); }));
    menu->addSeparator();
    menu->addAction(action("Сохранить кадр как PNG…", {QKeySequence::Save}, [this] { SaveFrameShown(); }));

    // The menu opens over the animation; the animator passes the request on to its view.
    QWidget* view = picture_->View()->Widget();
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested,
                     [menu, view](const QPoint& at) { menu->popup(view->mapToGlobal(at)); });
}

void TForm1::SetSpeed(double speed) {
    GIFA1->SetSpeed(speed);
    for (size_t i = 0; i < speedActions_.size(); ++i) speedActions_[i]->setChecked(kSpeeds[i] == GIFA1->Speed());
    ShowStatus();
}

void TForm1::StepSpeed(int direction) {
    const auto shown = std::find(kSpeeds.begin(), kSpeeds.end(), GIFA1->Speed());
    const int index = shown == kSpeeds.end() ? 1 : int(shown - kSpeeds.begin());
    SetSpeed(kSpeeds[size_t(std::clamp(index + (direction > 0 ? 1 : -1), 0, int(kSpeeds.size()) - 1))]);
}

// Keys the field would take for its text go to the window instead: Left and
// Right step the animation, Ctrl+C and Ctrl+V copy and paste it unless text in
// the field is selected.
class TFieldKeys : public QObject {
public:
    explicit TFieldKeys(QLineEdit* field) : QObject(field), field_(field) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool step = key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right);
        const bool clipboard = key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste);
        if (!step && !(clipboard && !field_->hasSelectedText())) return false;
        key->ignore();  // not the field's: the window's shortcut runs
        return true;
    }

private:
    QLineEdit* field_;
};

void TForm1::ConnectFrameField() {
    auto* field = static_cast<QLineEdit*>(edIndex->Widget());
    field->installEventFilter(new TFieldKeys(field));
    QObject::connect(field, &QLineEdit::editingFinished, [this] { Guarded(this, [this] { FrameFieldDone(); }); });
}

void TForm1::btnOpenClick(TObject*) {
    const std::string folder = LastFolder();
    if (!folder.empty()) OpenDialog1->InitialDir = folder;
    if (!OpenDialog1->Execute()) return;
    RememberFolderOf(OpenDialog1->FileName);
    OpenFile(OpenDialog1->FileName);
}

void TForm1::SaveFrameShown() {
    TColor key = clNone;
    const std::unique_ptr<TBitmap> picture = GIFA1->CopyFrameShown(key);
    if (picture == nullptr) return;
    // The frame stays what it is while the dialog is open.
    const QImage image = ImageOfPicture(*picture, key);
    const QFileInfo shown(QString::fromStdString(fileName_.empty() ? "кадр" : fileName_));
    std::string folder = LastFolder();
    if (folder.empty()) folder = fileName_.empty() ? "." : shown.absolutePath().toStdString();
    SaveDialog1->InitialDir = folder;
    SaveDialog1->FileName = (QDir(QString::fromStdString(folder)).filePath(shown.completeBaseName()) + "-" +
                             QString::number(GIFA1->FrameIndex() + 1) + ".png")
                                .toStdString();
    if (!SaveDialog1->Execute()) return;
    RememberFolderOf(SaveDialog1->FileName);
    SavePng(image, SaveDialog1->FileName);
}

void TForm1::OpenFile(const std::string& fileName) {
    browsed_ = fileName;
    auto file = std::make_unique<TFileInParts>(fileName);
    if (file->FileSize() == 0) throw Exception("Файл " + Quoted(fileName) + " пуст: в нём нет GIF.");
    const bool whole = file->FileSize() <= Reading.WholeFileBytes;
    file->BringIn(whole ? file->FileSize() : Reading.FirstBytes);
    bool damaged = false;
    while (!ReadAside(*file, fileName, damaged)) file->BringIn(2 * file->Data().Size());
    // The image read aside is checked, not kept: the animator's own reads the same
    // bytes again, of a large file only its first frame. Assigning the image read
    // aside would decode every frame at once to fit the logical screen.
    StopReading();
    file->Data().SetPosition(0);
    GIFA1->SetParent(picture_->View());
    GIFA1->StartReading(file->Data());
    fileName_ = fileName;
    if (whole) {
        while (GIFA1->ReadMoreFrames(file->Data(), std::chrono::steady_clock::time_point::max())) {
        }
    } else {
        reading_ = std::move(file);
        readingDamaged_ = damaged;
        QueueReadSlice();
    }
    ShowLoadedImage();
    if (whole && damaged) SayDamaged(fileName);
}

void TForm1::QueueReadSlice() {
    QTimer::singleShot(0, Widget(), [this] { Guarded(this, [this] { ReadSlice(); }); });
}

void TForm1::ReadSlice() {
    if (reading_ == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + Reading.Slice;
    bool more = true;
    try {
        // The file comes in first; frames are read once it is whole, so that no
        // frame is taken for cut where only its bytes are still to come.
        if (reading_->Whole())
            more = GIFA1->ReadMoreFrames(reading_->Data(), deadline);
        else
            reading_->BringInUntil(deadline);
    } catch (...) {
        StopReading();
        ShowFramesRead();
        throw;
    }
    if (more) {
        QueueReadSlice();
        return;
    }
    const std::string fileName = fileName_;
    const bool damaged = readingDamaged_;
    StopReading();
    ShowFramesRead();
    // The file's bytes, read into the frames, go back to the system.
    ReturnFreedMemory();
    if (damaged || LoadedWithDamage(*GIFA1->Image())) SayDamaged(fileName);
}

void TForm1::ReadToTheEnd() {
    while (reading_ != nullptr) ReadSlice();
}

void TForm1::StopReading() {
    reading_.reset();
    GIFA1->StopReading();
}

void TForm1::ShowFramesRead() {
    ShowFrameCount();
    ShowFrameRange();
    ShowStatus();
}

void TForm1::ShowFrameRange() {
    // A range that no longer holds the number shown moves the number, which is
    // not an entry of the user's that would stop the animation.
    TFlagScope showing(showingFrameNumber_);
    UpDown1->SetMin(0);
    UpDown1->SetMax(std::max(0, GIFA1->Image()->FrameCount() - 1));
}

void TForm1::OpenNeighbour(int direction) {
    if (browsed_.empty()) return;
    const std::string folder = QFileInfo(QString::fromStdString(browsed_)).absolutePath().toStdString();
    const std::string next = NeighbourOf(GifsInFolder(folder), browsed_, direction);
    if (!next.empty()) OpenFile(next);
}

void TForm1::ShowLoadedImage() {
    GIFA1->SetVisible(true);
    GIFA1->SetAnimate(true);
    ShowFrameCount();
    ShowFrameRange();
    ShowFrameNumber();
    picture_->ScrollHome();
    FitWindowToPicture();
    ShowStatus();
    // What the animation shown before held (a large file's pixels and data) goes
    // back to the system instead of staying with a window that lives on.
    ReturnFreedMemory();
}

void TForm1::btnQuitClick(TObject*) { Application().Terminate(); }

void TForm1::cbTranspClick(TObject*) { GIFA1->SetTransparent(cbTransp->Checked()); }

void TForm1::cbGrayClick(TObject*) {
    // Every frame turns gray, the ones still to be read too.
    ReadToTheEnd();
    GIFA1->Image()->ConvertToGray(cbGray->Checked());
}

void TForm1::btnStartClick(TObject*) { GIFA1->SetAnimate(true); }

void TForm1::btnStopClick(TObject*) { GIFA1->SetAnimate(false); }

void TForm1::edIndexChange(TObject*) {
    if (showingFrameNumber_) return;
    {
        // Stopping shows the frame on screen: not in the field being typed into.
        TFlagScope keep(showingFrameNumber_);
        GIFA1->SetAnimate(false);
    }
    // An entry under way ("", "-", ...) is no number yet; it is judged when the
    // field is left or confirmed.
    int frame = 0;
    if (TryStrToInt(edIndex->Text(), frame)) GIFA1->SetFrameIndex(frame);
}

void TForm1::FrameFieldDone() {
    const std::string text = edIndex->Text();
    int frame = 0;
    const bool number = TryStrToInt(text, frame);
    ShowFrameNumber();
    if (!number) StrToInt(text);  // the conversion's error, with the text
}

void TForm1::ShowFrameNumber() {
    if (showingFrameNumber_ || GIFA1->Image()->FrameCount() == 0) return;
    const int frame = GIFA1->FrameIndex();
    TFlagScope showing(showingFrameNumber_);
    if (UpDown1->Position() != frame) UpDown1->SetPosition(frame);  // writes the field too
    const std::string number = std::to_string(frame);
    if (edIndex->Text() != number) edIndex->SetText(number);
}

void TForm1::FormResize(TObject*) {
    ShowFrameCount();
    ArrangeControls();
}

void TForm1::ShowFrameCount() {
    const std::string count = std::to_string(GIFA1->Image()->FrameCount());
    Label1->SetCaption(FramesToCome() ? "Прочитано: " + count + " кадров…" : "Всего: " + count + " кадров");
    ArrangeControls();
}

int TForm1::ColumnLeft() const { return std::min(ClientWidth() - kColumnFromRight, Label1->Left()); }

TRect TForm1::PictureArea() const {
    return TRect{kMargin, kMargin, std::max(kMargin, ColumnLeft() - kMargin),
                 std::max(kMargin, ClientHeight() - kPictureFromBottom)};
}

void TForm1::ArrangeControls() {
    // The label ends at the column's right edge at the latest: a longer count
    // moves it to the left, into the column's margin and the room beside it.
    const int designedLeft = ClientWidth() - kColumnFromRight + 1;
    const int left = std::min(designedLeft, ClientWidth() - kColumnRightMargin - Label1->Width());
    if (left != Label1->Left()) Label1->SetBounds(left, Label1->Top(), Label1->Width(), Label1->Height());
    // The picture at its own size or as zoomed, scaled down to the area unless the
    // user chose a zoom; a larger picture scrolls.
    if (picture_ == nullptr) return;
    picture_->Arrange(PictureArea());
    const TRect status = Bounds(kMargin, ClientHeight() - kStatusFromBottom, ClientWidth() - 2 * kMargin, kStatusHeight);
    if (status != lblStatus->BoundsRect()) {
        lblStatus->SetBounds(status.Left, status.Top, status.Width(), status.Height());
        ShowStatus();
    }
}

namespace {
// Nobody reads a frame number that changes 25 times a second, but laying out the
// line each time cost a tenth of playing a large animation.
constexpr std::chrono::milliseconds kStatusInterval{200};
}  // namespace

void TForm1::FollowFrameInStatus() {
    const auto now = std::chrono::steady_clock::now();
    if (!GIFA1->Animate() || now - statusShownAt_ >= kStatusInterval) {
        ShowStatus();
        return;
    }
    if (std::exchange(statusDue_, true)) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(statusShownAt_ + kStatusInterval - now);
    QTimer::singleShot(static_cast<int>(wait.count()), lblStatus->Widget(), [this] {
        if (std::exchange(statusDue_, false)) ShowStatus();
    });
}

void TForm1::ShowStatus() {
    statusShownAt_ = std::chrono::steady_clock::now();
    statusDue_ = false;
    TGIFImage& image = *GIFA1->Image();
    const int frame = GIFA1->FrameIndex();
    TStatus status;
    status.FrameCount = image.FrameCount();
    if (frame >= 0 && frame < status.FrameCount) {
        TGIFFrame& shown = *image.FrameAt(frame);
        status.Frame = frame;
        status.DelayMs = shown.DelayMs;
        status.Colors = shown.Item->Colors.Count;
    } else {
        status.FrameCount = 0;
    }
    status.Width = image.LogicalWidth();
    status.Height = image.LogicalHeight();
    status.Scale = picture_ != nullptr ? picture_->Scale() : 1.0;
    status.Speed = GIFA1->Speed();
    const QString details = QString::fromStdString(StatusDetails(status));
    QString line = details;
    if (!details.isEmpty()) {
        // The name gives way first: the figures stay readable in a narrow window.
        const QString name = fileName_.empty() ? QStringLiteral("из буфера обмена")
                                               : QString::fromStdString(Quoted(fileName_));
        const QString gap = QStringLiteral("   ");
        const QFontMetrics metrics(lblStatus->Widget()->font());
        // Eight characters of the name at least: below that the line's end gives way.
        const int least = metrics.horizontalAdvance(QString(8, u'n'));
        const int room = lblStatus->Width() - metrics.horizontalAdvance(gap + details);
        line = metrics.elidedText(name, Qt::ElideMiddle, std::max(least, room)) + gap + details;
        lblStatus->Widget()->setToolTip(name + gap + details);
    }
    if (line.toStdString() != lblStatus->Caption()) lblStatus->SetCaption(line.toStdString());
}

void TForm1::FitWindowToPicture() {
    TGIFImage& image = *GIFA1->Image();
    const int columnRoom = ClientWidth() - ColumnLeft() + kMargin;
    int width = std::max(kDesignedClientWidth, kMargin + image.LogicalWidth() + columnRoom);
    int height = std::max(kDesignedClientHeight, kMargin + image.LogicalHeight() + kPictureFromBottom);
    int left = Left();
    int top = Top();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        width = std::min(width, room.width() - kFrameWidth);
        height = std::min(height, room.height() - kFrameHeight);
        left = std::clamp(left, room.left(), std::max(room.left(), room.right() + 1 - width - kFrameWidth));
        top = std::clamp(top, room.top(), std::max(room.top(), room.bottom() + 1 - height - kFrameHeight));
    }
    if (width != ClientWidth() || height != ClientHeight() || left != Left() || top != Top())
        SetBounds(left, top, width + kFrameWidth, height + kFrameHeight);
    ArrangeControls();
}

void TForm1::CopyToClipboard() {
    ReadToTheEnd();  // the whole animation, not the frames read so far
    Clipboard().Assign(*GIFA1->Image());
}

void TForm1::PasteFromClipboard() {
    TGIFImage pasted;  // as with a file: a paste that fails leaves what is shown
    Clipboard().AssignTo(pasted);
    StopReading();
    GIFA1->SetParent(picture_->View());
    Clipboard().AssignTo(*GIFA1->Image());
    fileName_.clear();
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
    ShowFrameNumber();
}

}  // namespace zelk
