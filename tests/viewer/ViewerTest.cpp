// The main window on the offscreen platform: its layout, the handlers through
// the widgets' own signals (so errors take the way a user's click takes), the
// open dialog answered by a hook, and the clipboard exchange over Qt's clipboard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QWheelEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <algorithm>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <optional>

#include "tests/display/AnimatorFixtures.h"
#include "platform/ui/WindowClipboard.h"
#include "compose/FrameComposer.h"
#include "viewer/FolderFiles.h"
#include "viewer/MainWindow.h"

namespace zelk {
namespace {

using test::Bytes;
using test::MessageBoxes;

std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("zelk-viewer-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

void Click(TControl* control) { static_cast<QAbstractButton*>(control->Widget())->click(); }

// The window's key, as pressing it reaches the window wherever the focus is: a
// shortcut of its own or the key of one of its actions.
void Press(TForm1& form, const QKeySequence& sequence) {
    for (QShortcut* shortcut : form.Widget()->findChildren<QShortcut*>())
        if (shortcut->key() == sequence) {
            emit shortcut->activated();
            return;
        }
    for (QAction* action : form.Widget()->actions())
        if (action->shortcuts().contains(sequence)) {
            action->trigger();
            return;
        }
    ADD_FAILURE() << "no key " << sequence.toString().toStdString();
}

void Wheel(QWidget* widget, int turn, Qt::KeyboardModifiers modifiers) {
    QWheelEvent wheel(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, turn), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
}

// The viewer's settings go to a folder of the test's own, fresh for each test,
// never to the user's.
std::filesystem::path SettingsFolder() {
    return std::filesystem::temp_directory_path() / ("zelk-viewer-config-" + std::to_string(::getpid()));
}

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(SettingsFolder());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(SettingsFolder().string()));
        test::EnsureApplication();
        InstallWindowClipboard();
        MessageBoxes::Instance().Take();
        form_ = std::make_unique<TForm1>(nullptr);
        SetOpenDialogHook([this](TOpenDialog&, std::string& name) {
            if (!chosen_) return false;
            name = *chosen_;
            return true;
        });
    }
    void TearDown() override {
        SetOpenDialogHook({});
        form_.reset();
        for (const auto& file : files_) std::filesystem::remove(file);
        std::filesystem::remove_all(SettingsFolder());
    }

    // "ОТКРЫТЬ" with the dialog answering this file (or Cancel for nullopt).
    void Open(std::optional<std::string> file) {
        chosen_ = std::move(file);
        Click(form_->btnOpen);
    }
    std::string File(const std::string& name, const Bytes& bytes) {
        files_.push_back(WriteFile(name, bytes));
        return files_.back();
    }
    std::vector<std::string> Boxes() { return MessageBoxes::Instance().Take(); }

    std::unique_ptr<TForm1> form_;
    std::optional<std::string> chosen_;
    std::vector<std::string> files_;
};

TEST_F(Viewer, WindowAndControlsAsLaidOut) {
    TForm1& f = *form_;
    EXPECT_EQ(f.Caption(), "   ZELK GIF Animator");
    EXPECT_EQ(f.ClientWidth(), 423);
    EXPECT_EQ(f.ClientHeight(), 333);
    struct Expected {
        TControl* control;
        TRect bounds;
        std::string caption;
    };
    const Expected table[] = {
        {f.btnOpen, {291, 61, 415, 93}, "ОТКРЫТЬ"},    {f.btnQuit, {291, 178, 415, 208}, "ВЫХОД"},
        {f.cbTransp, {291, 10, 396, 27}, "Прозрачно"}, {f.btnStart, {291, 102, 416, 135}, "ПУСК"},
        {f.btnStop, {290, 140, 415, 169}, "СТОП"},     {f.cbGray, {291, 35, 356, 52}, "Серый"},
        {f.gbIndex, {291, 213, 416, 281}, "  Показ кадра  "},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.caption);
        EXPECT_EQ(e.control->BoundsRect(), e.bounds);
        EXPECT_EQ(e.control->Anchors(), akRight | akBottom);
        std::string caption;
        if (auto* b = dynamic_cast<TButton*>(e.control)) caption = b->Caption();
        if (auto* c = dynamic_cast<TCheckBox*>(e.control)) caption = c->Caption();
        if (auto* g = dynamic_cast<TGroupBox*>(e.control)) caption = g->Caption();
        EXPECT_EQ(caption, e.caption);
    }
    EXPECT_TRUE(f.btnOpen->Default());
    EXPECT_EQ(f.Label1->Caption(), "");
    EXPECT_EQ(f.edIndex->Text(), "1");
    EXPECT_EQ(f.edIndex->Parent(), f.gbIndex);
    EXPECT_EQ(f.UpDown1->Min(), 0);
    EXPECT_EQ(f.UpDown1->Max(), 1);
    EXPECT_EQ(f.UpDown1->Position(), 1);
    EXPECT_FALSE(f.cbTransp->Checked());
    EXPECT_TRUE(f.GIFA1->Transparent());
    EXPECT_FALSE(f.GIFA1->Animate());
    EXPECT_EQ(f.OpenDialog1->Filter, "GIF|*.gif");
}

TEST_F(Viewer, ResizingMovesTheColumnAndRewritesTheLabel) {
    form_->SetBounds(0, 0, 531, 427);
    test::PumpFor(50);
    EXPECT_EQ(form_->btnOpen->Left(), 391);
    EXPECT_EQ(form_->btnOpen->Top(), 111);
    EXPECT_EQ(form_->Picture().Shown().Left, 8);
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 0 кадров");
}

