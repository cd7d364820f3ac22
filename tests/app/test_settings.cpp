// The settings file through the real window: loading on the first showing, storing after
// each successful settings change, restoring the factory settings.
#include "AppWindow.h"
#include "FatDisk.h"
#include "FileEvents.h"
#include "LocaleScope.h"
#include "Utf16Text.h"

#include <clocale>
#include <functional>
#include <memory>
#include <utility>

namespace {

using Settings = AppWindow;

// The twelve controls' values in the file's key order, as the user sees them.
std::vector<std::string> ControlValues(TFormMain* f)
{
    return {std::to_string(f->CBVer->ItemIndex()), std::to_string(f->CBCorrect->ItemIndex()),
            f->EditScale->Text(), f->EditWhitespaceWidth->Text(),
            std::to_string(f->CBBorderType->ItemIndex()), f->EditBorderWidth->Text(),
            f->EditFgColor->Text(), f->EditBgColor->Text(), f->EditX->Text(), f->EditY->Text(),
            f->EditSideLen->Text(), f->AutoSize->Checked() ? "checked" : "unchecked"};
}

const std::vector<std::string> kInitialControls = {"0", "0", "1.0", "0", "0", "0", "000000", "ffffff",
                                                   "0", "0", "100", "unchecked"};

TEST_F(Settings, WithoutAFileShowingGeneratesAndWritesNothingUntilAChangeSucceeds)
{
    Shown();
    EXPECT_TRUE(FormMainInspector::Initialized(form));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_EQ(ControlValues(form), kInitialControls);
    EXPECT_TRUE(dialogs.Boxes().empty());
    // The text box has the focus with its text selected, so typing replaces it.
    EXPECT_EQ(UserInput::FocusedControl(form), form->Memo1);
    EXPECT_EQ(form->Memo1->SelText(), "123\r\n");

    // A change whose generation fails stores nothing.
    ASSERT_TRUE(UserInput::Press(form->EditScale, UserInput::Key::SelectAll));
    ASSERT_TRUE(UserInput::Press(form->EditScale, UserInput::Key::Backspace));
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"比例必须是一个数字！"});
    EXPECT_FALSE(dir.Exists("cfg.ini"));

    // The first one that succeeds creates the file with all twelve keys.
    ASSERT_TRUE(UserInput::Type(form->EditScale, "2"));
    EXPECT_TRUE(dir.Exists("out.png"));
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nVer=0\nCorrect=0\nScale=2\nWhitespace=0\nBorderType=0\nBorderWidth=0\n"
                              "FgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n");

    // Each later one writes the controls as they stand, combo indexes included.
    ASSERT_TRUE(UserInput::Choose(form->CBBorderType, 2));
    ASSERT_TRUE(UserInput::Choose(form->CBVer, 5));
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nVer=5\nCorrect=0\nScale=2\nWhitespace=0\nBorderType=4\nBorderWidth=0\n"
                              "FgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n");
    EXPECT_EQ(dialogs.Boxes().size(), 1u);
}

