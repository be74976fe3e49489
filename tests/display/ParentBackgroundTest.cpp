// What lies under a control without a window, painted into a canvas.
#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.h"
#include "display/ParentBackground.h"
#include "platform/base/Bitmap.h"
#include "platform/ui/Forms.h"

namespace zelk {
namespace {

// A windowless control that fills its client area and notes its state while painting.
class Patch : public TGraphicControl {
public:
    explicit Patch(TComponent* owner, TColor color) : TGraphicControl(owner) { SetColor(color); }
    int paints = 0;
    // Stored during Paint because the flag is gone again once PaintParentBackground returns, so a
    // test can't ask for it afterwards.
    bool copyWhilePainting = false;
    bool parentCopyWhilePainting = false;

protected:
    void Paint() override {
        ++paints;
        copyWhilePainting = (ControlState() & csPaintCopy) != 0;
        // Parent() is tested first because a Patch may be built without a parent, as the orphan
        // below is.
        parentCopyWhilePainting = Parent() && (Parent()->ControlState() & csPaintCopy) != 0;
        Canvas().Brush.Color = Color();
        // The rectangle is in the control's own coordinates, so where the colour lands on the
        // canvas shows the origin that was set up before Paint.
        Canvas().FillRect(TRect{0, 0, Width(), Height()});
    }
};

class ParentBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApplication();
        form = std::make_unique<TForm>(nullptr);
        // The frame is added on top so that the client area comes out at 100 by 80, the size the
        // edge test counts on.
        form->SetBounds(0, 0, 100 + TForm::kFrameWidth, 80 + TForm::kFrameHeight);
        form->SetColor(RGB(1, 1, 1));
        canvas.SetSize(20, 20);
        // White marks pixels nobody painted; the form's RGB(1, 1, 1) is distinct from it and from
        // the patches' colours.
        canvas.Canvas().Brush.Color = clWhite;
        canvas.Canvas().FillRect(TRect{0, 0, 20, 20});
    }

    // A later Add lies in front of the earlier ones, so the order of calls in a test decides which
    // patches are behind the control.
    Patch* Add(TColor color, const TRect& bounds) {
        auto* patch = new Patch(form.get(), color);
        patch->SetParent(form.get());
        patch->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
        return patch;
    }
    TColor At(int x, int y) { return canvas.Canvas().Pixels(x, y); }

    std::unique_ptr<TForm> form;
    TBitmap canvas;
};

TEST_F(ParentBackgroundTest, AControlWithoutParentPaintsNothing) {
    Patch orphan(nullptr, clRed);
    PaintParentBackground(&orphan, canvas.Canvas());
    PaintParentBackground(nullptr, canvas.Canvas());
    EXPECT_EQ(At(0, 0), clWhite);
}

TEST_F(ParentBackgroundTest, TheParentsBackgroundIsShiftedToTheControlsCorner) {
    // The control hangs over the parent's right edge: only the parent's client
    // area is painted.
    Patch* control = Add(clRed, Bounds(90, 30, 20, 20));
    PaintParentBackground(control, canvas.Canvas());
    EXPECT_EQ(At(0, 0), RGB(1, 1, 1));
    // The control starts at x = 90 and the client area ends at 100, so canvas columns 0 to 9 are
    // painted and column 10 stays white.
    EXPECT_EQ(At(9, 19), RGB(1, 1, 1));
    EXPECT_EQ(At(10, 0), clWhite);
    EXPECT_EQ(control->paints, 0);
}

TEST_F(ParentBackgroundTest, OnlyVisibleOverlappingWindowlessSiblingsBehindArePainted) {
    Patch* behind = Add(clBlue, Bounds(40, 35, 5, 5));      // at (10, 5) of the control
    Patch* hidden = Add(clLime, Bounds(30, 30, 20, 20));
    Patch* apart = Add(clFuchsia, Bounds(0, 0, 10, 10));
    auto* windowed = new TWinControl(form.get());
    windowed->SetParent(form.get());
    windowed->SetBounds(30, 30, 3, 3);
    // Hidden covers the control's whole area and lies in front of the blue patch; if it were
    // painted, no blue would be left to find.
    hidden->SetVisible(false);
    Patch* control = Add(clRed, Bounds(30, 30, 20, 20));
    // Same bounds as the control, so only its place in front keeps it from being painted.
    Patch* front = Add(clGray, Bounds(30, 30, 20, 20));

    PaintParentBackground(control, canvas.Canvas());
    EXPECT_EQ(At(10, 5), clBlue);
    // The last blue pixel: the patch is 5 by 5 from (10, 5), so it ends at (14, 9) and column 15
    // shows the form again.
    EXPECT_EQ(At(14, 9), clBlue);
    EXPECT_EQ(At(15, 9), RGB(1, 1, 1));
    EXPECT_EQ(At(9, 5), RGB(1, 1, 1));
    EXPECT_EQ(At(0, 0), RGB(1, 1, 1)) << "the windowed sibling is not painted";
    EXPECT_EQ(behind->paints, 1);
    for (Patch* p : {hidden, apart, control, front}) EXPECT_EQ(p->paints, 0);

    // Both the sibling and the parent carried csPaintCopy while painting; nobody after.
    EXPECT_TRUE(behind->copyWhilePainting);
    EXPECT_TRUE(behind->parentCopyWhilePainting);
    // The list type is spelled out because the pointers have different types, from which no common
    // element type could be deduced.
    for (TControl* c : std::initializer_list<TControl*>{form.get(), behind, hidden, apart, windowed, control, front})
        EXPECT_EQ(c->ControlState() & csPaintCopy, 0u);
}

TEST_F(ParentBackgroundTest, AnErrorFromASiblingStillTakesCsPaintCopyOff) {
    class Broken : public TGraphicControl {
    public:
        using TGraphicControl::TGraphicControl;

    protected:
        void Paint() override { throw Exception("broken"); }
    };
    auto* broken = new Broken(form.get());
    broken->SetParent(form.get());
    broken->SetBounds(0, 0, 50, 50);
    Patch* control = Add(clRed, Bounds(10, 10, 20, 20));
    HDC dc = canvas.Canvas().Handle();
    // The depth of the saved states is compared after the throw, so a save without its restore
    // shows up.
    const size_t savedStates = dc->saved.size();
    EXPECT_THROW(PaintParentBackground(control, canvas.Canvas()), Exception);
    EXPECT_EQ(broken->ControlState() & csPaintCopy, 0u);
    EXPECT_EQ(form->ControlState() & csPaintCopy, 0u);
    EXPECT_EQ(dc->saved.size(), savedStates);
    // An origin left shifted would displace whatever is drawn on this canvas next.
    EXPECT_EQ(dc->state.viewportOrg, (TPoint{0, 0}));
}

}  // namespace
}  // namespace zelk
