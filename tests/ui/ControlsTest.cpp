// Controls, forms and the application's error report on the offscreen platform.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <mutex>

#include "tests/ui/UiTestSupport.h"
#include "platform/base/Errors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WindowRegistry.h"
#include "platform/ui/Windows.h"

namespace zelk {
namespace {

using test::PumpUntil;

// Fills itself with its colour and counts its paints.
class Block : public TGraphicControl {
public:
    // Adds csOpaque to the style bits already set instead of replacing them. Paint fills the whole
    // rectangle, and the flag depends on that: a subclass that left pixels unpainted would break
    // the promise.
    explicit Block(TComponent* owner) : TGraphicControl(owner) { SetControlStyle(ControlStyle() | csOpaque); }
    int paints = 0;
    // A negative value means no proposal, so CanAutoSize leaves that dimension as it was passed
    // in; zero would count as a real proposal.
    int proposedWidth = -1;
    int proposedHeight = -1;
    using TGraphicControl::AdjustSize;

protected:
    // The canvas has its origin at the control's own corner, so the fill starts at 0, 0 wherever
    // the block lies on the form.
    void Paint() override {
        ++paints;
        Canvas().Brush.Color = Color();
        Canvas().FillRect(TRect{0, 0, Width(), Height()});
    }
    // Replaces just the dimensions that have a proposal. With proposedWidth 70 and proposedHeight
    // still -1, a block of 30 by 40 becomes 70 by 40.
    bool CanAutoSize(int& w, int& h) override {
        if (proposedWidth >= 0) w = proposedWidth;
        if (proposedHeight >= 0) h = proposedHeight;
        return true;
    }
};

// A block with a small white patch that a test moves between repaints, as an
// animation's frame changes a patch of its picture.
class PatchedBlock : public Block {
public:
    using Block::Block;
    // Top left corner of the patch in the block's own coordinates. Assigning it triggers no paint,
    // so a test has to call Repaint after moving it.
    TPoint patch{0, 0};
    static constexpr int kPatch = 4;

protected:
    // The base paint comes first because it wipes the patch from its old place; in the other order
    // it would cover the new patch. It also does the counting, so one paint still counts once.
    void Paint() override {
        Block::Paint();
        Canvas().Brush.Color = clWhite;
        Canvas().FillRect(Bounds(patch.X, patch.Y, kPatch, kPatch));
    }
};

// A Qt widget lying over a control, counting its paints.
class Cover : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    // The count tells a test whether a repaint of the control underneath has reached this widget
    // as well.
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::green);
    }
};

// Gives each test a fresh, still hidden form with a client area of 300 by 200. The controls are
// locals of the test bodies, so they are destroyed before TearDown destroys the form that owns
// them.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this has to come
        // before the form.
        test::EnsureApplication();
        form = std::make_unique<TForm>(nullptr);
        // SetBounds takes the outer size, so the frame is added to get a client area of exactly
        // 300 by 200.
        form->SetBounds(0, 0, 300 + TForm::kFrameWidth, 200 + TForm::kFrameHeight);
        form->SetColor(RGB(10, 20, 30));
    }
    void TearDown() override { form.reset(); }

    // Takes coordinates within the control. grab() has the widget render itself into a pixmap, so
    // this can differ from what the window shows; Screen() reads that.
    QRgb PixelOf(TControl& control, int x, int y) { return control.Widget()->grab().toImage().pixel(x, y); }
    // A block of the tests' colour on the form, presenting only what changes.
    void PlaceChangesOnly(Block& block, const TRect& bounds) {
        block.SetColor(RGB(200, 100, 50));
        block.SetParent(form.get());
        block.SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
        block.SetPresentsChangesOnly(true);
    }
    // What the window shows: its backing store as last painted, not a new rendering.
    QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(form->Widget()->winId()).toImage(); }

    std::unique_ptr<TForm> form;
};

// The form's bounds include the frame, but its Qt widget spans the client area alone. SetUp asks
// for 300 + kFrameWidth, and both ClientWidth() and the shown widget's width come out as 300.
TEST_F(ControlsTest, AFormsClientAreaIsItsSizeLessTheFrame) {
    EXPECT_EQ(form->ClientWidth(), 300);
    EXPECT_EQ(form->ClientHeight(), 200);
    form->Show();
    EXPECT_EQ(form->Widget()->width(), 300);
    EXPECT_EQ(form->Widget()->height(), 200);
}