TEST_F(Settings, AFileLoadsIntoTheControlsWithoutBeingWrittenBack)
{
    const std::string file =
        "[barCode]\nVer=0x0A\nCorrect=2\nScale=1.5\nWhitespace=2\nBorderType=4\nBorderWidth=1\n"
        "FgColor=123456\nBgColor=fedcba\nprintX=10\nprintY=20\nprintSideLen=300\nAutoSize=true\n";
    dir.Write("cfg.ini", file);
    Shown();
    EXPECT_EQ(ControlValues(form), (std::vector<std::string>{"10", "2", "1.5", "2", "2", "1", "123456", "fedcba",
                                                             "10", "20", "300", "checked"}));
    EXPECT_EQ(form->CBVer->Text(), "版本10\t(57 x 57)");
    EXPECT_EQ(form->CBBorderType->Text(), "四周边框");
    // The edits' changes regenerated the symbol; their stores did nothing before the load ended.
    EXPECT_TRUE(dir.Exists("out.png"));
    EXPECT_NE(Preview(), nullptr);
    EXPECT_EQ(dir.Read("cfg.ini"), file);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// One key in an otherwise empty section, read by a freshly shown window.
struct LoadCase {
    const char* line;
    std::function<void(TFormMain*)> check;
};

TEST_F(Settings, EachKeyIsConvertedAsItIsRead)
{
    const LoadCase cases[] = {
        {"AutoSize=FALSE", [](TFormMain* f) { EXPECT_FALSE(f->AutoSize->Checked()); }},
        {"AutoSize=false", [](TFormMain* f) { EXPECT_FALSE(f->AutoSize->Checked()); }},
        {"AutoSize=0", [](TFormMain* f) { EXPECT_TRUE(f->AutoSize->Checked()); }},
        {"AutoSize=no", [](TFormMain* f) { EXPECT_TRUE(f->AutoSize->Checked()); }},
        {"AutoSize=", [](TFormMain* f) { EXPECT_TRUE(f->AutoSize->Checked()); }},
        {"BorderType=4", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 2); }},
        {"BorderType=3", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 1); }},
        {"BorderType=-1", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 0); }},
        {"BorderType=two", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 0); }},
        {"Ver=0x0A", [](TFormMain* f) { EXPECT_EQ(f->CBVer->ItemIndex(), 10); }},
        {"Ver=40", [](TFormMain* f) { EXPECT_EQ(f->CBVer->ItemIndex(), 40); }},
        {"Correct=3", [](TFormMain* f) { EXPECT_EQ(f->CBCorrect->ItemIndex(), 3); }},
        {"BorderType=5", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 2); }},
        {"FgColor=ff0000", [](TFormMain* f) { EXPECT_EQ(f->EditFgColor->Text(), "ff0000"); }},
        {"BgColor=FFEEDD", [](TFormMain* f) { EXPECT_EQ(f->EditBgColor->Text(), "FFEEDD"); }},
        {"Scale=1,5", [](TFormMain* f) { EXPECT_EQ(f->EditScale->Text(), "1,5"); }},
        {"printX= 7", [](TFormMain* f) { EXPECT_EQ(f->EditX->Text(), "7"); }},
        // A hand-edited value in quotes reads without them, and so passes the checks.
        {"Scale=\"2.0\"", [](TFormMain* f) { EXPECT_EQ(f->EditScale->Text(), "2.0"); }},
        {"FgColor='ff0000'", [](TFormMain* f) { EXPECT_EQ(f->EditFgColor->Text(), "ff0000"); }},
        {"Ver=\"5\"", [](TFormMain* f) { EXPECT_EQ(f->CBVer->ItemIndex(), 5); }},
        {"AutoSize=\"false\"", [](TFormMain* f) { EXPECT_FALSE(f->AutoSize->Checked()); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.line);
        dir.Write("cfg.ini", std::string("[barCode]\n") + c.line + "\n");
        NewWindow();
        Shown();
        c.check(form);
    }
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// Values that their fields would refuse on every generation, and list indexes that name no
// item: each takes the key's default as it is read, without a message. The print fields lie
// in the hidden group, where the user could not mend them.
const LoadCase kRefusedValues[] = {
    {"Scale=", [](TFormMain* f) { EXPECT_EQ(f->EditScale->Text(), "1.0"); }},
    {"Scale=zz", [](TFormMain* f) { EXPECT_EQ(f->EditScale->Text(), "1.0"); }},
    {"Scale=1.5.0", [](TFormMain* f) { EXPECT_EQ(f->EditScale->Text(), "1.0"); }},
    {"Whitespace=abc", [](TFormMain* f) { EXPECT_EQ(f->EditWhitespaceWidth->Text(), "0"); }},
    {"Whitespace=2147483648", [](TFormMain* f) { EXPECT_EQ(f->EditWhitespaceWidth->Text(), "0"); }},
    {"BorderWidth=-1", [](TFormMain* f) { EXPECT_EQ(f->EditBorderWidth->Text(), "0"); }},
    {"BorderWidth=\"3 \"", [](TFormMain* f) { EXPECT_EQ(f->EditBorderWidth->Text(), "0"); }},
    {"printX=-5", [](TFormMain* f) { EXPECT_EQ(f->EditX->Text(), "0"); }},
    {"printY=x", [](TFormMain* f) { EXPECT_EQ(f->EditY->Text(), "0"); }},
    {"printSideLen=", [](TFormMain* f) { EXPECT_EQ(f->EditSideLen->Text(), "100"); }},
    {"printSideLen=1e3", [](TFormMain* f) { EXPECT_EQ(f->EditSideLen->Text(), "100"); }},
    {"FgColor=12345", [](TFormMain* f) { EXPECT_EQ(f->EditFgColor->Text(), "000000"); }},
    {"BgColor=red", [](TFormMain* f) { EXPECT_EQ(f->EditBgColor->Text(), "ffffff"); }},
    {"BgColor=ffffff00", [](TFormMain* f) { EXPECT_EQ(f->EditBgColor->Text(), "ffffff"); }},
    {"Ver=41", [](TFormMain* f) { EXPECT_EQ(f->CBVer->ItemIndex(), 0); }},
    {"Ver=-1", [](TFormMain* f) { EXPECT_EQ(f->CBVer->ItemIndex(), 0); }},
    {"Correct=9", [](TFormMain* f) { EXPECT_EQ(f->CBCorrect->ItemIndex(), 0); }},
    {"BorderType=6", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 0); }},
    {"BorderType=-2", [](TFormMain* f) { EXPECT_EQ(f->CBBorderType->ItemIndex(), 0); }},
};

