// Controls, forms and the application's error report on the offscreen platform.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "UiTestSupport.h"
#include "platform/base/Errors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Windows.h"

namespace zelk {
namespace {

using test::PumpUntil;

// Fills itself with its colour and counts its paints.
class Block : public TGraphicControl {
public:
    explicit Block(TComponent* owner) : TGraphicControl(owner) { SetControlStyle(ControlStyle() | csOpaque); }
    int paints = 0;
    int proposedWidth = -1;
    int proposedHeight = -1;
    using TGraphicControl::AdjustSize;

protected:
    void Paint() override {
        ++paints;
        Canvas().Brush.Color = Color();
        Canvas().FillRect(TRect{0, 0, Width(), Height()});
    }
    bool CanAutoSize(int& w, int& h) override {
        if (proposedWidth >= 0) w = proposedWidth;
        if (proposedHeight >= 0) h = proposedHeight;
        return true;
    }
};

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApplication();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 300 + TForm::kFrameWidth, 200 + TForm::kFrameHeight);
        form->SetColor(RGB(10, 20, 30));
    }
    void TearDown() override { form.reset(); }

    QRgb PixelOf(TControl& control, int x, int y) { return control.Widget()->grab().toImage().pixel(x, y); }

    std::unique_ptr<TForm> form;
};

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
    EXPECT_FALSE(block.Widget()->isVisible());
    block.SetParent(form.get());
    form->Show();
    EXPECT_TRUE(block.Widget()->isVisible());
    EXPECT_EQ(block.Widget()->parentWidget(), form->Widget());
    EXPECT_FALSE(block.Widget()->testAttribute(Qt::WA_NativeWindow));
    EXPECT_EQ(block.Widget()->geometry(), QRect(10, 20, 30, 40));
    EXPECT_EQ(form->ControlCount(), 1);
    EXPECT_EQ(form->Controls(0), &block);
    block.SetVisible(false);
    EXPECT_FALSE(block.Widget()->isVisible());
    block.SetParent(nullptr);
    EXPECT_EQ(form->ControlCount(), 0);
}

TEST_F(ControlsTest, ParentColorFollowsTheParent) {
    Block block(form.get());
    block.SetParentColor(true);
    block.SetParent(form.get());
    EXPECT_EQ(block.Color(), RGB(10, 20, 30));
    form->SetColor(RGB(1, 2, 3));
    EXPECT_EQ(block.Color(), RGB(1, 2, 3));
    block.SetColor(clRed);
    EXPECT_FALSE(block.ParentColor());
    form->SetColor(RGB(4, 5, 6));
    EXPECT_EQ(block.Color(), clRed);
}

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
        block.SetAnchors(c.anchors);
        form->SetBounds(0, 0, 400 + TForm::kFrameWidth, 250 + TForm::kFrameHeight);
        EXPECT_EQ(block.BoundsRect(), c.after) << int(c.anchors);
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
    form->Widget()->resize(350, 260);
    EXPECT_EQ(form->ClientWidth(), 350);
    EXPECT_EQ(block.BoundsRect(), Bounds(300, 210, 40, 20));
    EXPECT_GE(resizes, 1);
}

TEST_F(ControlsTest, AutoSizeTakesWhatCanAutoSizeProposes) {
    Block block(form.get());
    block.SetBounds(5, 6, 30, 40);
    block.proposedWidth = 70;
    block.SetAutoSize(true);
    EXPECT_EQ(block.BoundsRect(), Bounds(5, 6, 70, 40));
    block.proposedHeight = 90;
    block.AdjustSize();
    EXPECT_EQ(block.BoundsRect(), Bounds(5, 6, 70, 90));
    block.SetAutoSize(false);
    block.SetBounds(5, 6, 10, 10);
    EXPECT_EQ(block.BoundsRect(), Bounds(5, 6, 10, 10));
}

