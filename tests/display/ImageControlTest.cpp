// The buffered image control on the main thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <thread>

#include "ImageFixtures.h"
#include "platform/base/Bitmap.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::ImageOnForm;
using test::PumpUntil;
using test::SolidImage;

// The tests here drive one SolidImage through widget grabs, Repaint or WM_PAINT messages sent with
// Perform, then check its pixels, counters and flags. SetUp runs before each test body because Qt
// needs its application object before the first widget is made.
class ImageControlTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureApplication(); }
};

QImage Grab(TControl& control) { return control.Widget()->grab().toImage(); }

// The colour is compared only after SetParent, since that is when the control has a parent to take
// it from; the size and ParentColor are checked before.
TEST_F(ImageControlTest, ADefaultControlIs105SquareAndTakesItsParentsColour) {
    TForm form(nullptr);
    form.SetColor(RGB(1, 2, 3));
    SolidImage image(&form);
    EXPECT_EQ(image.Width(), 105);
    EXPECT_EQ(image.Height(), 105);
    EXPECT_TRUE(image.ParentColor());
    image.SetParent(&form);
    EXPECT_EQ(image.Color(), RGB(1, 2, 3));
    const TControlStyle wanted = csCaptureMouse | csClickEvents | csOpaque | csDoubleClicks | csReplicatable;
    // Masking with the wanted flags lets the control carry further style flags without failing.
    EXPECT_EQ(image.ControlStyle() & wanted, wanted);
}

TEST_F(ImageControlTest, APaintFillsWithTheColourThenDrawsTheImage) {
    ImageOnForm f;
    const QImage shot = Grab(*f.image);
    EXPECT_EQ(shot.pixel(0, 0), qRgb(50, 60, 70));  // the parent's colour
    // With the default 40 x 30 control the fill covers x 2 to 37 and y 2 to 27, so (2, 2) and (37,
    // 27) are its opposite corners, and (39, 29) lies in the margin left to the background.
    EXPECT_EQ(shot.pixel(2, 2), qRgb(0, 128, 255));
    EXPECT_EQ(shot.pixel(37, 27), qRgb(0, 128, 255));
    EXPECT_EQ(shot.pixel(39, 29), qRgb(50, 60, 70));
}

TEST_F(ImageControlTest, PaintingTwiceGivesTheSamePixelsWithOnePresentationEach) {
    ImageOnForm f;
    const QImage first = Grab(*f.image);
    // The count is read after the grab, because a grab paints too; from here each Repaint must add
    // exactly one.
    const int presented = f.image->PresentationCount();
    f.image->Repaint();
    EXPECT_EQ(f.image->PresentationCount(), presented + 1);
    f.image->Repaint();
    EXPECT_EQ(f.image->PresentationCount(), presented + 2);
    EXPECT_EQ(Grab(*f.image), first);
}

TEST_F(ImageControlTest, APaintMessageWithoutADeviceContextPaintsNothing) {
    ImageOnForm f;
    const int draws = f.image->drawsOnMain.load();
    // The zero wParam is the missing device context. The draw counter rises on every
    // DrawImageContent call, so an unchanged count shows that the content step was not reached.
    f.image->Perform(WM_PAINT, 0, 0);
    EXPECT_EQ(f.image->drawsOnMain.load(), draws);
}

TEST_F(ImageControlTest, TheOffscreenPassReachesTheTargetInOneCopyOfTheClientSize) {
    // An 8 x 6 control on a 12 x 10 target leaves a white strip at the right and below. The solid
    // fill spans x 2 to 5 and y 2 to 3, so (7, 5) is the last client pixel and still background,
    // while (8, 0) and (0, 6) are the first pixels outside.
    ImageOnForm f(8, 6);
    TSurface target(12, 10, 32);
    HDC dc = CreateSurfaceDC(&target);
    FillSolidRect(dc, TRect{0, 0, 12, 10}, clWhite);
    bool bufferedInside = false;
    // The flag is sampled inside DrawImageContent, as it is set only while the pass runs and is
    // down again once Perform returns.
    f.image->during = [&](SolidImage& self) { bufferedInside = self.BufferedPass(); };
    f.image->Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
    EXPECT_TRUE(bufferedInside);
    EXPECT_FALSE(f.image->BufferedPass());
    EXPECT_EQ(target.Pixel(0, 0), RGB(50, 60, 70));
    EXPECT_EQ(target.Pixel(2, 2), RGB(0, 128, 255));
    EXPECT_EQ(target.Pixel(7, 5), RGB(50, 60, 70));
    EXPECT_EQ(target.Pixel(8, 0), clWhite);  // nothing beyond the client area
    EXPECT_EQ(target.Pixel(0, 6), clWhite);
    DeleteDC(dc);
}