TEST_F(Settings, AValueItsFieldWouldRefuseTakesTheKeysDefaultWithoutAMessage)
{
    for (const LoadCase& c : kRefusedValues) {
        SCOPED_TRACE(c.line);
        dir.Write("cfg.ini", std::string("[barCode]\n") + c.line + "\n");
        NewWindow();
        Shown();
        c.check(form);
        dir.Remove("out.png");
        ASSERT_TRUE(UserInput::Type(form->Memo1, "x"));
        EXPECT_TRUE(dialogs.Boxes().empty());
        EXPECT_TRUE(dir.Exists("out.png"));
    }
}

TEST_F(Settings, AFileFullOfRefusedValuesShowsNoBoxAndTheSymbolIsMade)
{
    const std::string file = "[barCode]\nVer=99\nCorrect=-1\nScale=zz\nWhitespace=abc\nBorderType=7\n"
                             "BorderWidth=-1\nFgColor=00000g\nBgColor=fff\nprintX=-5\nprintY=x\nprintSideLen=\n"
                             "AutoSize=maybe\n";
    dir.Write("cfg.ini", file);
    Shown();
    EXPECT_TRUE(dialogs.Boxes().empty());
    // Every refused value is the default; the fit option takes anything but "false" as on.
    std::vector<std::string> expected = kInitialControls;
    expected.back() = "checked";
    EXPECT_EQ(ControlValues(form), expected);

    ASSERT_TRUE(UserInput::Type(form->Memo1, "x"));
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_NE(Preview(), nullptr);
    EXPECT_TRUE(dir.Exists("out.png"));

    // The refused values are no change of this window's: a store writes what the user changed.
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 2));
    std::string stored = file;
    stored.replace(stored.find("Correct=-1"), 10, "Correct=2");
    EXPECT_EQ(dir.Read("cfg.ini"), stored);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(Settings, ARestoreTakesTheDefaultsOfRefusedFactoryValues)
{
    dir.Write("cfg.ini", "[barCode]\nScale=2\nWhitespace=3\n"
                         "[default]\nScale=,\nWhitespace=-3\nprintX=left\nBorderType=9\nFgColor=black\n");
    Shown();
    dialogs.Answer(IDYES);
    ASSERT_TRUE(UserInput::Click(form->ButtonResetInit));
    EXPECT_EQ(ControlValues(form), kInitialControls);
    ASSERT_EQ(dialogs.Boxes().size(), 1u);  // the question only
    EXPECT_NE(Preview(), nullptr);
}

TEST_F(Settings, TheSymbolIsMadeAsSoonAsTheScaleIsLoadedBeforeTheBorderType)
{
    // A box of width 0 draws nothing: a border width already in the field, and the same in
    // the file, makes the missing box visible without a later regeneration.
    form->EditBorderWidth->SetText("1");
    dir.Write("cfg.ini", "[barCode]\nScale=2\nBorderType=4\nBorderWidth=1\n");
    Shown();
    EXPECT_EQ(form->CBBorderType->Text(), "四周边框");
    ASSERT_NE(Preview(), nullptr);
    const int loaded = PreviewWidth();
    // The next change of the text makes the symbol with the box, and stores nothing.
    ASSERT_TRUE(UserInput::Type(form->Memo1, "4"));
    EXPECT_GT(PreviewWidth(), loaded);
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nScale=2\nBorderType=4\nBorderWidth=1\n");
}