TEST_F(Viewer, OpenPlaysTheFileCountsItsFramesAndSetsTheRange) {
    Open(File("three.gif", test::PlainAnimation(3)));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(form_->GIFA1->Visible());
    EXPECT_TRUE(form_->GIFA1->Animate());
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 3);
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 3 кадров");
    EXPECT_EQ(form_->UpDown1->Min(), 0);
    EXPECT_EQ(form_->UpDown1->Max(), 2);
}

TEST_F(Viewer, OpensAPublicAnimationOfPartialFrames) {
    // Frames drawn over their predecessors, 380 of them: read aside and read again.
    Open(std::string(ZELK_CORPUS_DIR) + "/wuffs/gifplayer-muybridge.gif");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 380 кадров");
    EXPECT_TRUE(form_->GIFA1->Animate());
}

TEST_F(Viewer, DroppedGifOpensLikeTheOpenButton) {
    auto drop = [this](const std::string& file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        // As a drag from a file manager comes: entering, then dropping.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_->Widget(), &enter);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_->Widget(), &event);
        // The drop is answered before the file opens (and before any box about it).
        EXPECT_TRUE(Boxes().empty());
        test::PumpFor(50);
    };
    drop(File("two.gif", test::PlainAnimation(2)));
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 2 кадров");
    EXPECT_TRUE(form_->GIFA1->Animate());
    drop(File("notes.txt", Bytes{'h', 'i'}));  // not a .gif: ignored
    Bytes broken = test::PlainAnimation(3);
    broken[4] = '8';  // "GIF88a"
    drop(File("broken.gif", broken));
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 2);
}

TEST_F(Viewer, OneFrameFileGivesRangeZeroToZero) {
    Open(File("one.gif", test::PlainAnimation(1)));
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 1 кадров");
    EXPECT_EQ(form_->UpDown1->Min(), 0);
    EXPECT_EQ(form_->UpDown1->Max(), 0);
}

TEST_F(Viewer, CancelledOpenChangesNothing) {
    Open(std::nullopt);
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 0);
    EXPECT_FALSE(form_->GIFA1->Animate());
    EXPECT_EQ(form_->Label1->Caption(), "");
    EXPECT_EQ(form_->UpDown1->Max(), 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Viewer, BrokenFileShowsTheReadersErrorAndKeepsTheAnimation) {
    Open(File("four.gif", test::PlainAnimation(4)));
    Bytes broken = test::PlainAnimation(2);
    broken[3] = '7';
    broken[4] = '0';  // "GIF70a"
    Open(File("broken.gif", broken));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Unknown GIF version"});
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 4);
    EXPECT_TRUE(form_->GIFA1->Animate());
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 4 кадров");
    EXPECT_EQ(form_->UpDown1->Max(), 3);

    Open(File("truncated.gif", Bytes(broken.begin(), broken.begin() + 8)));
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 4);
}

// A file of frames claiming 16384 x 16384 in a few bytes each: the picture of
// its screen needs 1 GiB, the whole memory budget.
Bytes ScreenBomb(int frames) {
    test::GifBuilder gif;
    gif.Start(16384, 16384, 2);
    for (int i = 0; i < frames; ++i) gif.Image(0, 0, 16384, 16384, 0, Bytes{2, 1, 0x2C, 0});
    return gif.Trailer().bytes();
}

// Files that show nothing are answered with one box each, in the window's words
// or the reader's, and the animation shown before plays on.
TEST_F(Viewer, FilesThatShowNothingAreAnsweredOnceAndTheAnimationStays) {
    Open(File("four.gif", test::LoopingPlainAnimation(4)));
    const Bytes gif = test::PlainAnimation(2);
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;  // a part of the box's text
    };
    const Case cases[] = {
        {"empty.gif", {}, "empty.gif» пуст"},
        {"text.gif", Bytes{'h', 'e', 'l', 'l', 'o'}, "Unknown GIF version"},
        {"header.gif", Bytes(gif.begin(), gif.begin() + 9), "header.gif» обрезан"},
        {"noframes.gif", test::GifBuilder().Start(4, 3, 2).Trailer().bytes(), "нет ни одного кадра"},
        {"bomb.gif", ScreenBomb(1000), "more than the budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(File(c.name, c.bytes));
        const std::vector<std::string> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.message), std::string::npos) << boxes[0];
        EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 4);
        EXPECT_TRUE(form_->GIFA1->Animate());
        EXPECT_EQ(form_->Label1->Caption(), "Всего: 4 кадров");
    }
    test::PumpFor(100);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Viewer, ADamagedFilePlaysWhatDecodesAndSaysSo) {
    Bytes gif = test::PlainAnimation(3);
    gif.resize(gif.size() - 6);  // the last frame's data cut inside a sub-block
    Open(File("cut.gif", gif));
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("cut.gif» повреждён"), std::string::npos) << boxes[0];
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 3);
    EXPECT_TRUE(form_->GIFA1->Animate());

    // The rows of a cut interlaced picture that decode show; the rest stays index 0.
    Open(std::string(ZELK_CORPUS_DIR) + "/wuffs/hippopotamus.interlaced.truncated.gif");
    const std::vector<std::string> cut = Boxes();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NE(cut[0].find("truncated.gif» повреждён"), std::string::npos) << cut[0];
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 1);

    // A frame whose codes reach beyond the string table: Clear, pixel 0, then
    // code 7 where 6 is the next free entry, End.
    Open(File("beyond.gif", test::GifBuilder().Start(2, 1, 4).Image(0, 0, 2, 1, 0, {2, 2, 0xC4, 0x0B, 0}).Trailer().bytes()));
    const std::vector<std::string> beyond = Boxes();
    ASSERT_EQ(beyond.size(), 1u);
    EXPECT_NE(beyond[0].find("beyond.gif» повреждён"), std::string::npos) << beyond[0];
}