TEST_F(ControlsTest, AGraphicControlIsAChildWidgetWithoutANativeWindow) {
    Block block(form.get());
    block.SetBounds(10, 20, 30, 40);
    // The form passed to the constructor is the owner, not the parent. The widget stays hidden
    // until SetParent places it on a form that is shown.
    EXPECT_FALSE(block.Widget()->isVisible());
    block.SetParent(form.get());
    form->Show();
    EXPECT_TRUE(block.Widget()->isVisible());
    EXPECT_EQ(block.Widget()->parentWidget(), form->Widget());
    // Without this attribute the block draws into the form's window instead of having one of its
    // own.
    EXPECT_FALSE(block.Widget()->testAttribute(Qt::WA_NativeWindow));
    EXPECT_EQ(block.Widget()->geometry(), QRect(10, 20, 30, 40));
    EXPECT_EQ(form->ControlCount(), 1);
    EXPECT_EQ(form->Controls(0), &block);
    block.SetVisible(false);
    EXPECT_FALSE(block.Widget()->isVisible());
    // Taking the parent away removes the block from the form's list of controls, although the form
    // still owns it.
    block.SetParent(nullptr);
    EXPECT_EQ(form->ControlCount(), 0);
}

TEST_F(ControlsTest, ParentColorFollowsTheParent) {
    Block block(form.get());
    // Set while the block has no parent yet, so the colour has to be picked up when SetParent
    // follows.
    block.SetParentColor(true);
    block.SetParent(form.get());
    EXPECT_EQ(block.Color(), RGB(10, 20, 30));
    form->SetColor(RGB(1, 2, 3));
    EXPECT_EQ(block.Color(), RGB(1, 2, 3));
    // Giving the block a colour of its own ends the following, so the form's next change of colour
    // no longer reaches it.
    block.SetColor(clRed);
    EXPECT_FALSE(block.ParentColor());
    form->SetColor(RGB(4, 5, 6));
    EXPECT_EQ(block.Color(), clRed);
}

// The client area grows from 300 by 200 to 400 by 250, that is by 100 and 50. Anchored right and
// bottom, the block moves from 200, 150 to 300, 200; anchored on all four sides, it stays and
// grows from 40 by 20 to 140 by 70.
TEST_F(ControlsTest, AnchorsKeepTheDistanceToTheRightAndBottomEdges) {
    struct Case {
        TAnchors anchors;
        TRect after;
    } cases[] = {
        {akLeft | akTop, Bounds(200, 150, 40, 20)},
        {akRight | akBottom, Bounds(300, 200, 40, 20)},
        {akLeft | akTop | akRight | akBottom, Bounds(200, 150, 140, 70)},
    };
    for (const Case& c : cases) {
        Block block(form.get());
        block.SetParent(form.get());
        block.SetBounds(200, 150, 40, 20);
        // The distances to keep are those of the bounds just set: 300 - 240 = 60 to the right edge
        // and 200 - 170 = 30 to the bottom edge.
        block.SetAnchors(c.anchors);
        form->SetBounds(0, 0, 400 + TForm::kFrameWidth, 250 + TForm::kFrameHeight);
        EXPECT_EQ(block.BoundsRect(), c.after) << int(c.anchors);
        // Going back to the old size has to restore the exact rectangle, so no error may build up
        // over a series of resizes.
        form->SetBounds(0, 0, 300 + TForm::kFrameWidth, 200 + TForm::kFrameHeight);
        EXPECT_EQ(block.BoundsRect(), Bounds(200, 150, 40, 20)) << int(c.anchors);
    }
}