TEST_F(Settings, TheFitOptionRepaintsAndStoresWithoutGenerating)
{
    Shown();
    int paints = 0;
    form->OnPaint = [&paints](TObject*) { ++paints; };
    ASSERT_TRUE(UserInput::Press(form->AutoSize, UserInput::Key::Space));
    Application->ProcessMessages();
    EXPECT_GE(paints, 1);
    EXPECT_FALSE(dir.Exists("out.png"));
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nVer=0\nCorrect=0\nScale=1.0\nWhitespace=0\nBorderType=0\nBorderWidth=0\n"
                              "FgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=true\n");
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(Settings, CommentsAndOtherSectionsSurviveAWrite)
{
    dir.Write("cfg.ini", "; written by hand\n[window]\nleft=10\n\n[barCode]\n; kept settings\nscale=3\nextra=yes\n\n"
                   "[default]\nScale=2\n");
    Shown();
    ASSERT_EQ(form->EditScale->Text(), "3");
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 1));
    // Our keys come after the section's other lines; a key the window did not change keeps
    // its line as it was written; everything else is left as it was too.
    EXPECT_EQ(dir.Read("cfg.ini"),
              "; written by hand\n[window]\nleft=10\n\n[barCode]\n; kept settings\nscale=3\nextra=yes\n"
              "Ver=0\nCorrect=1\nWhitespace=0\nBorderType=0\nBorderWidth=0\nFgColor=000000\nBgColor=ffffff\n"
              "printX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n\n[default]\nScale=2\n");
    // A changed key keeps the place of its line, spelled as we write it.
    ASSERT_TRUE(UserInput::ClickArrow(form->UpDown3, true));
    EXPECT_NE(dir.Read("cfg.ini").find("; kept settings\nScale=3.5\nextra=yes\n"), std::string::npos);
}

// The window's initial settings with some keys set otherwise.
std::string InitialSettingsWith(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::string file = kInitialSettings;
    for (const auto& [key, value] : changes) {
        const size_t at = file.find("\n" + key + "=") + 1;
        file.replace(at, file.find('\n', at) - at, key + "=" + value);
    }
    return file;
}

// A value the file refused is not taken as stored: once the file may be written again, the next
// store writes it with the change that made the store.
TEST_F(Settings, AReadOnlyFileIsLeftAsItIsWithoutAMessageAndGetsTheRefusedValueLater)
{
    dir.Write("cfg.ini", kInitialSettings);
    ASSERT_EQ(chmod(dir.File("cfg.ini").c_str(), 0444), 0);
    Shown();
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 3));
    EXPECT_TRUE(dir.Exists("out.png"));
    EXPECT_EQ(dir.Read("cfg.ini"), kInitialSettings);
    EXPECT_TRUE(dialogs.Boxes().empty());
    // Nothing stays behind from the failed writes; the working file's folder lives with the window.
    EXPECT_EQ(SymbolFolderNames(dir.Names(), false).size(), 2u);

    ASSERT_EQ(chmod(dir.File("cfg.ini").c_str(), 0644), 0);
    ASSERT_TRUE(UserInput::ClickArrow(form->UpDown3, true));
    EXPECT_EQ(dir.Read("cfg.ini"), InitialSettingsWith({{"Correct", "3"}, {"Scale", "1.5"}}));
}