// Reading as for a large file, however small the test's files: a file above a
// few dozen bytes shows its first frame at once and is read behind it, a
// millisecond a slice.
void ReadBehindFirstFrame(TForm1& form) { form.Reading = TReadingOptions{64, 32, std::chrono::milliseconds(1)}; }

bool ReadToEnd(TForm1& form) { return test::PumpUntil([&form] { return !form.FramesToCome(); }); }

TEST_F(Viewer, ALargeFileShowsItsFirstFrameAndReadsTheRestBehindIt) {
    ReadBehindFirstFrame(*form_);
    const Bytes gif = test::PlainAnimation(40, 50);
    Open(File("forty.gif", gif));
    EXPECT_TRUE(form_->FramesToCome());
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 1);
    EXPECT_EQ(form_->Label1->Caption(), "Прочитано: 1 кадров…");
    EXPECT_TRUE(form_->GIFA1->Animate());
    ASSERT_TRUE(ReadToEnd(*form_));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 40 кадров");
    EXPECT_EQ(form_->UpDown1->Max(), 39);
    // The frames of a whole read, where the file holds them.
    TGIFImage whole;
    test::LoadInto(whole, gif);
    TGIFImage& read = *form_->GIFA1->Image();
    ASSERT_EQ(read.FrameCount(), whole.FrameCount());
    for (int i = 0; i < whole.FrameCount(); ++i) {
        EXPECT_EQ(read.FrameAt(i)->DataOffset, whole.FrameAt(i)->DataOffset) << i;
        EXPECT_EQ(read.FrameAt(i)->Item->CodeStream->Bytes(), whole.FrameAt(i)->Item->CodeStream->Bytes()) << i;
    }
    EXPECT_TRUE(test::PumpUntil([this] { return form_->GIFA1->FrameIndex() >= 3; })) << "plays on";
}

// The first part of a large file may end anywhere, in a block or a colour
// table: that only says more must come, never that the file is wrong.
TEST_F(Viewer, TheFirstPartOfALargeFileMayEndAnywhere) {
    const std::string file = File("forty.gif", test::PlainAnimation(40));
    for (int first = 1; first <= 80; ++first) {
        SCOPED_TRACE(first);
        form_->Reading = TReadingOptions{64, first, std::chrono::milliseconds(1)};
        Open(file);
        EXPECT_TRUE(Boxes().empty());
        ASSERT_TRUE(ReadToEnd(*form_));
        EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 40);
    }
}

// What is wrong after the first frame: a small file is refused whole as before,
// a large one plays what was read and says what was wrong once, at the end.
TEST_F(Viewer, DamageOrAnErrorAfterTheFirstFrameIsReportedOnce) {
    Bytes cut = test::PlainAnimation(30);
    cut.resize(cut.size() - 6);  // the last frame's data cut inside a sub-block
    Bytes unknown = test::PlainAnimation(30);
    unknown.pop_back();  // the trailer, replaced by an extension of no known kind
    unknown.insert(unknown.end(), {0x21, 0x77, 0x00, 0x3B});
    Open(File("four.gif", test::PlainAnimation(4)));
    Open(File("unknown.gif", unknown));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Unrecognized extension block: 77"});
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 4);

    ReadBehindFirstFrame(*form_);
    struct Case {
        const char* name;
        const Bytes& bytes;
        std::string message;  // a part of the box's text
    };
    for (const Case& c : {Case{"cut.gif", cut, "cut.gif» повреждён"}, Case{"unknown.gif", unknown, "Unrecognized"}}) {
        SCOPED_TRACE(c.name);
        Open(File(c.name, c.bytes));
        EXPECT_TRUE(Boxes().empty());
        ASSERT_TRUE(ReadToEnd(*form_));
        test::PumpFor(20);
        const std::vector<std::string> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.message), std::string::npos) << boxes[0];
        EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 30);
        EXPECT_EQ(form_->Label1->Caption(), "Всего: 30 кадров");
        EXPECT_TRUE(form_->GIFA1->Animate());
    }
}

// What needs the whole animation reads the rest first; what replaces it stops
// the reading, and nothing of the file before comes in later.
TEST_F(Viewer, WhileAFileIsReadCopyAndGrayTakeItWholeAnotherFileStopsIt) {
    ReadBehindFirstFrame(*form_);
    const std::string forty = File("forty.gif", test::PlainAnimation(40));
    Open(forty);
    form_->CopyToClipboard();
    EXPECT_FALSE(form_->FramesToCome());
    TGIFImage pasted;
    Clipboard().AssignTo(pasted);
    EXPECT_EQ(pasted.FrameCount(), 40);

    Open(forty);
    Click(form_->cbGray);
    EXPECT_FALSE(form_->FramesToCome());
    const TColor last = form_->GIFA1->Image()->FrameAt(39)->FrameBitmap()->Canvas().Pixels(0, 0);
    EXPECT_EQ(GetRValue(last), GetGValue(last));
    Click(form_->cbGray);

    Open(forty);
    form_->Reading = TReadingOptions{};
    Open(File("three.gif", test::PlainAnimation(3)));
    test::PumpFor(50);
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 3);
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 3 кадров");
    EXPECT_TRUE(Boxes().empty());
}

