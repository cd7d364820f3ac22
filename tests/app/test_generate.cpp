// Generation through the real window: what typing and the settings make of out.png and of
// the preview image, read back the way a real client reads a symbol.
#include "AppWindow.h"
#include "LocaleScope.h"
#include "QrScan.h"
#include "SymbolFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The one symbol's data bytes, or "<none>".
std::string Decoded(const std::string& path)
{
    const std::vector<std::string> found = qrscan::DecodeQrFile(path);
    return found.size() == 1 ? found[0] : "<none>";
}

// A codec option that loading a PNG never touches marks an image object, so a test can tell
// a new preview object from the old one reloaded (a new object may reuse the old address).
constexpr DWORD kMark = 0x5eed;
void Mark(RasterImage* image) { image->SetCodecOption(kMark, IMAGE_TYPE_TIFF); }
bool Marked(const RasterImage* image) { return image->GetCodecOption(IMAGE_TYPE_TIFF) == kMark; }

struct Generation : ShownAppWindow {
    int paints = 0;

    void SetUp() override
    {
        ShownAppWindow::SetUp();
        if (HasFatalFailure())
            return;
        form->OnPaint = [this](TObject*) { ++paints; };
        dialogs.ClearRecords();
    }

    std::string OutPng() const { return dir.File("out.png"); }
    bool Generate(const std::string& path) { return FormMainInspector::GenerateBarcode(form, path); }

    // Replaces the whole text as the user does: select all, then type.
    void TypeText(const std::string& text)
    {
        ASSERT_TRUE(UserInput::Press(form->Memo1, UserInput::Key::SelectAll));
        ASSERT_TRUE(UserInput::Type(form->Memo1, text));
    }
    // A control's text without its change handler: the state a settings file or an earlier
    // edit can leave behind, without the generation the change itself would run.
    template <class Control>
    void SetQuietly(Control* c, const std::string& text)
    {
        auto handler = c->OnChange;
        c->OnChange = nullptr;
        c->SetText(text);
        c->OnChange = handler;
    }
    void GoodSettings()
    {
        SetQuietly(form->EditScale, "1.0");
        SetQuietly(form->EditWhitespaceWidth, "0");
        SetQuietly(form->EditBorderWidth, "0");
        SetQuietly(form->EditX, "0");
        SetQuietly(form->EditY, "0");
        SetQuietly(form->EditSideLen, "100");
        SetQuietly(form->EditFgColor, "000000");
        SetQuietly(form->EditBgColor, "ffffff");
    }
    // Paints that the generation asked for since the last call.
    int PaintsSince()
    {
        Application->ProcessMessages();
        const int n = paints;
        paints = 0;
        return n;
    }
};

