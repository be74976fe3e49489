// The standard controls of the main window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QToolButton>

#include "tests/ui/UiTestSupport.h"
#include "platform/base/Errors.h"
#include "platform/ui/StdCtrls.h"

namespace zelk {
namespace {

// Gives each test a form to own its controls and an empty record of message boxes. The controls
// are locals of the test bodies and so are destroyed before the form.
class StdCtrlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApplication();
        form = std::make_unique<TForm>(nullptr);
        // The record is shared by the whole program, so reports left by earlier tests are dropped.
        test::MessageBoxes::Instance().Take();
    }
    std::unique_ptr<TForm> form;
};

TEST_F(StdCtrlsTest, ACheckBoxClicksWhenTheUserOrTheCodeChangesIt) {
    TCheckBox box(form.get());
    box.SetParent(form.get());
    box.SetCaption("Прозрачно");
    EXPECT_EQ(box.Caption(), "Прозрачно");
    std::vector<bool> seen;
    // Reads the state inside the handler, which shows that the box has already changed when the
    // click is reported.
    box.OnClick = [&](TObject*) { seen.push_back(box.Checked()); };
    // Clicks the Qt button itself, as a user would; the box goes from unchecked to checked and
    // reports true.
    static_cast<QAbstractButton*>(box.Widget())->click();
    box.SetChecked(false);
    box.SetChecked(false);  // no change, no click
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(StdCtrlsTest, AnEditReportsEveryChangeOfItsText) {
    TEdit edit(form.get());
    std::vector<std::string> seen;
    edit.OnChange = [&](TObject*) { seen.push_back(edit.Text()); };
    edit.SetText("1");
    // Bypasses TEdit's own SetText, so the report has to come from the Qt widget's change of text.
    static_cast<QLineEdit*>(edit.Widget())->setText("12");  // as typing does
    // The text is already 12, so nothing is reported and the list stays at two entries.
    edit.SetText("12");
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "12"}));
}

TEST_F(StdCtrlsTest, AnErrorFromATypedChangeGoesToTheErrorReport) {
    TEdit edit(form.get());
    // Throws whenever the text is not a number. The 5 passes, so just the empty text leaves a
    // report.
    edit.OnChange = [&](TObject*) { StrToInt(edit.Text()); };
    auto* typed = static_cast<QLineEdit*>(edit.Widget());
    typed->setText("5");
    typed->setText("");  // the text deleted
    EXPECT_EQ(test::MessageBoxes::Instance().Take(), std::vector<std::string>{"'' is not a valid integer value"});
    // Set in code, the error reaches the caller.
    EXPECT_THROW(edit.SetText("x"), EConvertError);
}

TEST_F(StdCtrlsTest, UpDownStepsWithinItsRangeAndWritesItsEdit) {
    TEdit edit(form.get());
    TUpDown upDown(form.get());
    upDown.SetMin(0);
    upDown.SetMax(1);
    // Set before the edit is attached, so attaching has to write the position into it.
    upDown.SetPosition(1);
    upDown.SetAssociate(&edit);
    EXPECT_EQ(edit.Text(), "1");
    std::vector<std::string> seen;
    // Attached after the edit has received its 1, so the list holds just what the arrows cause.
    edit.OnChange = [&](TObject*) { seen.push_back(edit.Text()); };
    auto arrows = upDown.Widget()->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    // The position is 1 with a range of 0 to 1: up changes nothing, the first down gives 0, and
    // the second is stopped at Min. The edit therefore changes once.
    arrows[0]->click();  // up, already at Max
    arrows[1]->click();  // down
    arrows[1]->click();  // at Min
    EXPECT_EQ(seen, std::vector<std::string>{"0"});
    upDown.SetMax(3);
    upDown.StepUp();
    EXPECT_EQ(upDown.Position(), 1);
    // A maximum below both Min and the position pulls them down with it, so that Min <= Position
    // <= Max still holds.
    upDown.SetMax(-1);
    EXPECT_EQ(upDown.Position(), -1);
    EXPECT_EQ(upDown.Min(), -1);
}

TEST_F(StdCtrlsTest, ButtonsGroupBoxesAndLabels) {
    TButton button(form.get());
    button.SetParent(form.get());
    button.SetCaption("ОТКРЫТЬ");
    button.SetDefault(true);
    int clicks = 0;
    button.OnClick = [&](TObject*) { ++clicks; };
    static_cast<QAbstractButton*>(button.Widget())->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.Default());

    TGroupBox group(form.get());
    group.SetParent(form.get());
    group.SetCaption("  Показ кадра  ");
    group.SetBounds(10, 10, 125, 68);
    TEdit inside(form.get());
    // The form owns the edit while the group is its parent; the Qt widget follows the parent.
    inside.SetParent(&group);
    inside.SetBounds(8, 24, 41, 28);
    EXPECT_EQ(inside.Widget()->parentWidget(), group.Widget());
    EXPECT_EQ(group.Caption(), "  Показ кадра  ");

    TLabel label(form.get());
    label.SetParent(form.get());
    label.SetCaption("Всего: 12 кадров");
    // Compared with a later width instead of a fixed number, as the width of text depends on the
    // font.
    const int narrow = label.Width();
    EXPECT_GT(narrow, 0);
    label.SetCaption("Всего: 1200000 кадров");
    EXPECT_GT(label.Width(), narrow);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST(OpenDialogTest, ExecuteGivesTheChosenNameAndCancelChangesNothing) {
    test::EnsureApplication();
    TOpenDialog dialog;
    dialog.Filter = "GIF|*.gif";
    dialog.InitialDir = ".";
    std::string seenFilter;
    // Stands in for the dialog window: returning true means the user accepted, and the name it
    // filled in becomes FileName.
    SetOpenDialogHook([&](TOpenDialog& d, std::string& name) {
        seenFilter = d.Filter;
        name = "a.gif";
        return true;
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "a.gif");
    EXPECT_EQ(seenFilter, "GIF|*.gif");
    // Returning false acts as a cancel, so the name chosen before has to survive.
    SetOpenDialogHook([](TOpenDialog&, std::string&) { return false; });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "a.gif");
    // The hook outlives this test, so it is removed for those that follow.
    SetOpenDialogHook(nullptr);
}

}  // namespace
}  // namespace zelk