TEST_F(Settings, RestoreAsksAndNoChangesNothing)
{
    dir.Write("cfg.ini", "[barCode]\nScale=2\nprintX=5\n[default]\nScale=1.0\nprintX=0\n");
    Shown();
    const std::vector<std::string> before = ControlValues(form);
    dialogs.Answer(IDNO);
    EXPECT_FALSE(Regenerates([&] { ASSERT_TRUE(UserInput::Click(form->ButtonResetInit)); }));
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    const ScriptedDialogs::Box& box = dialogs.Boxes()[0];
    EXPECT_EQ(box.Text, "您真的要恢复默认设置吗？");
    EXPECT_EQ(box.Caption, "提示");
    EXPECT_EQ(box.Buttons(), static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(box.Icon(), 0u);
    EXPECT_EQ(box.Owner, form->Handle());
    EXPECT_EQ(ControlValues(form), before);
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nScale=2\nprintX=5\n[default]\nScale=1.0\nprintX=0\n");
}

TEST_F(Settings, RestoreStoresEverySettingItChangedAtOnce)
{
    // The border width is already 1, so the restored scale regenerates before the restored
    // border type is in the list.
    dir.Write("cfg.ini", "[barCode]\nBorderWidth=1\nprintSideLen=80\n"
                   "[default]\nScale=2\nBorderType=4\nBorderWidth=1\nprintSideLen=120\n");
    Shown();
    dialogs.Answer(IDYES);
    ASSERT_TRUE(UserInput::Click(form->ButtonResetInit));
    EXPECT_EQ(ControlValues(form), (std::vector<std::string>{"0", "0", "2", "0", "2", "1", "000000", "ffffff",
                                                             "0", "0", "120", "unchecked"}));
    // The list and the print field, which have no change handler, are stored with the rest.
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nBorderWidth=1\nprintSideLen=120\nVer=0\nCorrect=0\nScale=2\n"
                              "Whitespace=0\nBorderType=4\nFgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\n"
                              "AutoSize=false\n"
                              "[default]\nScale=2\nBorderType=4\nBorderWidth=1\nprintSideLen=120\n");
    // The preview still lacks the box that the list shows, until the next change.
    const std::string written = dir.Read("cfg.ini");
    const int restored = PreviewWidth();
    ASSERT_TRUE(UserInput::Type(form->Memo1, "4"));
    EXPECT_GT(PreviewWidth(), restored);
    EXPECT_EQ(dir.Read("cfg.ini"), written);
    EXPECT_EQ(dialogs.Boxes().size(), 1u);
}

TEST_F(Settings, RestoreWithoutFactorySettingsPutsBackTheInitialValues)
{
    dir.Write("cfg.ini", "[barCode]\nScale=2\nWhitespace=1\nprintX=5\n");
    Shown();
    dialogs.Answer(IDYES);
    ASSERT_TRUE(UserInput::Click(form->ButtonResetInit));
    EXPECT_EQ(ControlValues(form), kInitialControls);
    EXPECT_EQ(dir.Read("cfg.ini"), "[barCode]\nScale=1.0\nWhitespace=0\nprintX=0\nVer=0\nCorrect=0\nBorderType=0\n"
                              "BorderWidth=0\nFgColor=000000\nBgColor=ffffff\nprintY=0\nprintSideLen=100\n"
                              "AutoSize=false\n");
}

// Two windows started in one folder: each store writes what its own window changed, so that
// neither undoes what the other stored. A restore is the user's latest word on every setting:
// it writes all of them, also those that only the other window changed.
TEST_F(Settings, TwoWindowsInOneFolderKeepEachOthersChanges)
{
    dir.Write("cfg.ini", kInitialSettings);
    Shown();
    const std::unique_ptr<TFormMain> other(new TFormMain(Application));
    other->Show();
    Application->ProcessMessages();

    ASSERT_TRUE(UserInput::ClickArrow(form->UpDown3, true));
    EXPECT_EQ(dir.Read("cfg.ini"), InitialSettingsWith({{"Scale", "1.5"}}));
    ASSERT_TRUE(UserInput::Choose(other->CBCorrect, 2));
    EXPECT_EQ(dir.Read("cfg.ini"), InitialSettingsWith({{"Scale", "1.5"}, {"Correct", "2"}}));
    ASSERT_TRUE(UserInput::Choose(form->CBBorderType, 2));
    ASSERT_TRUE(UserInput::Press(other->AutoSize, UserInput::Key::Space));
    EXPECT_EQ(dir.Read("cfg.ini"),
              InitialSettingsWith({{"Scale", "1.5"}, {"Correct", "2"}, {"BorderType", "4"}, {"AutoSize", "true"}}));

    ASSERT_TRUE(UserInput::Press(other->EditWhitespaceWidth, UserInput::Key::End));
    ASSERT_TRUE(UserInput::Type(other->EditWhitespaceWidth, "5"));

    dialogs.Answer(IDYES);
    ASSERT_TRUE(UserInput::Click(form->ButtonResetInit));
    EXPECT_EQ(dir.Read("cfg.ini"), kInitialSettings);
    const std::unique_ptr<TFormMain> next(new TFormMain(Application));
    next->Show();
    Application->ProcessMessages();
    EXPECT_EQ(ControlValues(next.get()), kInitialControls) << "the next start shows every default";
    // The other window goes on storing only what it changes.
    ASSERT_TRUE(UserInput::Press(other->EditBorderWidth, UserInput::Key::End));
    ASSERT_TRUE(UserInput::Type(other->EditBorderWidth, "1"));
    EXPECT_EQ(dir.Read("cfg.ini"), InitialSettingsWith({{"BorderWidth", "01"}}));
    EXPECT_EQ(dialogs.Boxes().size(), 1u);  // the restore's question
}

