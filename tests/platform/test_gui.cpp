// The GUI class layer: the firing rules the handlers rely on, the focus refusal, the display
// of escaping exceptions, alignment, the up-down arrows and the dialog seam.
#include "FormDescription.h"
#include "GuiTest.h"
#include "ScriptedDialogs.h"
#include "UserInput.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

class TestForm : public TForm {
public:
    TPanel* Panel;
    TEdit* Edit;
    TRichEdit* Memo;
    TComboBox* Combo;
    TCheckBox* Check;
    TButton* Button;
    TGroupBox* Hidden;
    TEdit* HiddenEdit;
    TEdit* Disabled;
    TEdit* Bound;
    TUpDown* BoundArrows;
    TUpDown* Arrows;
    TPanel* Host;
    TPanel* Top1;
    TPanel* Top2;
    TPanel* Bottom;
    TPanel* Client;
    std::vector<std::string> log;
    std::function<void(TObject*)> editHandler;

    TestForm() : TForm(nullptr)
    {
        // BeginLoading and EndLoading bracket every value set below, and
        // NothingFiresWhileTheDescriptionLoads checks that the log is still empty once
        // construction ends. So any value set between them, SetChecked included, must not reach a
        // handler.
        BeginLoading();
        // Builds a handler that appends a fixed label to log. The inner lambda captures the label
        // by value, so each control's handler keeps its own name after note returns.
        auto note = [this](const std::string& what) { return [this, what](TObject*) { log.push_back(what); }; };
        Describe<TestForm>(this).Caption("test").ClientSize(400, 300).OnShow(note("Show")).OnPaint(note("Paint"));
        // Events are bound before the values are set: nothing may fire while loading.
        Make(Panel, this, this, "Panel").Bounds(0, 0, 400, 200).TabOrder(0);
        // Edit's handler logs "Edit" first and only then calls editHandler if one is set.
        // ExceptionDisplay relies on this: it sets editHandler to throw from inside a running
        // OnChange.
        Make(Edit, this, Panel, "Edit").Bounds(10, 10, 100, 21).TabOrder(1)
            .OnChange([this](TObject* s) { log.push_back("Edit"); if (editHandler) editHandler(s); }).Text("0");
        Make(Memo, this, Panel, "Memo").Bounds(10, 40, 200, 50).TabOrder(0).OnChange(note("Memo")).Lines({"123"});
        // The list holds a, b and c, with b selected. The Lists test adds a fourth item, so that
        // item lands at row 3.
        Make(Combo, this, Panel, "Combo").Bounds(10, 100, 100, 21).Style(csDropDownList).TabOrder(2)
            .OnChange(note("Combo")).Items({"a", "b", "c"}).ItemIndex(1);
        Make(Check, this, Panel, "Check").Bounds(10, 130, 100, 17).Caption("check").TabOrder(3)
            .OnClick(note("Check"));
        Check->SetChecked(true);
        Make(Button, this, Panel, "Button").Bounds(120, 130, 75, 25).Caption("&Go").TabOrder(4).OnClick(note("Button"));
        // The group is invisible, so HiddenEdit inside it counts as hidden even though HiddenEdit
        // itself is never made invisible. The focus and tab-order tests depend on this.
        Make(Hidden, this, Panel, "Hidden").Bounds(220, 10, 100, 60).Visible(false).TabOrder(5);
        Make(HiddenEdit, this, Hidden, "HiddenEdit").Bounds(5, 20, 50, 21).Text("5");
        Make(Disabled, this, Panel, "Disabled").Bounds(220, 80, 50, 21).Enabled(false).TabOrder(6);
        Make(Bound, this, Panel, "Bound").Bounds(220, 110, 50, 21).Text("0").TabOrder(7).OnChange(note("Bound"));
        // Associating the arrows with Bound lets them step Bound's integer text. The arrow tests
        // expect this pair to clamp to 0 at the bottom and 100 at the top.
        Make(BoundArrows, this, Panel, "BoundArrows").Bounds(270, 110, 16, 21).Associate(Bound);
        // Range 0 to 3 starting at 1. ChangingExSeesEachStep traces its steps from this position.
        Make(Arrows, this, Panel, "Arrows").Bounds(300, 110, 16, 21).Min(0).Max(3).Position(1);
        Make(Host, this, this, "Host").Bounds(0, 200, 400, 100).BevelOuter(bvNone);
        // Top1 is given Top 50 and Top2 Top 10. Aligned panels are ordered by position, so Top2 is
        // stacked first even though Top1 is made first. Only heights survive alignment, since the
        // widths are stretched to the host.
        Make(Top1, this, Host, "Top1").Align(alTop).Bounds(0, 50, 10, 10).BevelOuter(bvNone);
        Make(Top2, this, Host, "Top2").Align(alTop).Bounds(0, 10, 10, 20).BevelOuter(bvNone);
        Make(Bottom, this, Host, "Bottom").Align(alBottom).Bounds(0, 0, 10, 30).BevelOuter(bvNone);
        // Client gets no bounds of its own. Alignment gives it whatever the two top panels and the
        // bottom panel leave: 100 - 20 - 10 - 30 = 40 rows high at y 30.
        Make(Client, this, Host, "Client").Align(alClient).BevelOuter(bvLowered);
        EndLoading();
    }
};