// The column of controls beside the animation, never over it: a wide picture
// widens the window, and the frame count of a long file fits its label.
TEST_F(Viewer, TheWindowHoldsAWidePictureBesideTheColumn) {
    Open(File("wide.gif", test::PlainAnimation(200, 100, 500, 40)));
    const TRect picture = form_->Picture().Shown();
    EXPECT_EQ(picture, (TRect{8, 8, 508, 48}));
    for (TControl* control : std::initializer_list<TControl*>{form_->btnOpen, form_->btnStop, form_->cbTransp,
                                                              form_->gbIndex, form_->Label1})
        EXPECT_GE(control->Left(), picture.Right + 8) << control->Name();
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 200 кадров");
    EXPECT_LE(form_->Label1->Left() + form_->Label1->Width(), form_->ClientWidth());

    // A window made narrower than the picture and column shows the picture scaled
    // down beside the column, keeping its shape.
    form_->SetBounds(0, 0, 500 + TForm::kFrameWidth, 333 + TForm::kFrameHeight);
    test::PumpFor(20);
    const TRect scaled = form_->Picture().Shown();
    EXPECT_LE(scaled.Right + 8, form_->btnOpen->Left());
    EXPECT_NEAR(double(scaled.Width()) / scaled.Height(), 500.0 / 40, 0.5);
    EXPECT_TRUE(form_->GIFA1->Stretch());
}

// The zoom keys and Ctrl+wheel from one picture's own size: the steps above 1 are
// whole numbers, fit fills the room one way, actual size comes back.
TEST_F(Viewer, ZoomKeysFitAndActualSize) {
    Open(File("small.gif", test::PlainAnimation(2, 100, 40, 30)));
    QWidget* view = form_->Picture().View()->Widget();
    struct Step {
        const char* what;
        std::function<void()> press;
        double scale;  // 0: fitted to the room
    };
    const Step steps[] = {
        {"opened", [] {}, 1.0},
        {"Ctrl+plus", [this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Plus)); }, 2.0},
        {"Ctrl+=", [this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Equal)); }, 3.0},
        {"Ctrl+minus", [this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Minus)); }, 2.0},
        {"Ctrl+0", [this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_0)); }, 1.0},
        {"Ctrl+minus below 1", [this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Minus)); }, 2.0 / 3},
        {"F", [this] { Press(*form_, QKeySequence(Qt::Key_F)); }, 0},
        {"Ctrl+wheel up from the fit", [view] { Wheel(view, 120, Qt::ControlModifier); }, 8.0},
        {"Ctrl+wheel down", [view] { Wheel(view, -120, Qt::ControlModifier); }, 6.0},
    };
    const TRect room = form_->PictureArea();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.press();
        const double scale = form_->Picture().Scale();
        const TRect picture = form_->GIFA1->BoundsRect();
        if (step.scale == 0) {
            EXPECT_TRUE(picture.Width() == room.Width() || picture.Height() == room.Height());
            EXPECT_LE(picture.Width(), room.Width());
            EXPECT_LE(picture.Height(), room.Height());
        } else {
            EXPECT_DOUBLE_EQ(scale, step.scale);
            EXPECT_EQ(picture.Width(), int(40 * step.scale));
            EXPECT_EQ(picture.Height(), int(30 * step.scale));
        }
        EXPECT_EQ(form_->GIFA1->Stretch(), scale != 1.0);
        // Never over the column, whatever the zoom.
        EXPECT_LE(form_->Picture().Shown().Right + 8, form_->btnOpen->Left());
    }
}

// Zoomed beyond the room the picture scrolls, and every pixel stays a sharp square:
// the edge between a red left half and a green right half moves with the bar.
TEST_F(Viewer, ZoomedPictureScrollsAndStaysSharp) {
    std::vector<test::GifFrame> halves{test::GifFrame{std::vector<std::string>(30, std::string(20, 'r') + std::string(20, 'g'))}};
    form_->Show();
    Open(File("halves.gif", test::AnimationGif(40, 30, halves)));
    form_->Picture().SetZoom(TZoom{TZoomMode::Fixed, 8});
    QScrollBar* across = form_->Picture().HorizontalBar();
    ASSERT_TRUE(across->isVisible());
    EXPECT_TRUE(form_->Picture().VerticalBar()->isHidden());
    const TRect view = form_->Picture().View()->BoundsRect();
    EXPECT_EQ(view, form_->Picture().Shown());
    EXPECT_EQ(across->maximum(), 320 - view.Width());
    auto firstGreen = [this, view] {
        const QImage shown = form_->Widget()->grab().toImage();
        for (int x = view.Left; x < view.Right; ++x)
            if (shown.pixelColor(x, view.Top + 10) == QColor(0, 255, 0)) {
                EXPECT_EQ(shown.pixelColor(x - 1, view.Top + 10), QColor(255, 0, 0));
                return x - view.Left;
            }
        return -1;
    };
    const int middle = across->value();  // zooming keeps the middle in the middle
    EXPECT_EQ(firstGreen(), 160 - middle);
    across->setValue(0);
    EXPECT_EQ(firstGreen(), 160);
    Wheel(form_->Picture().View()->Widget(), -120, Qt::NoModifier);  // no bar down: the wheel scrolls across
    EXPECT_GT(across->value(), 0);
    EXPECT_EQ(firstGreen(), 160 - across->value());
}