TEST_F(ControlsTest, InvalidateIsDeferredRepaintAndUpdateAreImmediate) {
    Block block(form.get());
    block.SetParent(form.get());
    block.SetBounds(10, 10, 50, 50);
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return block.paints > 0; }));
    test::PumpFor(20);

    const int before = block.paints;
    block.Invalidate();
    EXPECT_EQ(block.paints, before);
    block.Update();
    EXPECT_EQ(block.paints, before + 1);

    block.Repaint();
    EXPECT_EQ(block.paints, before + 2);
    EXPECT_EQ(block.PresentationCount(), block.paints);
}

TEST_F(ControlsTest, WhatAControlPaintsReachesTheScreenInItsRectangle) {
    Block block(form.get());
    block.SetColor(RGB(200, 100, 50));
    block.SetParent(form.get());
    block.SetBounds(30, 40, 20, 10);
    form->Show();
    EXPECT_EQ(PixelOf(block, 0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(PixelOf(block, 19, 9), qRgb(200, 100, 50));
    const QImage window = form->Widget()->grab().toImage();
    EXPECT_EQ(window.pixel(30, 40), qRgb(200, 100, 50));
    EXPECT_EQ(window.pixel(29, 40), qRgb(10, 20, 30));
}

TEST_F(ControlsTest, PerformDispatchesTheMessagesTheUnitsSend) {
    struct Recorder : TWinControl {
        using TWinControl::TWinControl;
        std::vector<uint32_t> seen;
        void WndProc(TMessage& m) override {
            seen.push_back(m.Msg);
            TWinControl::WndProc(m);
        }
    } window(nullptr);
    window.SetBounds(0, 0, 4, 3);
    window.SetColor(RGB(9, 8, 7));
    window.seen.clear();
    TSurface surface(4, 3, 32);
    HDC dc = CreateSurfaceDC(&surface);
    EXPECT_EQ(window.Perform(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc), 0), 1);
    EXPECT_EQ(surface.Pixel(3, 2), RGB(9, 8, 7));
    EXPECT_EQ(window.Perform(WM_QUERYNEWPALETTE, 0, 0), 0);
    EXPECT_EQ(SendMessage(window.Handle(), WM_SIZE, 0, 0), 0);
    EXPECT_EQ(window.seen, (std::vector<uint32_t>{WM_ERASEBKGND, WM_QUERYNEWPALETTE, WM_SIZE}));
    DeleteDC(dc);
}

TEST_F(ControlsTest, HandleExceptionReportsTheTextAndDropsTheSilentAbort) {
    test::MessageBoxes::Instance().Take();
    for (bool abort : {false, true}) {
        try {
            if (abort) Abort();
            throw EInvalidGraphic("Unknown GIF version");
        } catch (...) {
            Application().HandleException(nullptr);
        }
    }
    EXPECT_EQ(test::MessageBoxes::Instance().Take(), std::vector<std::string>{"Unknown GIF version"});

    TObject* sender = nullptr;
    Application().OnException = [&](TObject* s, const std::exception&) { sender = s; };
    try {
        throw EInvalidGraphic("x");
    } catch (...) {
        Application().HandleException(form.get());
    }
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
    IntersectClipRect(dc, 10, 0, 20, 10);
    MoveWindowOrg(dc, 10, 0);
    FillSolidRect(dc, TRect{0, 0, 10, 10}, RGB(0, 255, 0));
    ReleaseDC(form->Handle(), dc);
    // The picture is shown as it was handed over, without painting again.
    EXPECT_EQ(PixelOf(right, 5, 5), qRgb(0, 255, 0));
    EXPECT_EQ(right.paints, rightPaints);
    EXPECT_NE(PixelOf(left, 5, 5), qRgb(0, 255, 0));
    right.Invalidate();
    EXPECT_NE(PixelOf(right, 5, 5), qRgb(0, 255, 0));
}

}  // namespace
}  // namespace zelk