TEST_F(ControlsTest, AUserResizeOfTheWindowMovesAnchoredControlsAndReportsIt) {
    int resizes = 0;
    form->OnResize = [&](TObject*) { ++resizes; };
    Block block(form.get());
    block.SetParent(form.get());
    block.SetBounds(250, 150, 40, 20);
    block.SetAnchors(akRight | akBottom);
    form->Show();
    // Resizes the Qt widget directly, as the window system does, instead of going through
    // SetBounds. The block was 10 from the right and 30 from the bottom, so it lands at 350 - 10 -
    // 40 = 300 and 260 - 30 - 20 = 210.
    form->Widget()->resize(350, 260);
    EXPECT_EQ(form->ClientWidth(), 350);
    EXPECT_EQ(block.BoundsRect(), Bounds(300, 210, 40, 20));
    // Just a lower bound, since showing the form may bring resize reports of its own.
    EXPECT_GE(resizes, 1);
}

TEST_F(ControlsTest, AutoSizeTakesWhatCanAutoSizeProposes) {
    Block block(form.get());
    block.SetBounds(5, 6, 30, 40);
    // Proposed before AutoSize is switched on, because switching it on adjusts the size at once.
    // The height has no proposal yet and stays 40.
    block.proposedWidth = 70;
    block.SetAutoSize(true);
    EXPECT_EQ(block.BoundsRect(), Bounds(5, 6, 70, 40));
    block.proposedHeight = 90;
    // Writing the proposal field notifies nobody, so the adjustment has to be asked for.
    block.AdjustSize();
    EXPECT_EQ(block.BoundsRect(), Bounds(5, 6, 70, 90));
    block.SetAutoSize(false);
    // With AutoSize off, the size given stands, although the proposals of 70 and 90 are still set.
    block.SetBounds(5, 6, 10, 10);
    EXPECT_EQ(block.BoundsRect(), Bounds(5, 6, 10, 10));
}

TEST_F(ControlsTest, InvalidateIsDeferredRepaintAndUpdateAreImmediate) {
    Block block(form.get());
    block.SetParent(form.get());
    block.SetBounds(10, 10, 50, 50);
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return block.paints > 0; }));
    // Lets paints still queued from showing the form run out; a late one would upset the exact
    // counts below.
    test::PumpFor(20);

    const int before = block.paints;
    // Just marks the block for painting. The count stays the same until Update carries out the
    // pending paint without a turn of the event loop.
    block.Invalidate();
    EXPECT_EQ(block.paints, before);
    block.Update();
    EXPECT_EQ(block.paints, before + 1);

    // Paints at once although nothing was marked beforehand. Together with Update that makes two
    // paints since the count was taken.
    block.Repaint();
    EXPECT_EQ(block.paints, before + 2);
    // Each paint so far has been presented exactly once.
    EXPECT_EQ(block.PresentationCount(), block.paints);
}

TEST_F(ControlsTest, WhatAControlPaintsReachesTheScreenInItsRectangle) {
    Block block(form.get());
    block.SetColor(RGB(200, 100, 50));
    block.SetParent(form.get());
    block.SetBounds(30, 40, 20, 10);
    form->Show();
    EXPECT_EQ(PixelOf(block, 0, 0), qRgb(200, 100, 50));
    // The last pixel of a block 20 by 10, which shows that the fill reaches the far corner.
    EXPECT_EQ(PixelOf(block, 19, 9), qRgb(200, 100, 50));
    const QImage window = form->Widget()->grab().toImage();
    EXPECT_EQ(window.pixel(30, 40), qRgb(200, 100, 50));
    // One column left of the block, so the form's own colour has to show there.
    EXPECT_EQ(window.pixel(29, 40), qRgb(10, 20, 30));
}