// The status line names the file and tells the frame shown (counted from 1), its
// delay, the picture's size and colours, and the zoom once it is not 100 %.
TEST_F(Viewer, StatusLineFollowsTheFrameTheZoomAndThePaste) {
    const std::string file = File("three.gif", test::PlainAnimation(3, 70));
    const std::string name = "«" + std::filesystem::path(file).filename().string() + "»   ";
    Open(file);
    form_->SetBounds(0, 0, 700, 400);  // room for the test's long file names
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string line;
    };
    const Case cases[] = {
        {"opened", [] {}, name + "кадр 1 из 3 · 70 мс · 4 × 3 · 4 цвета"},
        {"stopped, stepped", [this] { Click(form_->btnStop); form_->StepFrame(+1); },
         name + "кадр 2 из 3 · 70 мс · 4 × 3 · 4 цвета"},
        {"zoomed", [this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Plus)); },
         name + "кадр 2 из 3 · 70 мс · 4 × 3 · 4 цвета · 200 %"},
        {"copied and pasted", [this] { form_->CopyToClipboard(); form_->PasteFromClipboard(); Click(form_->btnStop); },
         "из буфера обмена   кадр 1 из 3 · 70 мс · 4 × 3 · 4 цвета · 200 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(form_->lblStatus->Caption(), c.line);
    }
    // Under the picture and the column, never over them.
    const TRect status = form_->lblStatus->BoundsRect();
    EXPECT_GE(status.Top, form_->Label1->BoundsRect().Bottom);
    EXPECT_GE(status.Top, form_->Picture().Shown().Bottom);
    EXPECT_LE(status.Bottom, form_->ClientHeight());
}

// A name longer than the window gives way; the figures stay whole.
TEST_F(Viewer, StatusLineShortensALongNameNotTheFigures) {
    Open(File(std::string(150, 'n') + ".gif", test::PlainAnimation(2)));
    const QString line = QString::fromStdString(form_->lblStatus->Caption());
    EXPECT_TRUE(line.contains(QStringLiteral("…"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("кадр 1 из 2 · 100 мс · 4 × 3 · 4 цвета"))) << line.toStdString();
    EXPECT_LE(QFontMetrics(form_->lblStatus->Widget()->font()).horizontalAdvance(line), form_->lblStatus->Width());
}

// PgDn and PgUp go through the folder's GIFs by name as people number them (any
// case of .gif, nothing else), pass a file that fails with one box, and go round
// at either end. Each file has as many frames as the number that names it.
TEST_F(Viewer, PageKeysGoThroughTheFolderInNaturalOrder) {
    const auto folder = std::filesystem::temp_directory_path() / ("zelk-viewer-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto put = [&folder](const std::string& name, const Bytes& bytes) {
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    };
    put("b10.gif", test::PlainAnimation(10));
    put("b2.gif", test::PlainAnimation(2));
    put("a1.GIF", test::PlainAnimation(1));
    put("B3.gif", test::PlainAnimation(3));
    put("b5.gif", Bytes{'G', 'I', 'F', '7', '0', 'a'});
    put("b4.txt", test::PlainAnimation(4));
    std::filesystem::create_directory(folder / "b6.gif");

    Open((folder / "b2.gif").string());
    struct Step {
        Qt::Key key;
        int frames;  // of the file shown after the key
        size_t boxes;
    };
    const Step steps[] = {
        {Qt::Key_PageDown, 3, 0},  {Qt::Key_PageDown, 3, 1}, {Qt::Key_PageDown, 10, 0},
        {Qt::Key_PageDown, 1, 0},  {Qt::Key_PageUp, 10, 0},  {Qt::Key_PageUp, 10, 1},
        {Qt::Key_PageUp, 3, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("key " + std::to_string(++n));
        Press(*form_, QKeySequence(step.key));
        EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), step.frames);
        EXPECT_EQ(Boxes().size(), step.boxes);
    }
    std::filesystem::remove_all(folder);
}

TEST(FolderFiles, NaturalOrderOfNames) {
    std::vector<std::string> names{"frame10.gif", "Frame9.gif", "frame009b.gif", "frame9a.gif", "a.gif", "frame.gif"};
    std::sort(names.begin(), names.end(), NaturallyBefore);
    EXPECT_EQ(names, (std::vector<std::string>{"a.gif", "frame.gif", "Frame9.gif", "frame9a.gif", "frame009b.gif",
                                               "frame10.gif"}));
    // A file that is gone keeps its place; a folder of the file alone has no other.
    const std::vector<std::string> files{"d/a1.gif", "d/a3.gif"};
    EXPECT_EQ(NeighbourOf(files, "d/a2.gif", +1), "d/a3.gif");
    EXPECT_EQ(NeighbourOf(files, "d/a2.gif", -1), "d/a1.gif");
    EXPECT_EQ(NeighbourOf({"d/a1.gif"}, "d/a1.gif", +1), "");
}

// A key bound twice in one window does nothing at all: every key once.
TEST_F(Viewer, EveryKeyIsBoundOnce) {
    QStringList keys;
    for (QShortcut* shortcut : form_->Widget()->findChildren<QShortcut*>()) keys << shortcut->key().toString();
    for (QAction* action : form_->Widget()->actions())
        for (const QKeySequence& key : action->shortcuts()) keys << key.toString();
    EXPECT_GE(keys.size(), 20);
    for (const QString& key : keys) EXPECT_EQ(keys.count(key), 1) << key.toStdString();
}