// dialogs is declared before form, so it is built first and destroyed last. Every box the form
// raises during its whole life therefore goes to the scripted dialogs.
struct Fixture : ::testing::Test {
    ScriptedDialogs dialogs;
    std::unique_ptr<TestForm> form{new TestForm};
    // Shows the form and drains the queue so that OnShow and the first paint run. It then empties
    // the log, so a test only sees the events it causes itself.
    void Shown()
    {
        form->Show();
        Application->ProcessMessages();
        form->log.clear();
    }
};

using Firing = Fixture;

TEST_F(Firing, NothingFiresWhileTheDescriptionLoads)
{
    EXPECT_TRUE(form->log.empty());
    EXPECT_EQ(form->Edit->Text(), "0");
    EXPECT_EQ(form->Combo->ItemIndex(), 1);
    EXPECT_TRUE(form->Check->Checked());
}

TEST_F(Firing, ProgramSetTextFiresOnlyOnADifference)
{
    struct Case {
        std::string text;
        int events;
    } cases[] = {{"0", 0}, {"1", 1}, {"1", 0}, {"", 1}, {"", 0}, {"中文", 1}, {std::string(40000, '7'), 1}};
    for (const Case& c : cases) {
        form->log.clear();
        form->Edit->SetText(c.text);
        // Only the first ten characters go into failure messages, which keeps the 40000-character
        // row readable.
        EXPECT_EQ(static_cast<int>(form->log.size()), c.events) << "text '" << c.text.substr(0, 10) << "'";
        EXPECT_TRUE(form->Edit->Text() == c.text) << c.text.substr(0, 10);
    }
}

TEST_F(Firing, TheUsersEditingFiresOnEveryChange)
{
    Shown();
    form->Edit->SetFocus();
    // End puts the caret after the initial "0", so typing "12" gives "012", one change per key.
    UserInput::Press(form->Edit, UserInput::Key::End);
    ASSERT_TRUE(UserInput::Type(form->Edit, "12"));
    EXPECT_EQ(form->log, (std::vector<std::string>{"Edit", "Edit"}));
    EXPECT_EQ(form->Edit->Text(), "012");
    UserInput::Press(form->Edit, UserInput::Key::Backspace);
    // Backspace drops the "2" (third event). Pasting "xy" then counts as a single change (fourth
    // event), giving "01xy".
    ASSERT_TRUE(UserInput::Paste(form->Edit, "xy"));
    EXPECT_EQ(form->log.size(), 4u);
    EXPECT_EQ(form->Edit->Text(), "01xy");
}

