// The colour buttons and the arrows beside the scale field, through the real window.
#include "AppWindow.h"
#include "LocaleScope.h"
#include "QrScan.h"

#include <QImage>

#include <clocale>
#include <set>

namespace {

using Colours = AppWindow;
using ScaleArrows = AppWindow;

TEST_F(Colours, AWhiteForegroundIsWrittenRedFirstAndRegenerates)
{
    Shown();
    dialogs.AcceptColor(clWhite);
    EXPECT_TRUE(Regenerates([&] { ASSERT_TRUE(UserInput::Click(form->ButtonSelectFgColor)); }));
    EXPECT_EQ(form->EditFgColor->Text(), "ffffff");
    ASSERT_EQ(dialogs.Dialogs().size(), 1u);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Kind, DialogKind::Color);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Color, clBlack);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Owner, form->Handle());
    // White on white.
    const qrscan::GreyImage symbol = qrscan::ReadPngGrey(dir.File("out.png"));
    ASSERT_GT(symbol.width, 0);
    EXPECT_EQ(std::count(symbol.pixels.begin(), symbol.pixels.end(), 255), static_cast<long>(symbol.pixels.size()));
    EXPECT_NE(dir.Read("cfg.ini").find("FgColor=ffffff\n"), std::string::npos);
}

TEST_F(Colours, TheColourValueBecomesSixDigitsRedFirst)
{
    struct Case {
        TColor chosen;
        const char* text;
        bool regenerates;
    };
    const Case cases[] = {
        {clWhite, "ffffff", false}, // the colour already shown
        {0x0000FF, "ff0000", true},
        {0xFF0000, "0000ff", true},
        {0x00FF00, "00ff00", true},
        {0x123456, "563412", true},
        {0x000001, "010000", true},
        {clBlack, "000000", true},
    };
    Shown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dialogs.AcceptColor(c.chosen);
        EXPECT_EQ(Regenerates([&] { ASSERT_TRUE(UserInput::Click(form->ButtonSelectBgColor)); }), c.regenerates);
        EXPECT_EQ(form->EditBgColor->Text(), c.text);
    }
    // The pure red background reached the symbol as red.
    dialogs.AcceptColor(0x0000FF);
    ASSERT_TRUE(UserInput::Click(form->ButtonSelectBgColor));
    const QImage symbol(QString::fromStdString(dir.File("out.png")));
    ASSERT_FALSE(symbol.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < symbol.height(); ++y)
        for (int x = 0; x < symbol.width(); ++x)
            colours.insert(symbol.pixel(x, y));
    EXPECT_EQ(colours, (std::set<QRgb>{qRgb(0, 0, 0), qRgb(255, 0, 0)}));
}

TEST_F(Colours, TheSharedDialogOpensWithTheLastChosenColourAndCancelDoesNothing)
{
    Shown();
    dialogs.AcceptColor(0x0000FF).CancelColor().CancelColor();
    ASSERT_TRUE(UserInput::Click(form->ButtonSelectFgColor));
    EXPECT_EQ(form->EditFgColor->Text(), "ff0000");
    const std::string stored = dir.Read("cfg.ini");

    EXPECT_FALSE(Regenerates([&] { ASSERT_TRUE(UserInput::Click(form->ButtonSelectBgColor)); }));
    EXPECT_FALSE(Regenerates([&] { ASSERT_TRUE(UserInput::Click(form->ButtonSelectFgColor)); }));
    EXPECT_EQ(form->EditBgColor->Text(), "ffffff");
    EXPECT_EQ(form->EditFgColor->Text(), "ff0000");
    ASSERT_EQ(dialogs.Dialogs().size(), 3u);
    // Not the background field's white, and a cancel keeps what was chosen before.
    EXPECT_EQ(dialogs.Dialogs()[1].Request.Color, 0x0000FF);
    EXPECT_EQ(dialogs.Dialogs()[2].Request.Color, 0x0000FF);
    EXPECT_EQ(dir.Read("cfg.ini"), stored);
}

struct Step {
    const char* before;
    bool up;
    const char* after;
    bool regenerates;
};

// Sets the scale text, clicks one arrow, checks the text and whether the symbol was remade.
void RunSteps(AppWindow& w, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.before) + (s.up ? " up" : " down"));
        w.form->EditScale->SetText(s.before);
        EXPECT_EQ(w.Regenerates([&] { ASSERT_TRUE(UserInput::ClickArrow(w.form->UpDown3, s.up)); }), s.regenerates);
        EXPECT_EQ(w.form->EditScale->Text(), s.after);
    }
}