// Ctrl+Up and Ctrl+Down step through half, normal and double speed, none past
// either end; the menu's choices and the status line follow, and the timer runs
// the frame's time divided.
TEST_F(Viewer, SpeedKeysAndMenu) {
    Open(File("three.gif", test::PlainAnimation(3, 100)));
    const auto menus = form_->Widget()->findChildren<QMenu*>();
    ASSERT_EQ(menus.size(), 1);
    auto item = [&menus](const char* text) {
        for (QAction* action : menus[0]->actions())
            if (action->text() == QString::fromUtf8(text)) return action;
        ADD_FAILURE() << "no menu item " << text;
        return static_cast<QAction*>(nullptr);
    };
    struct Step {
        std::function<void()> act;
        double speed;
        uint32_t interval;
        const char* checked;
        const char* status;  // the end of the status line
    };
    const Step steps[] = {
        {[this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Down)); }, 0.5, 200, "Скорость ×½", "цвета · скорость ×½"},
        {[this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Down)); }, 0.5, 200, "Скорость ×½", "цвета · скорость ×½"},
        {[this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Up)); }, 1, 100, "Обычная скорость", "4 цвета"},
        {[this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Up)); }, 2, 50, "Скорость ×2", "цвета · скорость ×2"},
        {[this] { Press(*form_, QKeySequence(Qt::CTRL | Qt::Key_Up)); }, 2, 50, "Скорость ×2", "цвета · скорость ×2"},
        {[&item] { item("Обычная скорость")->trigger(); }, 1, 100, "Обычная скорость", "4 цвета"},
        {[&item] { item("Скорость ×½")->trigger(); }, 0.5, 200, "Скорость ×½", "цвета · скорость ×½"},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        step.act();
        EXPECT_EQ(form_->GIFA1->Speed(), step.speed);
        EXPECT_EQ(form_->GIFA1->FrameTimer()->Interval(), step.interval);
        for (const char* speed : {"Скорость ×½", "Обычная скорость", "Скорость ×2"})
            EXPECT_EQ(item(speed)->isChecked(), std::string(speed) == step.checked) << speed;
        EXPECT_TRUE(QString::fromStdString(form_->lblStatus->Caption()).endsWith(QString::fromUtf8(step.status)))
            << form_->lblStatus->Caption();
    }
}

// While it plays a click changes nothing; paused (Space), each click shows the
// next frame, round to the first, and the field and status line follow.
TEST_F(Viewer, AClickOnThePausedAnimationStepsOneFrame) {
    Open(File("three.gif", test::PlainAnimation(3)));
    auto click = [this] {
        QWidget* picture = form_->GIFA1->Widget();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(1, 1), picture->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(picture, &event);
        }
    };
    const int playing = form_->GIFA1->FrameIndex();
    click();
    EXPECT_EQ(form_->GIFA1->FrameIndex(), playing);
    EXPECT_TRUE(form_->GIFA1->Animate());
    Press(*form_, QKeySequence(Qt::Key_Space));
    ASSERT_FALSE(form_->GIFA1->Animate());
    for (int i = 1; i <= 3; ++i) {
        click();
        const int frame = (playing + i) % 3;
        EXPECT_EQ(form_->GIFA1->FrameIndex(), frame);
        EXPECT_EQ(form_->edIndex->Text(), std::to_string(frame));
        EXPECT_NE(form_->lblStatus->Caption().find("кадр " + std::to_string(frame + 1) + " из 3"), std::string::npos);
    }
    EXPECT_FALSE(form_->GIFA1->Animate());
    Press(*form_, QKeySequence(Qt::Key_Space));
    EXPECT_TRUE(form_->GIFA1->Animate());
}

// What a file dialog was asked, and its answer.
struct DialogSeen {
    bool save = false;
    std::string title, initialDir, fileName;
};

// Ctrl+S: the frame shown, composed over the frames before it, its key colour
// transparent, as the PNG the dialog names; the dialog proposes the file's name
// and the frame's number in the file's folder.
TEST_F(Viewer, CtrlSSavesTheFrameShownAsPng) {
    const Bytes gif = test::AnimationGif(4, 3, {test::GifFrame{{"rrgg", "rbbr", "yyyy"}, 100, 1, 'r'},
                                                test::GifFrame{{"gy"}, 100, 1, 0, 1, 1},
                                                test::GifFrame{{"b"}, 100, 2, 0, 3, 0}});
    const std::string file = File("keyed.gif", gif);
    Open(file);
    Click(form_->btnStop);
    form_->GIFA1->SetFrameIndex(1);
    const std::string png = (std::filesystem::temp_directory_path() / ("zelk-viewer-" + std::to_string(::getpid()) + "-saved.png")).string();
    files_.push_back(png);
    DialogSeen seen;
    SetOpenDialogHook([&](TOpenDialog& dialog, std::string& name) {
        seen = DialogSeen{dynamic_cast<TSaveDialog*>(&dialog) != nullptr, dialog.Title, dialog.InitialDir, dialog.FileName};
        name = png;
        return true;
    });
    Press(*form_, QKeySequence::Save);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(seen.save);
    EXPECT_EQ(seen.title, "Сохранить кадр как PNG");
    EXPECT_EQ(seen.initialDir, std::filesystem::path(file).parent_path().string());
    EXPECT_EQ(std::filesystem::path(seen.fileName).filename().string(),
              std::filesystem::path(file).stem().string() + "-2.png");

    TGIFImage image;
    test::LoadInto(image, gif);
    TFrameComposer composer(image);
    TColor key = clNone;
    composer.ComposeFrame(0, key, true);
    key = clNone;
    const TSurface& expected = *composer.ComposeFrame(1, key, true)->Surface();
    ASSERT_NE(key, clNone);
    const QImage saved = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(saved.size(), QSize(4, 3));
    int transparent = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const TColor colour = expected.Pixel(x, y);
            const QRgb pixel = saved.pixel(x, y);
            if (colour == key) {
                EXPECT_EQ(qAlpha(pixel), 0);
                ++transparent;
                continue;
            }
            EXPECT_EQ(qAlpha(pixel), 255);
            EXPECT_EQ(QColor(pixel).rgb(), QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)).rgb());
        }
    EXPECT_EQ(transparent, 4);  // the first frame's red pixels, which the second leaves uncovered
}