TEST_F(Firing, TheTextBoxKeepsLineBreaksAsCarriageReturnLineFeed)
{
    // Loading one line stores it with a trailing CRLF. Comparison treats "\n" and "\r\n" as equal,
    // so setting "123\n" finds no difference and fires nothing.
    EXPECT_EQ(form->Memo->Text(), "123\r\n");
    EXPECT_EQ(form->Memo->Lines()->Count(), 1);
    form->Memo->SetText("123\n");  // the same text: no event
    EXPECT_TRUE(form->log.empty());
    form->Memo->SetText("a\r\nb");
    EXPECT_EQ(form->log.size(), 1u);
    EXPECT_EQ(form->Memo->Text(), "a\r\nb");
    EXPECT_EQ(form->Memo->Lines()->Strings(1), "b");

    Shown();
    form->Memo->SetFocus();
    form->Memo->SelectAll();
    EXPECT_EQ(form->Memo->SelText(), "a\r\nb");
    // Typing over the selection is one change per key.
    ASSERT_TRUE(UserInput::Type(form->Memo, "x\ny"));
    EXPECT_EQ(form->Memo->Text(), "x\r\ny");
    // Three keys — x, Enter and y — make three changes. The first key replaces the whole
    // selection, and the Enter comes out as CRLF.
    EXPECT_EQ(form->log, (std::vector<std::string>{"Memo", "Memo", "Memo"}));
}

TEST_F(Firing, ProgramSetItemIndexNeverFiresTheUsersChoiceDoes)
{
    for (int index : {0, 2, 2, -1, 1})
        form->Combo->SetItemIndex(index);
    EXPECT_TRUE(form->log.empty());
    // An index outside the list selects none.
    for (int index : {3, 41, -2}) {
        form->Combo->SetItemIndex(index);
        EXPECT_EQ(form->Combo->ItemIndex(), -1) << index;
    }
    Shown();
    // Only a choice made through the open list fires OnChange; every SetItemIndex above stayed
    // silent.
    ASSERT_TRUE(UserInput::Choose(form->Combo, 2));
    EXPECT_EQ(form->log, std::vector<std::string>{"Combo"});
    EXPECT_EQ(form->Combo->ItemIndex(), 2);
    EXPECT_EQ(form->Combo->Text(), "c");
}

using Lists = Fixture;

// An item with a tab ("版本1", tab, "(21 x 21)") shows whole in the open list, as in the closed box.
TEST_F(Lists, TheOpenListShowsAnItemWithATabWhole)
{
    const std::string item = "版本1\t(21 x 21)";
    form->Combo->Items()->Add(item);
    form->Combo->SetWidth(137);
    Shown();
    auto* box = static_cast<QComboBox*>(form->Combo->Widget());
    box->showPopup();
    Application->ProcessMessages();
    QAbstractItemView* view = box->view();
    // The part of the row that the list shows.
    const QRect row = view->visualRect(box->model()->index(3, 0)).intersected(view->viewport()->rect());
    const QImage shot = view->viewport()->grab(row).toImage();
    box->hidePopup();
    // Each column is scanned top to bottom until its first dark pixel, then the next column
    // starts. first ends as the leftmost column with ink and last as the rightmost.
    int first = -1, last = -1;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixelColor(x, y).lightness() < 128) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    // The tab counts as one space when measuring. The drawn span must cover at least 80% of that
    // width and must stop more than 3 pixels short of the right edge.
    const int whole = view->fontMetrics().horizontalAdvance(QString::fromStdString(item).replace('\t', ' '));
    ASSERT_GE(first, 0) << "nothing drawn";
    EXPECT_LT(last, shot.width() - 3) << "cut at the list's edge";
    EXPECT_GE(last - first, whole * 8 / 10);
}

TEST_F(Firing, ProgramSetCheckedFiresOnAChangeAsDoTheUsersClickAndSpace)
{
    // The box is already checked from construction, so setting true is no change and fires
    // nothing. Setting false is the one event.
    form->Check->SetChecked(true);
    EXPECT_TRUE(form->log.empty());
    form->Check->SetChecked(false);
    EXPECT_EQ(form->log.size(), 1u);
    Shown();
    ASSERT_TRUE(UserInput::Click(form->Check));
    EXPECT_TRUE(form->Check->Checked());
    form->Check->SetFocus();
    ASSERT_TRUE(UserInput::Press(form->Check, UserInput::Key::Space));
    EXPECT_FALSE(form->Check->Checked());
    EXPECT_EQ(form->log, (std::vector<std::string>{"Check", "Check"}));
}

TEST_F(Firing, EnterOrTheSpaceBarPressesTheFocusedButton)
{
    Shown();
    form->Button->SetFocus();
    for (UserInput::Key key : {UserInput::Key::Enter, UserInput::Key::Space})
        ASSERT_TRUE(UserInput::Press(nullptr, key));
    EXPECT_EQ(form->log, (std::vector<std::string>{"Button", "Button"}));
}