// The initial scale works under a locale whose decimal separator is a comma, and a scale
// stored under one locale reads under any other, whichever separator it was written with.
TEST_F(Settings, TheScaleWorksAndIsStoredAcrossCommaAndPointLocales)
{
    struct Locale {
        int category;
        const char* name;
        const char* stepped;  // "1.0" one step up, as written there
    } locales[] = {
        {LC_ALL, "C", "1.5"},
        {LC_NUMERIC, "de_DE.UTF-8", "1,5"},
        {LC_ALL, "de_DE.UTF-8", "1,5"},
        {LC_ALL, "en_US.UTF-8", "1.5"},
    };
    for (const Locale& writer : locales)
        for (const Locale& reader : locales) {
            SCOPED_TRACE(std::string(writer.name) + (writer.category == LC_ALL ? " (all)" : " (numbers)") + " to "
                         + reader.name + (reader.category == LC_ALL ? " (all)" : " (numbers)"));
            dir.Remove("cfg.ini");
            {
                LocaleScope scope(writer.category, writer.name);
                ASSERT_TRUE(scope.ok()) << "the locale is needed (scripts/setup makes it)";
                NewWindow();
                Shown();
                dir.Remove("out.png");
                ASSERT_TRUE(UserInput::Type(form->Memo1, "x"));
                EXPECT_TRUE(dir.Exists("out.png"));
                ASSERT_TRUE(UserInput::ClickArrow(form->UpDown3, true));
                EXPECT_NE(dir.Read("cfg.ini").find(std::string("Scale=") + writer.stepped + "\n"), std::string::npos);
            }
            LocaleScope scope(reader.category, reader.name);
            ASSERT_TRUE(scope.ok()) << "the locale is needed (scripts/setup makes it)";
            NewWindow();
            dir.Remove("out.png");
            Shown();
            EXPECT_EQ(form->EditScale->Text(), writer.stepped);
            EXPECT_TRUE(dir.Exists("out.png"));  // the loaded scale made the symbol
            ASSERT_TRUE(UserInput::ClickArrow(form->UpDown3, true));
            EXPECT_EQ(form->EditScale->Text(), "2");
            EXPECT_TRUE(dialogs.Boxes().empty());
        }
}

TEST_F(Settings, ChangesBeforeTheFirstShowingAreNotStored)
{
    form->EditScale->SetText("2");
    form->AutoSize->SetChecked(true);
    EXPECT_TRUE(dir.Exists("out.png"));
    EXPECT_FALSE(dir.Exists("cfg.ini"));
}