TEST_F(ControlsTest, PerformDispatchesTheMessagesTheUnitsSend) {
    struct Recorder : TWinControl {
        using TWinControl::TWinControl;
        std::vector<uint32_t> seen;
        // Records the message before passing it on, so the order seen is the order of arrival even
        // if the base handler sends further messages.
        void WndProc(TMessage& m) override {
            seen.push_back(m.Msg);
            TWinControl::WndProc(m);
        }
    } window(nullptr);
    window.SetBounds(0, 0, 4, 3);
    window.SetColor(RGB(9, 8, 7));
    // Drops whatever messages setting the bounds and the colour may have caused, so that the final
    // list holds just the three sent below.
    window.seen.clear();
    TSurface surface(4, 3, 32);
    HDC dc = CreateSurfaceDC(&surface);
    // The device context travels as an integer in the first parameter. The window fills it with
    // its colour and answers 1 for erased; the surface has the window's size, so its last pixel 3,
    // 2 must have the colour.
    EXPECT_EQ(window.Perform(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0), 1);
    EXPECT_EQ(surface.Pixel(3, 2), RGB(9, 8, 7));
    EXPECT_EQ(window.Perform(WM_QUERYNEWPALETTE, 0, 0), 0);
    // Goes by the window's handle instead of the object and has to arrive at the same WndProc.
    EXPECT_EQ(SendMessage(window.Handle(), WM_SIZE, 0, 0), 0);
    EXPECT_EQ(window.seen, (std::vector<uint32_t>{WM_ERASEBKGND, WM_QUERYNEWPALETTE, WM_SIZE}));
    DeleteDC(dc);
}

TEST_F(ControlsTest, HandleExceptionReportsTheTextAndDropsTheSilentAbort) {
    // Empties the shared record of message boxes, so reports from earlier tests cannot be counted
    // here.
    test::MessageBoxes::Instance().Take();
    // The first pass throws an ordinary error. In the second, Abort throws first and the line
    // after it is not reached, so two passes must leave one message.
    for (bool abort : {false, true}) {
        try {
            if (abort) Abort();
            throw EInvalidGraphic("Unknown GIF version");
        } catch (...) {
            // It receives just the sender and no exception, so it has to be called inside a catch
            // block, where the current exception can still be looked up.
            Application().HandleException(nullptr);
        }
    }
    EXPECT_EQ(test::MessageBoxes::Instance().Take(), std::vector<std::string>{"Unknown GIF version"});

    TObject* sender = nullptr;
    // With a handler set, the error goes to it and no message box appears, which the last check of
    // this test confirms.
    Application().OnException = [&](TObject* s, const std::exception&) { sender = s; };
    try {
        throw EInvalidGraphic("x");
    } catch (...) {
        Application().HandleException(form.get());
    }
    // The handler refers to a local of this test while the application object lives on, so it must
    // be removed before the test ends.
    Application().OnException = nullptr;
    EXPECT_EQ(sender, form.get());
    EXPECT_TRUE(test::MessageBoxes::Instance().Take().empty());
}

TEST_F(ControlsTest, DeviceContextsOfWindowsArePresentedWhereTheyWereClipped) {
    Block left(form.get()), right(form.get());
    for (Block* b : {&left, &right}) b->SetParent(form.get());
    left.SetBounds(0, 0, 10, 10);
    right.SetBounds(10, 0, 10, 10);
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return left.paints > 0 && right.paints > 0; }));
    const int rightPaints = right.paints;

    HDC dc = GetDC(form->Handle());
    ASSERT_NE(dc, nullptr);
    // The clip is given in the form's coordinates, so it comes before the origin moves to the
    // right block's corner. Afterwards the same numbers would mean columns 20 to 29 of the form.
    IntersectClipRect(dc, 10, 0, 20, 10);
    MoveWindowOrg(dc, 10, 0);
    FillSolidRect(dc, TRect{0, 0, 10, 10}, RGB(0, 255, 0));
    ReleaseDC(form->Handle(), dc);
    // The picture is shown as it was handed over, without painting again.
    EXPECT_EQ(PixelOf(right, 5, 5), qRgb(0, 255, 0));
    EXPECT_EQ(right.paints, rightPaints);
    EXPECT_NE(PixelOf(left, 5, 5), qRgb(0, 255, 0));
    // Invalidating discards the picture handed over, so the next rendering comes from the block's
    // own Paint again.
    right.Invalidate();
    EXPECT_NE(PixelOf(right, 5, 5), qRgb(0, 255, 0));
}