// A save that cannot be made says so once and leaves no file.
TEST_F(Viewer, ASaveThatFailsSaysSoOnce) {
    Open(File("two.gif", test::PlainAnimation(2)));
    const auto missing = std::filesystem::temp_directory_path() / "zelk-viewer-no-such-folder" / "frame.png";
    SetOpenDialogHook([&](TOpenDialog&, std::string& name) {
        name = missing.string();
        return true;
    });
    Press(*form_, QKeySequence::Save);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Кадр не сохранён в «frame.png»"), std::string::npos) << boxes[0];
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

// The folder of the last file opened or saved through a dialog is where both
// dialogs start, in this run and the next one.
TEST_F(Viewer, OpenAndSaveDialogsStartInTheFolderUsedLast) {
    const auto folderA = std::filesystem::temp_directory_path() / ("zelk-viewer-a-" + std::to_string(::getpid()));
    const auto folderB = std::filesystem::temp_directory_path() / ("zelk-viewer-b-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folderA);
    std::filesystem::create_directories(folderB);
    const Bytes gif = test::PlainAnimation(2);
    std::ofstream(folderA / "a.gif", std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
    std::vector<DialogSeen> seen;
    std::string answer;
    SetOpenDialogHook([&](TOpenDialog& dialog, std::string& name) {
        seen.push_back(DialogSeen{dynamic_cast<TSaveDialog*>(&dialog) != nullptr, dialog.Title, dialog.InitialDir, dialog.FileName});
        name = answer;
        return true;
    });
    answer = (folderA / "a.gif").string();
    Click(form_->btnOpen);  // the first run: the working folder
    answer = (folderB / "frame.png").string();
    Press(*form_, QKeySequence::Save);
    form_ = std::make_unique<TForm1>(nullptr);  // the next run
    answer = (folderA / "a.gif").string();
    Click(form_->btnOpen);
    Press(*form_, QKeySequence::Save);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].initialDir, ".");
    EXPECT_EQ(seen[1].initialDir, folderA.string());
    EXPECT_EQ(seen[2].initialDir, folderB.string());
    EXPECT_EQ(seen[3].initialDir, folderA.string());
    EXPECT_TRUE(Boxes().empty());
    std::filesystem::remove_all(folderA);
    std::filesystem::remove_all(folderB);
}

TEST_F(Viewer, StartStopAndTransparentSwitch) {
    Open(File("three.gif", test::PlainAnimation(3)));
    Click(form_->btnStop);
    EXPECT_FALSE(form_->GIFA1->Animate());
    Click(form_->btnStart);
    EXPECT_TRUE(form_->GIFA1->Animate());
    Click(form_->cbTransp);  // already on: checking the box keeps it on
    EXPECT_TRUE(form_->cbTransp->Checked());
    EXPECT_TRUE(form_->GIFA1->Transparent());
    Click(form_->cbTransp);
    EXPECT_FALSE(form_->GIFA1->Transparent());
}

TEST_F(Viewer, FrameNumberStopsAndShowsThatFrame) {
    Open(File("four.gif", test::PlainAnimation(4)));
    EXPECT_EQ(form_->edIndex->Text(), "0");  // the frame on screen
    const auto arrows = form_->UpDown1->Widget()->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    arrows[0]->click();  // up: from the frame shown to the next
    EXPECT_FALSE(form_->GIFA1->Animate());
    EXPECT_EQ(form_->GIFA1->FrameIndex(), 1);
    EXPECT_EQ(form_->edIndex->Text(), "1");

    // Typed: the arrows go on from the frame typed, and steps by key show in the field.
    auto* field = static_cast<QLineEdit*>(form_->edIndex->Widget());
    field->setText("3");
    EXPECT_EQ(form_->GIFA1->FrameIndex(), 3);
    arrows[1]->click();
    EXPECT_EQ(form_->GIFA1->FrameIndex(), 2);
    EXPECT_EQ(form_->edIndex->Text(), "2");
    form_->StepFrame(-1);
    EXPECT_EQ(form_->edIndex->Text(), "1");

    // An entry under way is no error until the field is left or confirmed; then
    // the field shows the frame on screen again.
    form_->btnStart->PerformClick();
    for (const char* unfinished : {"", "-"}) {
        field->setText(unfinished);
        EXPECT_TRUE(Boxes().empty()) << unfinished;
        EXPECT_FALSE(form_->GIFA1->Animate());
    }
    emit field->editingFinished();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"'-' is not a valid integer value"});
    EXPECT_EQ(form_->edIndex->Text(), std::to_string(form_->GIFA1->FrameIndex()));
}