TEST_F(Firing, OnShowFiresOnceWhenShownWithTheFormVisibleAndFocusTakesEffect)
{
    std::vector<bool> visibleInShow;
    form->OnShow = [&](TObject*) {
        visibleInShow.push_back(form->Visible());
        form->Memo->SelectAll();
        form->Memo->SetFocus();
    };
    // Draining the queue before Show must not run OnShow.
    Application->ProcessMessages();
    EXPECT_TRUE(visibleInShow.empty());
    form->Show();
    // The second Show on an already visible form adds no OnShow call; the expected vector holds
    // one entry.
    form->Show();
    Application->ProcessMessages();
    EXPECT_EQ(visibleInShow, std::vector<bool>{true});
    EXPECT_TRUE(form->Memo->Focused());
    EXPECT_EQ(UserInput::FocusedControl(form.get()), form->Memo);
}

TEST_F(Firing, InvalidateAsksForOnePaintAndRepaintPaintsNow)
{
    form->Invalidate();  // not shown: nothing to paint
    Application->ProcessMessages();
    EXPECT_TRUE(form->log.empty());
    Shown();
    form->Invalidate();
    // The two requests made before the queue runs merge into the single "Paint" below. Repaint, by
    // contrast, paints before it returns.
    form->Invalidate();
    EXPECT_TRUE(form->log.empty());
    Application->ProcessMessages();
    EXPECT_EQ(form->log, std::vector<std::string>{"Paint"});
    form->Repaint();
    EXPECT_EQ(form->log.size(), 2u);
}

using Focus = Fixture;

TEST_F(Focus, HiddenOrDisabledControlsRefuseTheFocus)
{
    Shown();
    struct Case {
        const char* name;
        TWinControl* control;
        bool canFocus;
    } cases[] = {
        {"in a hidden group", form->HiddenEdit, false},
        {"hidden group itself", form->Hidden, false},
        {"disabled", form->Disabled, false},
        {"visible and enabled", form->Edit, true},
    };
    for (const Case& c : cases) {
        if (c.canFocus) {
            EXPECT_NO_THROW(c.control->SetFocus()) << c.name;
            EXPECT_TRUE(c.control->Focused()) << c.name;
            continue;
        }
        try {
            c.control->SetFocus();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Cannot focus a disabled or invisible window") << c.name;
        }
    }
}

// The form has not been shown yet, so even a visible, enabled edit refuses the focus. After the
// form is shown, hiding the edit's parent panel makes it refuse again.
TEST_F(Focus, ControlsOfAHiddenFormRefuseTheFocus)
{
    EXPECT_THROW(form->Edit->SetFocus(), Exception);
    form->Panel->Hide();
    form->Show();
    EXPECT_THROW(form->Edit->SetFocus(), Exception);
}

using ExceptionDisplay = Fixture;

TEST_F(ExceptionDisplay, AnEscapingExceptionIsShownAndTheProgramGoesOn)
{
    struct Case {
        std::function<void()> thrower;
        std::string shown;
    } cases[] = {
        {[] { throw Exception("'1 ' is not a valid integer value"); }, "'1 ' is not a valid integer value."},
        {[] { throw Exception("ends in a stop."); }, "ends in a stop."},
        {[] { throw Exception("比例！"); }, "比例！."},
        {[] { throw Exception("comma,"); }, "comma,"},
        {[] { throw Exception(""); }, ""},
        {[] { throw std::runtime_error("runtime"); }, "runtime."},
    };
    for (const Case& c : cases) {
        dialogs.ClearRecords();
        form->editHandler = [&](TObject*) { c.thrower(); };
        // Appending "x" guarantees a difference on every round, so OnChange, and with it the
        // throwing handler, runs each time.
        form->Edit->SetText(form->Edit->Text() + "x");  // the setter returns normally
        ASSERT_EQ(dialogs.Boxes().size(), 1u);
        const ScriptedDialogs::Box& box = dialogs.Boxes()[0];
        EXPECT_EQ(box.Text, c.shown);
        EXPECT_EQ(box.Caption, Application->Title());
        // Every escaping exception is shown with OK and the stop icon, captioned with the
        // application title and owned by no window.
        EXPECT_EQ(box.Flags, UINT(MB_OK | MB_ICONSTOP));
        EXPECT_EQ(box.Owner, nullptr);
    }
    EXPECT_EQ(Application->Title(), "platform_test_gui");  // the executable's file name
    // The window goes on working.
    form->editHandler = nullptr;
    form->log.clear();
    form->Edit->SetText("again");
    EXPECT_EQ(form->log, std::vector<std::string>{"Edit"});
}