TEST_F(ControlsTest, TheChangedRectangleBoundsEveryChangedPixelOfThePicture) {
    const TRect all{0, 0, 16, 12};
    auto before = std::make_shared<TSurface>(16, 12, 32);
    // Gives the pixels colours that differ from one another and from white, so a pixel set to
    // white below is sure to be a change.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) before->SetPixel(x, y, RGB(x, y, 7));
    // Right and bottom edges are exclusive: changes at 2, 3 and 13, 9 give Rect(2, 3, 14, 10). The
    // case with a middle row has its extreme columns 1 and 14 on row 5, so looking at the first
    // and last changed rows alone would miss them.
    struct Case {
        const char* what;
        std::vector<TPoint> changed;
        TRect compared;
        // Differs from the rectangle compared just in the last case. Pictures of different
        // rectangles are not matched pixel by pixel: the whole new rectangle counts as changed,
        // even though no pixel is.
        TRect beforeRect;
        TRect wanted;
    } cases[] = {
        {"nothing", {}, all, all, TRect{}},
        {"one pixel", {{5, 4}}, all, all, Bounds(5, 4, 1, 1)},
        {"the corners", {{0, 0}, {15, 11}}, all, all, all},
        {"two rows, far apart columns", {{2, 3}, {13, 9}}, all, all, Rect(2, 3, 14, 10)},
        {"the widest change on a middle row", {{6, 2}, {1, 5}, {14, 5}, {7, 8}}, all, all, Rect(1, 2, 15, 9)},
        {"a change outside the rectangle compared", {{1, 1}, {9, 6}}, Rect(4, 4, 12, 10), Rect(4, 4, 12, 10),
         Bounds(9, 6, 1, 1)},
        {"pictures of different rectangles", {}, Rect(4, 4, 12, 10), all, Rect(4, 4, 12, 10)},
    };
    for (const Case& c : cases) {
        // A deep copy, so that the picture before stays untouched for the next case.
        auto after = std::make_shared<TSurface>(*before);
        for (const TPoint& p : c.changed) after->SetPixel(p.X, p.Y, clWhite);
        EXPECT_EQ(ui_detail::ChangedRect({before, c.beforeRect}, {after, c.compared}), c.wanted) << c.what;
    }
}

// Only the part of the window a repaint changes is painted again: the patch's old
// place and its new one, and a widget lying over the control only where they meet
// it. A rectangle too small would leave the old patch on the screen.
TEST_F(ControlsTest, ARepaintOfChangesOnlyLeavesNothingStaleAndSparesWhatLiesOver) {
    PatchedBlock block(form.get());
    PlaceChangesOnly(block, Bounds(10, 10, 100, 80));
    // Made after the block has been placed on the form, because Qt stacks a later child above its
    // earlier siblings.
    Cover cover(form->Widget());
    cover.setGeometry(80, 10, 30, 80);  // over the block's columns 70..99
    form->Show();
    cover.show();
    ASSERT_TRUE(PumpUntil([&] { return block.paints > 0 && cover.paints > 0; }));
    test::PumpFor(20);
    // Leaves a complete kept picture, with the patch at 0, 0, for the first step to be compared
    // with.
    block.Repaint();

    const QRgb colour = qRgb(200, 100, 50), white = qRgb(255, 255, 255), green = qRgb(0, 255, 0);
    // The cover starts at the block's column 70. A patch at 72 lies under it, so that step paints
    // the cover; so does the next one, because the patch's old place has to be cleared. The last
    // step repeats 5, 5, changes nothing and must leave the cover alone.
    struct Step {
        TPoint patch;
        bool coverPaints;
    } steps[] = {{{20, 20}, false}, {{40, 50}, false}, {{72, 30}, true}, {{5, 5}, true}, {{5, 5}, false}};
    TPoint old = block.patch;
    for (const Step& step : steps) {
        const int coverPaints = cover.paints;
        block.patch = step.patch;
        block.Repaint();
        const QImage screen = Screen();
        // The 10 is the block's place on the form, and the 1 picks a pixel inside the patch
        // instead of its corner.
        const QPoint now(10 + step.patch.X + 1, 10 + step.patch.Y + 1);
        const QPoint was(10 + old.X + 1, 10 + old.Y + 1);
        // From column 70 on the cover hides the patch, so the screen cannot show it.
        if (step.patch.X < 70) {
            EXPECT_EQ(screen.pixel(now), white) << step.patch.X;
        }
        // Skipped when the patch has not moved, as its old place is then still white.
        if (old.X < 70 && !(old == step.patch)) {
            EXPECT_EQ(screen.pixel(was), colour) << old.X << " left behind";
        }
        EXPECT_EQ(screen.pixel(85, 50), green) << "the cover stays over the block";
        // Compares two truth values, so a cover painted needlessly fails just as one left
        // unpainted does.
        EXPECT_EQ(cover.paints > coverPaints, step.coverPaints) << step.patch.X;
        old = step.patch;
    }

    // Invalidating drops the picture kept: the next paint draws the control anew.
    block.SetColor(RGB(1, 2, 3));
    // Pixel 60, 60 of the window is clear of both the patch and the cover, so it shows the block's
    // new colour.
    ASSERT_TRUE(PumpUntil([&] { return Screen().pixel(60, 60) == qRgb(1, 2, 3); }));
}