TEST_F(ImageControlTest, AnErrorWhilePaintingRestoresTheFlagsAndTheCanvasLock) {
    ImageOnForm f;
    // The throw comes from within DrawImageContent, when the paint flags and the canvas lock are
    // already in use, so unwinding has to put them back.
    f.image->during = [](SolidImage&) { throw EInvalidGraphicOperation("bad frame"); };
    TSurface target(40, 30, 32);
    HDC dc = CreateSurfaceDC(&target);
    EXPECT_THROW(f.image->Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0), EInvalidGraphicOperation);
    EXPECT_FALSE(f.image->InPaint());
    EXPECT_FALSE(f.image->BufferedPass());
    EXPECT_EQ(f.image->Canvas().LockCount(), 0);
    DeleteDC(dc);

    // From a widget paint the error goes to the application's report.
    test::MessageBoxes::Instance().Take();
    f.image->Repaint();
    ASSERT_TRUE(PumpUntil([] { return !test::MessageBoxes::Instance().Take().empty(); }));
    f.image->during = nullptr;
}

TEST_F(ImageControlTest, RefreshImageInvalidatesExceptDuringPaintOrDestruction) {
    ImageOnForm f;
    int refreshes = 0;
    // The handler asks for a refresh from inside the paint. Repaint accounts for one invalidation,
    // so a total of before + 1 means that the nested request added none; the same call outside
    // painting brings it to before + 2.
    f.image->during = [&](SolidImage& self) {
        ++refreshes;
        self.RefreshImage();
    };
    const int before = f.image->invalidations;
    f.image->Repaint();  // invalidates once itself
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(f.image->invalidations, before + 1);

    f.image->during = nullptr;
    f.image->RefreshImage();
    EXPECT_EQ(f.image->invalidations, before + 2);

    // Destroying only marks the control here; the object lives on, so its counter can still be
    // read after the ignored refresh.
    f.image->Destroying();
    f.image->RefreshImage();
    EXPECT_EQ(f.image->invalidations, before + 2);
}

// Counts the palette queries that reach the form and passes every message on, so the form behaves
// as usual.
class PaletteForm : public TForm {
public:
    using TForm::TForm;
    int queries = 0;
    void WndProc(TMessage& m) override {
        if (m.Msg == WM_QUERYNEWPALETTE) ++queries;
        TForm::WndProc(m);
    }
};