TEST_F(ExceptionDisplay, TheFocusRefusalInAHandlerIsShownAfterTheHandlersOwnBox)
{
    Shown();
    form->Button->OnClick = [&](TObject*) {
        MessageBoxA(form->Handle(), "打印位置X必须是一个整数！", "错误提示", MB_OK | MB_ICONWARNING);
        // HiddenEdit sits in the hidden group, so this throws. The push_back is skipped, and the
        // refusal becomes the second box, with a stop added.
        form->HiddenEdit->SetFocus();
        form->log.push_back("not reached");
    };
    ASSERT_TRUE(UserInput::Click(form->Button));
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"打印位置X必须是一个整数！",
                                                         "Cannot focus a disabled or invisible window."}));
    EXPECT_EQ(dialogs.Boxes()[0].Owner, form->Handle());
    EXPECT_TRUE(form->log.empty());
}

TEST(Alignment, TopBottomAndClientFillTheClientAreaInOrderOfPosition)
{
    // A form that is never shown is still laid out; the bounds below are read without Show.
    TestForm form;
    // Top2 lies above Top1, so it goes first; the bottom panel is placed before the client.
    auto bounds = [](TControl* c) { return std::vector<int>{c->Left(), c->Top(), c->Width(), c->Height()}; };
    EXPECT_EQ(bounds(form.Top2), (std::vector<int>{0, 0, 400, 20}));
    EXPECT_EQ(bounds(form.Top1), (std::vector<int>{0, 20, 400, 10}));
    EXPECT_EQ(bounds(form.Bottom), (std::vector<int>{0, 70, 400, 30}));
    EXPECT_EQ(bounds(form.Client), (std::vector<int>{0, 30, 400, 40}));
    form.Top2->Hide();
    EXPECT_EQ(bounds(form.Top1), (std::vector<int>{0, 0, 400, 10}));
    EXPECT_EQ(bounds(form.Client), (std::vector<int>{0, 10, 400, 60}));
    // A bevelled host keeps its border free.
    form.Host->SetBevelOuter(bvRaised);
    EXPECT_EQ(bounds(form.Client), (std::vector<int>{1, 11, 398, 58}));
    // The widget follows the bounds.
    EXPECT_EQ(form.Client->Widget()->geometry(), QRect(1, 11, 398, 58));
}

using Arrows = Fixture;

TEST_F(Arrows, BoundArrowsStepTheEditsIntegerWithinTheirRange)
{
    Shown();
    struct Case {
        std::string before;
        bool up;
        std::string after;
        int events;
    } cases[] = {
        {"0", true, "1", 1},   {"7", false, "6", 1},  {" 7", true, "8", 1},
        {"0", false, "0", 0},  {"100", true, "100", 0}, {"250", false, "99", 1},
    };
    for (const Case& c : cases) {
        form->Bound->SetText(c.before);
        form->log.clear();
        ASSERT_TRUE(UserInput::ClickArrow(form->BoundArrows, c.up));
        EXPECT_EQ(form->Bound->Text(), c.after) << c.before << (c.up ? " up" : " down");
        EXPECT_EQ(static_cast<int>(form->log.size()), c.events) << c.before;
    }
    // The Up key in the edit steps it as well.
    form->Bound->SetText("5");
    form->Bound->SetFocus();
    UserInput::Press(form->Bound, UserInput::Key::Up);
    EXPECT_EQ(form->Bound->Text(), "6");
}