TEST_F(Viewer, StoppingShowsTheFrameOnScreenInTheField) {
    form_->Show();
    Open(File("three.gif", test::PlainAnimation(3, 50)));
    ASSERT_TRUE(test::PumpUntil([this] { return form_->GIFA1->FrameIndex() != 0; }));
    Click(form_->btnStop);
    EXPECT_EQ(form_->edIndex->Text(), std::to_string(form_->GIFA1->FrameIndex()));
    EXPECT_EQ(form_->UpDown1->Position(), form_->GIFA1->FrameIndex());
}

TEST_F(Viewer, GraySwitch) {
    Click(form_->cbGray);  // nothing loaded yet
    EXPECT_EQ(Boxes(), std::vector<std::string>{"No GIF Data to write"});
    EXPECT_TRUE(form_->cbGray->Checked());

    const std::string file = File("colour.gif", test::PlainAnimation(2));
    Open(file);
    auto firstColour = [this] { return form_->GIFA1->Image()->FrameAt(0)->FrameBitmap()->Canvas().Pixels(0, 0); };
    EXPECT_EQ(firstColour(), test::kRed);  // opening shows colours, the box stays checked
    Click(form_->cbGray);                  // clearing the box grays as well
    EXPECT_TRUE(Boxes().empty());
    const TColor gray = firstColour();
    EXPECT_EQ(GetRValue(gray), GetGValue(gray));
    EXPECT_EQ(GetGValue(gray), GetBValue(gray));
}

TEST_F(Viewer, CopyThenPasteRoundTripOverTheDesktopClipboard) {
    Open(File("three.gif", test::PlainAnimation(3)));
    form_->CopyToClipboard();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasImage());
    EXPECT_EQ(mime->formats().count(QStringLiteral("image/gif")), 1);
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("GIF Image")));
    EXPECT_TRUE(mime->data(QStringLiteral("image/gif")).startsWith("GIF89a"));

    Open(File("one.gif", test::PlainAnimation(1)));
    form_->PasteFromClipboard();
    EXPECT_EQ(form_->GIFA1->Image()->FrameCount(), 3);
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 3 кадров");
    EXPECT_EQ(form_->UpDown1->Max(), 2);
    EXPECT_TRUE(form_->GIFA1->Animate());
}

TEST_F(Viewer, PastingAPictureOnlyGivesOneFrame) {
    QImage picture(5, 4, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    QGuiApplication::clipboard()->setImage(picture);
    form_->PasteFromClipboard();
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(form_->GIFA1->Image()->FrameCount(), 1);
    EXPECT_EQ(form_->GIFA1->Image()->Width(), 5);
    EXPECT_EQ(form_->Label1->Caption(), "Всего: 1 кадров");
}

TEST_F(Viewer, StepKeysMoveOneFrameOnlyWhileStopped) {
    Open(File("three.gif", test::PlainAnimation(3)));
    const int playing = form_->GIFA1->FrameIndex();
    form_->StepFrame(+1);
    EXPECT_EQ(form_->GIFA1->FrameIndex(), playing);
    Click(form_->btnStop);
    form_->GIFA1->SetFrameIndex(0);
    form_->StepFrame(-1);
    EXPECT_EQ(form_->GIFA1->FrameIndex(), 2);
    form_->StepFrame(+1);
    EXPECT_EQ(form_->GIFA1->FrameIndex(), 0);
}

TEST_F(Viewer, NoTicksWhileTheWindowIsOffTheScreen) {
    form_->Show();
    Open(File("three.gif", test::PlainAnimation(3, 50)));
    ASSERT_TRUE(form_->GIFA1->FrameTimer()->Enabled());
    form_->Widget()->showMinimized();
    ASSERT_TRUE(test::PumpUntil([this] { return !form_->GIFA1->FrameTimer()->Enabled(); }));
    const int frame = form_->GIFA1->FrameIndex();
    test::PumpFor(300);
    EXPECT_EQ(form_->GIFA1->FrameIndex(), frame);
    EXPECT_TRUE(form_->GIFA1->Animate());  // still playing for the user: ПУСК is not needed

    form_->Widget()->showNormal();
    EXPECT_TRUE(test::PumpUntil([this] { return form_->GIFA1->FrameTimer()->Enabled(); }));
    form_->Widget()->hide();
    EXPECT_TRUE(test::PumpUntil([this] { return !form_->GIFA1->FrameTimer()->Enabled(); }));
}

// Each tick redraws only what the frame changed. What the window shows after a
// run of partial frames must be the whole picture of the frame shown: the window's
// last painted pixels against a fresh paint of the animator, left of the column.
TEST_F(Viewer, WhileItPlaysTheWindowShowsTheWholeFrameNothingLeftOver) {
    form_->Show();
    Open(std::string(ZELK_CORPUS_DIR) + "/wuffs/gifplayer-muybridge.gif");
    ASSERT_TRUE(test::PumpUntil([this] { return form_->GIFA1->FrameIndex() >= 10; }));
    // No tick runs until the events are pumped again.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(form_->Widget()->winId()).toImage();
    form_->GIFA1->Invalidate();
    const QImage fresh = form_->Widget()->grab().toImage().convertToFormat(shown.format());
    const TRect b = form_->Picture().Shown();
    const QRect area = QRect(b.Left, b.Top, b.Width(), b.Height()).intersected(QRect(0, 0, 290, shown.height()));
    EXPECT_EQ(shown.copy(area), fresh.copy(area)) << "frame " << form_->GIFA1->FrameIndex();
}

}  // namespace
}  // namespace zelk