TEST_F(ScaleArrows, StepByAHalfNeverBelowNothing)
{
    Shown();
    RunSteps(*this, {
        {"1.0", true, "1.5", true},
        {"1.5", true, "2", true},
        {"2", true, "2.5", true},
        {"2.5", false, "2", true},
        {"0.5", false, "0", true},
        {"0", false, "0", false},
        {"0.2", false, "0", true},
        {"0.1", true, "0.6", true},   // fifteen significant digits
        {"abc", true, "1.0", true},   // not a number: back to the initial text
        {"abc", false, "1.0", true},
        {"", true, "1.0", true},
    });
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>(3, "比例必须是一个数字！"));
    // Each regeneration stored the settings.
    EXPECT_NE(dir.Read("cfg.ini").find("Scale=1.0\n"), std::string::npos);
}

TEST_F(ScaleArrows, TheArrowsOwnPositionMovesWithinItsBoundsAndTheScaleGoesOn)
{
    Shown();
    ASSERT_TRUE(UserInput::ClickArrow(form->UpDown3, true));
    EXPECT_EQ(form->UpDown3->Position(), 2);

    // Beyond the upper bound an up-click still raises the scale.
    form->UpDown3->SetPosition(100);
    RunSteps(*this, {{"1.0", true, "1.5", true}, {"1.5", true, "2", true}});
    EXPECT_EQ(form->UpDown3->Position(), 100);
    RunSteps(*this, {{"2", false, "1.5", true}});
    EXPECT_EQ(form->UpDown3->Position(), 99);

    // Beyond the lower bound a down-click lowers it.
    form->UpDown3->SetPosition(0);
    RunSteps(*this, {{"1.5", false, "1", true}});
    EXPECT_EQ(form->UpDown3->Position(), 0);
    RunSteps(*this, {{"1", true, "1.5", true}});
    EXPECT_EQ(form->UpDown3->Position(), 1);
}

// Each step regenerates, the check fails and its warning opens: the box ends the held arrow's
// press, so there is one box and one step, not a box inside each box.
TEST_F(ScaleArrows, HoldingAnArrowWhileASettingIsInvalidStepsOnceAndWarnsOnce)
{
    Shown();
    form->EditWhitespaceWidth->SetText("x");
    ASSERT_EQ(dialogs.Texts(), std::vector<std::string>{"空白必须是一个整数！"});
    dialogs.ClearRecords();

    ASSERT_TRUE(UserInput::PressArrow(form->UpDown3, true));
    ASSERT_TRUE(HandleEventsUntil([&] { return !dialogs.Boxes().empty(); })) << "the held arrow steps";
    HandleEventsForSomeRepeats();
    ASSERT_TRUE(UserInput::ReleaseArrow(form->UpDown3, true));
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"空白必须是一个整数！"});
    EXPECT_EQ(form->EditScale->Text(), "1.5");
    EXPECT_FALSE(dir.Exists("out.png"));
}

// The arrows read a point or a comma in any locale and write the locale's own separator.
TEST_F(ScaleArrows, StepsUnderACommaLocaleAndAPointLocaleReadEitherSeparator)
{
    struct Locale {
        int category;
        const char* name;
        std::vector<Step> steps;
    } locales[] = {
        {LC_NUMERIC,
         "de_DE.UTF-8",
         {{"1.0", true, "1,5", true},
          {"1,5", true, "2", true},
          {"0,5", false, "0", true},
          {"2,5", false, "2", true},
          {"0.7", true, "1,2", true},
          {"1,0,0", true, "1.0", true}}},
        {LC_ALL, "de_DE.UTF-8", {{"1.0", false, "0,5", true}, {"3,5", true, "4", true}}},
        {LC_ALL, "C", {{"1,5", true, "2", true}, {"1,0", true, "1.5", true}, {"0,7", false, "0.2", true}}},
    };
    Shown();
    for (const Locale& l : locales) {
        SCOPED_TRACE(l.name);
        LocaleScope scope(l.category, l.name);
        ASSERT_TRUE(scope.ok()) << "the locale is needed (scripts/setup makes it)";
        RunSteps(*this, l.steps);
    }
    EXPECT_NE(dir.Read("cfg.ini").find("Scale=0.2\n"), std::string::npos);
    // "1,0,0" is no number: its regeneration warned once before the arrow put "1.0" back.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"比例必须是一个数字！"});
}

} // namespace