TEST_F(Arrows, ChangingExSeesEachStepAndBeyondTheRangeGetsNoDirection)
{
    Shown();
    struct Seen {
        short value;
        TUpDownDirection direction;
        bool operator==(const Seen& o) const { return value == o.value && direction == o.direction; }
    };
    std::vector<Seen> seen;
    bool allow = true;
    // The handler records each proposed value and direction. It then allows or blocks the step
    // according to allow, and it checks that allowChange always arrives as true.
    form->Arrows->OnChangingEx = [&](TObject* sender, bool& allowChange, short newValue, TUpDownDirection d) {
        EXPECT_EQ(sender, form->Arrows);
        EXPECT_TRUE(allowChange);
        seen.push_back({newValue, d});
        allowChange = allow;
    };
    // Range 0 to 3, position 1.
    for (bool up : {true, true, true, false})
        UserInput::ClickArrow(form->Arrows, up);
    // From 1 the up clicks propose 2 and 3, then 4 with updNone because 4 lies past Max 3.
    // Position stays 3, so the down click proposes 2.
    EXPECT_EQ(seen, (std::vector<Seen>{{2, updUp}, {3, updUp}, {4, updNone}, {2, updDown}}));
    EXPECT_EQ(form->Arrows->Position(), 2);
    allow = false;
    // With the step refused, Position keeps its 2.
    UserInput::ClickArrow(form->Arrows, false);
    EXPECT_EQ(form->Arrows->Position(), 2);
}

// A box that opens cancels the held arrow's press, as on the platform the window was made
// for: no more repeats, and the release that the box would have swallowed clicks nothing.
TEST_F(Arrows, AHeldArrowRepeatsUntilABoxOpens)
{
    Shown();
    int steps = 0;
    // Raising Max leaves room to repeat, so a step can only stop because the box opens. The box
    // opens on the second step.
    form->Arrows->SetMax(100);
    form->Arrows->OnChangingEx = [&](TObject*, bool&, short, TUpDownDirection) {
        if (++steps == 2)
            MessageBoxA(form->Handle(), "stop", "test", MB_OK);
    };
    ASSERT_TRUE(UserInput::PressArrow(form->Arrows, true));
    ASSERT_TRUE(HandleEventsUntil([&] { return steps >= 2; })) << "a held arrow repeats";
    // This gives the repeat time to fire again. steps must still be 2 afterwards, and Position 1 +
    // 2 = 3.
    HandleEventsForSomeRepeats();
    ASSERT_TRUE(UserInput::ReleaseArrow(form->Arrows, true));
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"stop"});
    EXPECT_EQ(form->Arrows->Position(), 3);
}

TEST_F(Arrows, AButtonHeldWhenABoxOpensCountsAsReleased)
{
    Shown();
    // The box opens between press and release. The release that follows must not count as a click,
    // and the next full click works normally.
    ASSERT_TRUE(UserInput::PressMouse(form->Button));
    MessageBoxA(form->Handle(), "meanwhile", "test", MB_OK);
    ASSERT_TRUE(UserInput::ReleaseMouse(form->Button));
    EXPECT_TRUE(form->log.empty()) << "no click";
    // The next click is a click.
    ASSERT_TRUE(UserInput::Click(form->Button));
    EXPECT_EQ(form->log, std::vector<std::string>{"Button"});
}

TEST(TabOrder, TheKeyboardFollowsTabOrderAndSkipsHiddenOrDisabledControls)
{
    // dialogs is created before the form, so any box raised while the form lives goes to the
    // script.
    ScriptedDialogs dialogs;
    TestForm form;
    form.Show();
    Application->ProcessMessages();
    form.Memo->SetFocus();
    std::vector<TWinControl*> visited;
    for (int i = 0; i < 5; ++i) {
        UserInput::Press(nullptr, UserInput::Key::Tab);
        visited.push_back(UserInput::FocusedControl(&form));
    }
    // Memo has tab order 0 inside Panel, so Tab visits orders 1 to 4 in turn. It then skips Hidden
    // (5) and Disabled (6) and lands on Bound (7).
    EXPECT_EQ(visited, (std::vector<TWinControl*>{form.Edit, form.Combo, form.Check, form.Button, form.Bound}));
}