TEST_F(ImageControlTest, AnnouncePaletteAsksTheActiveFormOnlyAndOnlyForAChangedPalette) {
    PaletteForm form(nullptr);
    SolidImage image(&form);
    image.SetParent(&form);
    TBitmap graphic;
    graphic.SetPixelFormat(TPixelFormat::pf8bit);
    graphic.SetSize(2, 2);
    image.DisplayedGraphic = &graphic;
    TPaletteObject palette;

    // A palette query answering 0 clears the flag.
    graphic.SetPaletteModified(true);
    // The image's palette is still null, so there is nothing to announce: the call returns false
    // yet uses up the modified flag.
    EXPECT_FALSE(image.AnnouncePalette());
    EXPECT_FALSE(graphic.PaletteModified());

    // The form is not active: the flag stays for a later try.
    image.palette = &palette;
    graphic.SetPaletteModified(true);
    EXPECT_FALSE(image.AnnouncePalette());
    EXPECT_TRUE(graphic.PaletteModified());
    EXPECT_EQ(form.queries, 0);

    form.Show();
    QApplication::setActiveWindow(form.Widget());
    // Activation arrives through the event loop, so the test pumps until the form reports it
    // before announcing.
    ASSERT_TRUE(PumpUntil([&] { return form.Active(); }));
    EXPECT_TRUE(image.AnnouncePalette());
    EXPECT_FALSE(graphic.PaletteModified());
    EXPECT_EQ(form.queries, 0);  // posted, not sent
    ASSERT_TRUE(PumpUntil([&] { return form.queries == 1; }));

    // Inside painting the form is asked at once.
    graphic.SetPaletteModified(true);
    bool answered = false;
    // The order of the && matters: AnnouncePalette runs first, and the count is read straight
    // after it, with no pumping between. It can be 2 only if the form was queried during the call.
    image.during = [&](SolidImage& self) { answered = self.AnnouncePalette() && form.queries == 2; };
    image.Repaint();
    EXPECT_TRUE(answered);

    // Unchanged palette, invisible control: nothing.
    EXPECT_FALSE(image.AnnouncePalette());
    graphic.SetPaletteModified(true);
    image.SetVisible(false);
    EXPECT_FALSE(image.AnnouncePalette());
    EXPECT_TRUE(graphic.PaletteModified());
}

TEST_F(ImageControlTest, TheDesignFrameIsDrawnAtDesignTimeOnly) {
    for (bool designing : {false, true}) {
        ImageOnForm f(20, 10);
        f.image->SetDesigning(designing);
        // The frame is drawn after the fill, at the control's edge, which the fill leaves in the
        // background colour. In the design pass (0, 0) is therefore a black dash and (5, 0) a gap
        // showing the background.
        f.image->during = [](SolidImage& self) { self.DrawDesignFrame(); };
        f.image->Repaint();
        const QImage shot = Grab(*f.image);
        EXPECT_EQ(shot.pixel(0, 0) == qRgb(0, 0, 0), designing);
        EXPECT_EQ(shot.pixel(5, 0) == qRgb(50, 60, 70), true) << "dash gap";
        EXPECT_EQ(f.image->Canvas().Pen.Style == TPenStyle::psDash, designing);
    }
}

TEST_F(ImageControlTest, LockedBitmapDrawHoldsTheBitmapsCanvasLock) {
    TBitmap empty, full;
    full.SetSize(2, 2);
    TBitmap target;
    target.SetSize(4, 4);
    // Canvases are made on first use: make them before the threads share them.
    empty.Canvas();
    full.Canvas();
    target.Canvas().Handle();

    InstallLockedBitmapDraw();
    InstallLockedBitmapDraw();  // a second call changes nothing
    EXPECT_TRUE(LockedBitmapDrawInstalled());
    EXPECT_TRUE(BitmapDrawsLocked());

    // Another thread holds both bitmaps' canvases.
    std::atomic<bool> held{false}, release{false};
    // The holder keeps both locks until release is set, and the main thread waits for held, so the
    // draws below meet locks that another thread already owns.
    std::thread holder([&] {
        empty.Canvas().Lock();
        full.Canvas().Lock();
        held = true;
        while (!release.load()) std::this_thread::yield();
        full.Canvas().Unlock();
        empty.Canvas().Unlock();
    });
    while (!held.load()) std::this_thread::yield();
    // This runs on the main thread before release is set, so taking the empty bitmap's lock here
    // would hang the test.
    target.Canvas().Draw(0, 0, &empty);  // an empty bitmap takes no lock
    std::atomic<bool> drawn{false};
    std::thread drawer([&] {
        target.Canvas().Draw(0, 0, &full);
        drawn = true;
    });
    // The pause gives the drawer time to finish if it did not wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(drawn.load());
    // Release must come before the joins: the drawer waits for a lock that the holder gives up
    // only then, so joining first would never return.
    release = true;
    drawer.join();
    holder.join();
    EXPECT_TRUE(drawn.load());
    EXPECT_EQ(full.Canvas().LockCount(), 0);
}

}  // namespace
}  // namespace zelk