TEST_F(Settings, AUtf16FileLoadsAndAChangeIsStoredInUtf16)
{
    const std::string comment = "; \xE4\xBA\x8C\xE7\xBB\xB4\xE7\xA0\x81\xE8\xAE\xBE\xE7\xBD\xAE\r\n";
    dir.Write("cfg.ini", Utf16(comment + "[barCode]\r\nScale=2\r\nBorderType=4\r\nFgColor=123456\r\n"));
    Shown();
    EXPECT_EQ(form->EditScale->Text(), "2");
    EXPECT_EQ(form->CBBorderType->ItemIndex(), 2);
    EXPECT_EQ(form->EditFgColor->Text(), "123456");
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 1));
    EXPECT_EQ(dir.Read("cfg.ini"),
              Utf16(comment + "[barCode]\r\nScale=2\r\nBorderType=4\r\nFgColor=123456\r\nVer=0\r\nCorrect=1\r\n"
                    "Whitespace=0\r\nBorderWidth=0\r\nBgColor=ffffff\r\nprintX=0\r\nprintY=0\r\n"
                    "printSideLen=100\r\nAutoSize=false\r\n"));
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(Settings, AFileThatCannotBeReadAsTextIsNeitherUsedNorWritten)
{
    // UTF-16 without its byte-order mark: which text it is, nothing tells.
    const std::string file = Utf16("[barCode]\r\nScale=2\r\n").substr(2);
    dir.Write("cfg.ini", file);
    Shown();
    EXPECT_EQ(ControlValues(form), kInitialControls);
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 1));
    EXPECT_TRUE(dir.Exists("out.png"));
    EXPECT_EQ(dir.Read("cfg.ini"), file);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(Settings, OneChangeReplacesTheFileOnce)
{
    dir.Write("cfg.ini", std::string("; kept by hand\n") + kInitialSettings + "[default]\nScale=2\n");
    FileEvents events(dir.path);
    ASSERT_TRUE(events.Watching());
    Shown();
    EXPECT_EQ(events.Replaced("cfg.ini"), 0);
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 1));
    EXPECT_EQ(events.Replaced("cfg.ini"), 1);
    ASSERT_TRUE(UserInput::Press(form->AutoSize, UserInput::Key::Space));
    EXPECT_EQ(events.Replaced("cfg.ini"), 2);
    std::string expected = std::string("; kept by hand\n") + kInitialSettings + "[default]\nScale=2\n";
    expected.replace(expected.find("Correct=0"), 9, "Correct=1");
    expected.replace(expected.find("AutoSize=false"), 14, "AutoSize=true");
    EXPECT_EQ(dir.Read("cfg.ini"), expected);
}

TEST_F(Settings, AFirstChangeAndARestoreEachReplaceTheFileOnce)
{
    // Twelve new keys, and a restore whose changes each store the settings.
    dir.Write("cfg.ini", "; kept by hand\n[default]\nScale=2\nBorderWidth=1\n");
    FileEvents events(dir.path);
    ASSERT_TRUE(events.Watching());
    Shown();
    ASSERT_TRUE(UserInput::Choose(form->CBCorrect, 1));
    EXPECT_EQ(events.Replaced("cfg.ini"), 1);
    dialogs.Answer(IDYES);
    ASSERT_TRUE(UserInput::Click(form->ButtonResetInit));
    EXPECT_EQ(events.Replaced("cfg.ini"), 2);
    EXPECT_EQ(dir.Read("cfg.ini"), "; kept by hand\n[default]\nScale=2\nBorderWidth=1\n[barCode]\nVer=0\nCorrect=0\n"
                                   "Scale=2\nWhitespace=0\nBorderType=0\nBorderWidth=1\nFgColor=000000\n"
                                   "BgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n");
}

// A USB stick or memory card as the start directory.
struct SettingsOnUsbStick : AppWindow, ::testing::WithParamInterface<FatDisk::Kind> {
    std::unique_ptr<FatDisk> disk;
    void SetUp() override
    {
        AppWindow::SetUp();
        disk = std::make_unique<FatDisk>(GetParam());
        if (!disk->Mounted())
            GTEST_SKIP() << disk->Why();
        StartDir = disk->Path();
    }
};

TEST_P(SettingsOnUsbStick, TheSettingsAreStoredAndStoredAgain)
{
    Shown();
    ASSERT_TRUE(UserInput::Press(form->AutoSize, UserInput::Key::Space));
    std::string expected = kInitialSettings;
    expected.replace(expected.find("AutoSize=false"), 14, "AutoSize=true");
    EXPECT_EQ(ReadBytes(disk->File("cfg.ini")), expected);
    ASSERT_TRUE(UserInput::Press(form->AutoSize, UserInput::Key::Space));
    EXPECT_EQ(ReadBytes(disk->File("cfg.ini")), kInitialSettings);
    EXPECT_EQ(disk->Names(), std::set<std::string>{"cfg.ini"});
}

INSTANTIATE_TEST_SUITE_P(UsbSticks, SettingsOnUsbStick, ::testing::Values(FatDisk::Kind::ExFat, FatDisk::Kind::Fat),
                         [](const ::testing::TestParamInfo<FatDisk::Kind>& info) {
                             return info.param == FatDisk::Kind::ExFat ? "exFAT" : "FAT";
                         });

} // namespace