// A control that hands over a part of a picture of its own, as the buffered image
// control hands over its off-screen picture after a worker's partial repaint.
class HandingBlock : public Block {
public:
    using Block::Block;
    using TGraphicControl::HandOverPicture;
};

TEST_F(ControlsTest, AHandedOverPartIsCopiedIntoTheKeptPictureAndAWholeLivePictureIsKept) {
    HandingBlock block(form.get());
    PlaceChangesOnly(block, Bounds(30, 40, 20, 10));
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return block.paints > 0; }));
    block.Repaint();  // the window now keeps a whole picture of the block

    // As large as the block, so a place in the picture is the same place in the control.
    auto live = std::make_shared<TSurface>(20, 10, 32);
    // Handed over along with the picture; whoever draws into the picture afterwards has to hold
    // it.
    auto guard = std::make_shared<std::mutex>();
    // Each pixel tells where it lies in the picture.
    auto at = [](int x, int y) { return qRgb(x * 10, y * 20, 255); };
    // The largest values are 19 * 10 = 190 and 9 * 20 = 180, so they fit a byte and no two pixels
    // are alike. A part copied to the wrong place would show.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) live->SetPixel(x, y, RGB(x * 10, y * 20, 255));
    // Covers columns 2 to 5 and rows 3 to 6, so column 6 and row 7 are the first ones outside it.
    block.HandOverPicture(live, Bounds(2, 3, 4, 4), guard);
    test::PumpFor(20);
    const QRgb colour = qRgb(200, 100, 50);
    QImage screen = Screen();
    EXPECT_EQ(screen.pixel(30 + 2, 40 + 3), at(2, 3)) << "the part's first pixel";
    EXPECT_EQ(screen.pixel(30 + 5, 40 + 6), at(5, 6)) << "the part's last pixel";
    EXPECT_EQ(screen.pixel(30 + 6, 40 + 3), colour) << "right of the part";
    EXPECT_EQ(screen.pixel(30 + 2, 40 + 7), colour) << "below the part";
    // The two paints are the one from showing the form and the one from Repaint.
    EXPECT_EQ(block.paints, 2) << "a part in a whole kept picture needs no paint of the control";

    // Handed over whole, the live picture is kept: a part drawn into it afterwards
    // shows when handed over, without a copy, and invalidating drops the picture.
    block.HandOverPicture(live, Bounds(0, 0, 20, 10), guard);
    test::PumpFor(20);
    EXPECT_EQ(Screen().pixel(30 + 10, 40 + 5), at(10, 5));
    {
        // The window now holds this same surface instead of a copy, so drawing into it needs the
        // lock. The block ends before the next hand-over, which releases the lock first.
        std::lock_guard lock(*guard);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) live->SetPixel(x, y, clWhite);
    }
    block.HandOverPicture(live, Bounds(2, 3, 4, 4), guard);
    test::PumpFor(20);
    EXPECT_EQ(Screen().pixel(30 + 3, 40 + 4), qRgb(255, 255, 255)) << "the part drawn into the picture kept";
    const int paints = block.paints;
    // The block paints its own colour again, so the white of the live picture has to be gone.
    block.Invalidate();
    ASSERT_TRUE(PumpUntil([&] { return block.paints > paints; }));
    test::PumpFor(20);
    EXPECT_EQ(Screen().pixel(30 + 3, 40 + 4), colour) << "painted anew";
}

}  // namespace
}  // namespace zelk