TEST(Seam, ScriptedAnswersAreUsedPerKindInOrderAndUnansweredChoicesCount)
{
    ScriptedDialogs dialogs;
    // Answers are queued per kind: one box answer, one colour, then one accepted and one cancelled
    // save.
    dialogs.Answer(IDYES).AcceptColor(RGB(255, 0, 0)).AcceptSave("/tmp/a").CancelSave();
    EXPECT_EQ(MessageBoxA(nullptr, "您真的要恢复默认设置吗？", "提示", MB_YESNO), IDYES);
    // With no box answer left, a yes/no box yields IDNO. The OK-only box that follows yields IDOK
    // and is not counted as unanswered, so the count stays 1.
    EXPECT_EQ(MessageBoxA(nullptr, "again?", "提示", MB_YESNO), IDNO);  // nothing queued
    EXPECT_EQ(MessageBoxA(nullptr, "保存成功！", "提示", MB_OK), IDOK);
    EXPECT_EQ(dialogs.Unanswered(), 1);

    TColorDialog colour(nullptr);
    EXPECT_TRUE(colour.Execute());
    // RGB puts red in the low byte, so red reads back as 0x0000FF.
    EXPECT_EQ(colour.Color(), 0x0000FF);
    EXPECT_FALSE(colour.Execute());  // nothing queued: cancelled, the colour stays
    EXPECT_EQ(colour.Color(), 0x0000FF);
    // Dialog records count colour and save executions together: [0] and [1] are the two colour
    // runs, and [2] is the first save.
    EXPECT_EQ(dialogs.Dialogs()[1].Request.Color, 0x0000FF);  // opens with the last colour

    TSaveDialog save(nullptr);
    save.SetDefaultExt("png");
    save.SetFilter("*.png|*.png");
    EXPECT_TRUE(save.Execute());
    // The accepted "/tmp/a" has no extension, so the default "png" is appended.
    EXPECT_EQ(save.FileName(), "/tmp/a.png");
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(save.FileName(), "/tmp/a.png");
    EXPECT_EQ(dialogs.Dialogs()[2].Request.Filter, "*.png|*.png");

    EXPECT_EQ(dialogs.Boxes()[0].Buttons(), UINT(MB_YESNO));
    EXPECT_EQ(dialogs.Boxes()[0].Icon(), 0u);
    // The second colour run, which had no queued answer, raises the count to 2. Pending shows that
    // every queued answer was used.
    EXPECT_EQ(dialogs.Unanswered(), 2);
    EXPECT_EQ(dialogs.Pending(), 0);
}

TEST(Seam, TheDefaultExtensionIsAddedOnlyToANameWithout)
{
    struct Case {
        const char* typed;
        const char* result;
    } cases[] = {
        {"/d/sym", "/d/sym.png"},          {"/d/sym.png", "/d/sym.png"},   {"/d/sym.svg", "/d/sym.svg"},
        {"/d/a.b/sym", "/d/a.b/sym.png"},  {"/d/x.y.png", "/d/x.y.png"},   {"sym", "sym.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddDefaultExtension(c.typed, "png"), c.result) << c.typed;
    EXPECT_EQ(AddDefaultExtension("/d/sym", ""), "/d/sym");
}

TEST(Image, TheCanvasCreatesAWhiteBitmapOfTheBoxsSize)
{
    TForm form(nullptr);
    TImage* image;
    Make(image, &form, &form, "Image").Bounds(5, 5, 7, 3);
    // The picture stays empty until the canvas is first asked for.
    EXPECT_TRUE(image->Picture()->Bitmap()->Empty());
    TCanvas* canvas = image->Canvas();
    TBitmap* bmp = canvas->Bitmap();
    EXPECT_EQ(bmp->Width(), 7);
    EXPECT_EQ(bmp->Height(), 3);
    // 7 pixels at 3 bytes each make 21 bytes per row, padded to a multiple of 4, which gives 24.
    // The loop checks every padded byte of the 3 rows as 0xFF.
    EXPECT_EQ(bmp->Stride(), 24);  // 21 bytes rounded up to 4
    for (int i = 0; i < bmp->Stride() * bmp->Height(); ++i)
        ASSERT_EQ(bmp->Bits()[i], 0xFF) << i;
    // A second call returns the same canvas rather than making a new bitmap.
    EXPECT_EQ(image->Canvas(), canvas);
}

} // namespace