TEST_F(Generation, TypingRewritesOutPngAndReplacesThePreviewObjectOnEveryChange)
{
    ASSERT_TRUE(UserInput::Press(form->Memo1, UserInput::Key::SelectAll));
    const std::string typed = "Hello, QR 0123456789 abcdefghij";
    std::string text;
    RasterImage* previous = nullptr;
    auto expectSymbolOf = [&](const std::string& want) {
        SCOPED_TRACE("text \"" + want + "\"");
        ASSERT_EQ(Decoded(OutPng()), want);
        RasterImage* image = Preview();
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(previous && Marked(image)) << "the old preview object was kept";
        const qrscan::GreyImage png = qrscan::ReadPngGrey(OutPng());
        EXPECT_TRUE(image->IsValid());
        EXPECT_EQ(image->GetWidth(), DWORD(png.width));
        EXPECT_EQ(image->GetHeight(), DWORD(png.height));
        EXPECT_GE(PaintsSince(), 1);
        Mark(image);
        previous = image;
    };
    for (char c : typed) {
        ASSERT_TRUE(UserInput::Type(form->Memo1, std::string(1, c)));
        text += c;
        expectSymbolOf(text);
    }
    // Deleting regenerates just the same, and the symbol shrinks with the text.
    const DWORD longSide = Preview()->GetWidth();
    for (int i = 0; i < 22; ++i) {
        ASSERT_TRUE(UserInput::Press(form->Memo1, UserInput::Key::Backspace));
        text.pop_back();
        expectSymbolOf(text);
    }
    EXPECT_LT(Preview()->GetWidth(), longSide);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(Generation, DeletingTheLastCharacterDeletesOutPngAndDropsThePreviewWithoutAMessage)
{
    TypeText("ab");
    ASSERT_NE(Preview(), nullptr);
    UserInput::Press(form->Memo1, UserInput::Key::Backspace);
    ASSERT_TRUE(fs::exists(OutPng()));
    PaintsSince();
    UserInput::Press(form->Memo1, UserInput::Key::Backspace);
    EXPECT_EQ(form->Memo1->Text(), "");
    EXPECT_FALSE(fs::exists(OutPng()));
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_EQ(PaintsSince(), 1);
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_FALSE(Generate(OutPng()));
}

TEST_F(Generation, TheInitialTextIsEncodedWithItsLineBreakAndTypedLinesAsCrLf)
{
    EXPECT_TRUE(Generate(OutPng()));
    EXPECT_EQ(Decoded(OutPng()), "123\r\n");

    TypeText("first line\nsecond\n\nfourth");
    EXPECT_EQ(Decoded(OutPng()), "first line\r\nsecond\r\n\r\nfourth");
}

TEST_F(Generation, AChineseTextCarriesTheBytesOfTheUsersCharacterSet)
{
    const std::string text = "中文二维码";
    struct Case {
        const char* locale;
        std::string bytes;
    } cases[] = {
        {"zh_CN.gbk", "\xd6\xd0\xce\xc4\xb6\xfe\xce\xac\xc2\xeb"},
        {"zh_CN.utf8", text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        LocaleScope locale(LC_ALL, c.locale);
        ASSERT_TRUE(locale.ok()) << "locale missing: " << c.locale;
        TypeText(text);
        EXPECT_EQ(Decoded(OutPng()), c.bytes);
        ASSERT_NE(Preview(), nullptr);
    }
}

// Each check fails on its field; the fields after it are wrong too, and are not looked at.
// A field of the hidden print group cannot take the focus: it stays where it was, with no
// second box of the library's refusal.
TEST_F(Generation, AnInvalidSettingWarnsFocusesTheFieldAndDropsThePreviewFirstFailureOnly)
{
    struct Case {
        TEdit* TFormMain::*field;
        const char* bad;
        const char* message;
        bool hidden;  // in the print group
    } cases[] = {
        {&TFormMain::EditScale, "1.0.0", "比例必须是一个数字！", false},
        {&TFormMain::EditWhitespaceWidth, "", "空白必须是一个整数！", false},
        {&TFormMain::EditBorderWidth, "-1", "边框宽度必须是一个整数！", false},
        {&TFormMain::EditX, "1.5", "打印位置X必须是一个整数！", true},
        {&TFormMain::EditY, " ", "打印位置Y必须是一个整数！", true},
        {&TFormMain::EditSideLen, "+3", "打印大小必须是一个整数！", true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.message);
        GoodSettings();
        TypeText("before");
        RasterImage* before = Preview();
        ASSERT_NE(before, nullptr);
        for (size_t j = i; j < std::size(cases); ++j)
            SetQuietly(form->*cases[j].field, cases[j].bad);
        PaintsSince();
        dialogs.ClearRecords();
        TWinControl* focused = UserInput::FocusedControl(form);

        ASSERT_TRUE(UserInput::Type(form->Memo1, "!"));

        EXPECT_FALSE(fs::exists(OutPng()));
        const auto& boxes = dialogs.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, c.message);
        EXPECT_EQ(boxes[0].Caption, "错误提示");
        EXPECT_EQ(boxes[0].Buttons(), UINT(MB_OK));
        EXPECT_EQ(boxes[0].Icon(), UINT(MB_ICONWARNING));
        EXPECT_EQ(boxes[0].Owner, form->Handle());
        EXPECT_EQ(UserInput::FocusedControl(form), c.hidden ? focused : form->*c.field);
        EXPECT_EQ(Preview(), nullptr);
        EXPECT_EQ(PaintsSince(), 1);
    }
}

// Texts the checks let through that the conversion refuses: the library's message, the
// preview left as it was, out.png already gone.
TEST_F(Generation, ATextThatPassesTheCheckButNotTheConversionEndsWithTheLibrarysMessage)
{
    struct Case {
        TEdit* TFormMain::*field;
        const char* text;
    } cases[] = {
        {&TFormMain::EditBorderWidth, "3 "},
        {&TFormMain::EditWhitespaceWidth, "2147483648"},
        {&TFormMain::EditX, "99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GoodSettings();
        TypeText("before");
        RasterImage* before = Preview();
        ASSERT_NE(before, nullptr);
        SetQuietly(form->*c.field, c.text);
        dialogs.ClearRecords();

        ASSERT_TRUE(UserInput::Type(form->Memo1, "!"));

        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"'" + std::string(c.text) + "' is not a valid integer value."});
        EXPECT_EQ(dialogs.Boxes()[0].Icon(), UINT(MB_ICONSTOP));
        EXPECT_FALSE(fs::exists(OutPng()));
        EXPECT_EQ(Preview(), before);
    }
}

TEST_F(Generation, ABorderWidthWithALeadingBlankEncodesItsNumber)
{
    form->CBBorderType->SetItemIndex(2);  // a box, so the width shows
    TypeText("border");
    const std::string without = ReadBytes(OutPng());
    SetQuietly(form->EditBorderWidth, "2");
    ASSERT_TRUE(Generate(OutPng()));
    const std::string plain = ReadBytes(OutPng());
    SetQuietly(form->EditBorderWidth, " 2");
    ASSERT_TRUE(Generate(OutPng()));
    EXPECT_EQ(ReadBytes(OutPng()), plain);
    EXPECT_NE(plain, without);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// Saving runs the generator with another path: the format follows the name's last three
// letters, the preview follows the file name's extension.
TEST_F(Generation, AnotherOutputPathWritesItsFormatAndKeepsReplacesOrDropsThePreview)
{
    enum Outcome { Kept, Replaced, Dropped };
    struct Case {
        const char* name;
        bool result;
        const char* starts;  // the file's first bytes, "" for no file
        Outcome preview;
    } cases[] = {
        {"sym.svg", true, "<?xml", Kept},
        {"sym.eps", true, "%!PS", Kept},
        {"sym.bmp", false, "", Dropped},
        {"dotted.folder/sym.v1.png", true, "\x89PNG", Replaced},
        {"dotted.folder/SYM.PNG", true, "\x89PNG", Replaced},
        // The extension is the file name's, not the folder's.
        {"dotted.folder/sympng", true, "\x89PNG", Kept},
        {"folder.png/symsvg", true, "<?xml", Kept},
    };
    fs::create_directory(dir.path + "/dotted.folder");
    fs::create_directory(dir.path + "/folder.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeText("saved");
        const std::string working = ReadBytes(OutPng());
        RasterImage* before = Preview();
        ASSERT_NE(before, nullptr);
        Mark(before);
        PaintsSince();
        const std::string path = dir.path + "/" + c.name;

        EXPECT_EQ(Generate(path), c.result);

        EXPECT_EQ(ReadBytes(path).substr(0, std::string(c.starts).size()), c.starts);
        EXPECT_EQ(fs::exists(path), *c.starts != '\0');
        if (std::string(c.starts) == "\x89PNG") {
            EXPECT_EQ(Decoded(path), "saved");
        }
        switch (c.preview) {
        case Kept:
            EXPECT_EQ(Preview(), before);
            EXPECT_EQ(PaintsSince(), 0);
            break;
        case Replaced:
            ASSERT_NE(Preview(), nullptr);
            EXPECT_FALSE(Marked(Preview()));
            EXPECT_TRUE(Preview()->IsValid());
            EXPECT_EQ(PaintsSince(), 1);
            break;
        case Dropped:
            EXPECT_EQ(Preview(), nullptr);
            EXPECT_EQ(PaintsSince(), 1);
            break;
        }
        EXPECT_EQ(ReadBytes(OutPng()), working) << "the working file was touched";
    }
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// The working file goes whenever a generation fails; a file the user chose stays untouched
// unless a symbol replaces it.
TEST_F(Generation, AFailedGenerationDeletesTheWorkingFileButNotAChosenOne)
{
    struct Case {
        const char* why;
        void (*breakIt)(Generation&);
    } cases[] = {
        {"empty text", [](Generation& g) { g.SetQuietly(g.form->Memo1, ""); }},
        {"invalid setting", [](Generation& g) { g.SetQuietly(g.form->EditWhitespaceWidth, "x"); }},
        {"colour zint refuses", [](Generation& g) { g.SetQuietly(g.form->EditFgColor, "00000g"); }},
        {"text too long for the symbol", [](Generation& g) { g.SetQuietly(g.form->Memo1, std::string(7100, '7')); }},
    };
    const std::string chosen = dir.path + "/mine.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GoodSettings();
        TypeText("good");
        c.breakIt(*this);
        dialogs.ClearRecords();
        WriteBytes(chosen, "the user's own file");
        WriteBytes(OutPng(), "an old working file");

        EXPECT_FALSE(Generate(chosen));
        EXPECT_EQ(ReadBytes(chosen), "the user's own file");
        EXPECT_EQ(Preview(), nullptr);

        TypeText("good");
        c.breakIt(*this);
        WriteBytes(OutPng(), "an old working file");
        EXPECT_FALSE(Generate(OutPng()));
        EXPECT_FALSE(fs::exists(OutPng()));
        EXPECT_EQ(Preview(), nullptr);
    }
    GoodSettings();
    TypeText("replaced");
    EXPECT_TRUE(Generate(chosen));
    EXPECT_EQ(Decoded(chosen), "replaced");
    // Nothing but the two files is left in the folder, beside the working file's folder: no
    // temporary names.
    EXPECT_EQ(SymbolFolderNames(dir.Names(), false).size(), 2u);
}

// A settings file can leave a list with no item selected (an index outside the list):
// no version and no level let zint choose, but no border type writes nothing, neither a
// file nor anything on standard output, and a chosen file stays as it was.
TEST_F(Generation, AListWithNoItemSelected)
{
    form->CBVer->SetItemIndex(-1);
    form->CBCorrect->SetItemIndex(-1);
    TypeText("no item");
    EXPECT_EQ(Decoded(OutPng()), "no item");

    const std::string chosen = dir.path + "/mine.png";
    WriteBytes(chosen, "the user's own file");
    form->CBBorderType->SetItemIndex(-1);
    ASSERT_EQ(form->CBBorderType->ItemIndex(), -1);
    ::testing::internal::CaptureStdout();
    const bool working = Generate(OutPng());
    const bool saved = Generate(chosen);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(working);
    EXPECT_FALSE(fs::exists(OutPng()));
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(chosen), "the user's own file");
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_EQ(printed.size(), 0u);
}

// zint writes the working file in a folder of ours beside it, made at the first generation and
// kept while the window lives, so that a keystroke costs no new folder; it goes with the window.
TEST_F(Generation, TheWorkingFilesFolderLivesWithTheWindow)
{
    EXPECT_TRUE(SymbolFolderNames(dir.Names()).empty()) << "a folder made before any generation";
    TypeText("a");
    const std::set<std::string> folder = SymbolFolderNames(dir.Names());
    ASSERT_EQ(folder.size(), 1u);
    TypeText("b");
    SetQuietly(form->EditFgColor, "nothex");
    TypeText("c");
    EXPECT_EQ(SymbolFolderNames(dir.Names()), folder);
    EXPECT_EQ(TempDir::NamesIn(dir.File(*folder.begin())), std::set<std::string>{"mark"}) << "a file left in it";
    delete form;
    form = nullptr;
    EXPECT_TRUE(SymbolFolderNames(dir.Names()).empty());
}

} // namespace
