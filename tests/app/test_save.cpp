// Saving the symbol under a name chosen in the save dialog, through the real window.
#include "AppWindow.h"
#include "FatDisk.h"
#include "QrScan.h"
#include "SmallDisk.h"
#include "SymbolFolders.h"

#include <sys/stat.h>

namespace {

struct Save : AppWindow {
    // The window shown with "4" as its text and a preview made from out.png.
    void ShownWithPreview()
    {
        Shown();
        ASSERT_TRUE(UserInput::Type(form->Memo1, "4"));
        ASSERT_NE(Preview(), nullptr);
        ASSERT_TRUE(dir.Exists("out.png"));
    }
    void ClickSave() { ASSERT_TRUE(UserInput::Click(form->ButtonSave)); }
};

struct SuccessCase {
    const char* typed;     // the name as typed in the dialog
    const char* existing;  // what stood at the saved path before, or null
    const char* saved;     // the file written
    bool previewFromFile;  // the preview is remade from the saved file
};

TEST_F(Save, ASuccessfulSaveWritesTheChosenFileAndSaysSo)
{
    const SuccessCase cases[] = {
        {"a.png", nullptr, "a.png", true},
        {"b", nullptr, "b.png", true},              // the dialog's default extension
        {"c.png", "not a symbol", "c.png", true},   // replaced without a question
        {"d.svg", nullptr, "d.svg", false},         // no image format of ours: the preview stays
        {"E.PNG", nullptr, "E.PNG", true},
    };
    ShownWithPreview();
    const std::string workingFile = dir.Read("out.png");
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.existing)
            dir.Write(c.saved, c.existing);
        const int widthBefore = PreviewWidth();
        dialogs.ClearRecords();
        dialogs.AcceptSave(dir.File(c.typed));
        ClickSave();

        ASSERT_EQ(dialogs.Dialogs().size(), 1u);
        const DialogRequest& request = dialogs.Dialogs()[0].Request;
        EXPECT_EQ(request.Kind, DialogKind::Save);
        EXPECT_EQ(request.DefaultExt, "png");
        EXPECT_EQ(request.Filter, "*.png|*.png");
        EXPECT_EQ(request.Owner, form->Handle());
        ASSERT_EQ(dialogs.Boxes().size(), 1u);
        EXPECT_EQ(dialogs.Boxes()[0].Text, "保存成功！");
        EXPECT_EQ(dialogs.Boxes()[0].Caption, "提示");
        EXPECT_EQ(dialogs.Boxes()[0].Flags, static_cast<UINT>(MB_OK));
        EXPECT_EQ(dialogs.Boxes()[0].Owner, form->Handle());

        if (c.previewFromFile) {
            EXPECT_EQ(qrscan::DecodeQrFile(dir.File(c.saved)), std::vector<std::string>{"4"});
            EXPECT_EQ(PreviewWidth(), qrscan::ReadPngGrey(dir.File(c.saved)).width);
        } else {
            EXPECT_NE(dir.Read(c.saved).find("<svg"), std::string::npos);
            // An image loaded from the SVG file would be empty.
            EXPECT_GT(widthBefore, 0);
            EXPECT_EQ(PreviewWidth(), widthBefore);
        }
    }
    // Saving neither touches the working file nor stores the settings.
    EXPECT_EQ(dir.Read("out.png"), workingFile);
    EXPECT_FALSE(dir.Exists("cfg.ini"));
    // Nothing but the symbols themselves is left in the folder, beside the working file's folder.
    EXPECT_EQ(SymbolFolderNames(dir.Names(), false).size(), 6u);
    EXPECT_EQ(SymbolFolderNames(dir.Names()).size(), 1u);
}

TEST_F(Save, AFailedSaveSaysSoAndLeavesTheFileThatWasThere)
{
    ShownWithPreview();
    dir.Write("old.png", "the user's own file");

    // An ending zint does not write.
    dialogs.AcceptSave(dir.File("picture.bmp"));
    ClickSave();
    EXPECT_FALSE(dir.Exists("picture.bmp"));
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存失败！"});

    // An empty text.
    ASSERT_TRUE(UserInput::Press(form->Memo1, UserInput::Key::SelectAll));
    ASSERT_TRUE(UserInput::Press(form->Memo1, UserInput::Key::Backspace));
    ASSERT_EQ(form->Memo1->Text(), "");
    dialogs.AcceptSave(dir.File("old.png"));
    ClickSave();
    EXPECT_EQ(dir.Read("old.png"), "the user's own file");
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"保存失败！", "保存失败！"}));

    // An invalid setting: its warning first.
    ASSERT_TRUE(UserInput::Type(form->Memo1, "5"));
    form->EditWhitespaceWidth->SetText("x");
    dialogs.AcceptSave(dir.File("old.png"));
    ClickSave();
    EXPECT_EQ(dir.Read("old.png"), "the user's own file");
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"保存失败！", "保存失败！", "空白必须是一个整数！",
                                                         "空白必须是一个整数！", "保存失败！"}));

    for (const ScriptedDialogs::Box& box : dialogs.Boxes())
        if (box.Text == "保存失败！") {
            EXPECT_EQ(box.Caption, "提示");
            EXPECT_EQ(box.Flags, static_cast<UINT>(MB_OK | MB_ICONWARNING));
        }
    EXPECT_EQ(Preview(), nullptr);
}

TEST_F(Save, AReadOnlyFileIsNotReplaced)
{
    ShownWithPreview();
    const std::string locked = dir.Write("locked.png", "the user's own file");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    dialogs.AcceptSave(locked);
    ClickSave();
    EXPECT_EQ(dir.Read("locked.png"), "the user's own file");
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存失败！"});
    EXPECT_EQ(Preview(), nullptr);
}

// zint reports no write error: on a full disk it leaves a short or empty symbol, which must
// neither replace the user's file nor be reported as saved.
TEST_F(Save, OnAFullDiskTheFileThatWasThereStaysAndTheSaveFails)
{
    SmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a small disk of its own to fill: " << disk.Why();
    StartDir = disk.Path();
    Shown();
    // Larger than a page as a PNG.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += std::to_string(i * 7919 % 1000) + "x";
    ASSERT_TRUE(UserInput::Paste(form->Memo1, text));
    form->EditScale->SetText("5");
    ASSERT_TRUE(std::filesystem::exists(disk.File("out.png")));
    ASSERT_GT(std::filesystem::file_size(disk.File("out.png")), 4096u);
    const std::string settings = ReadBytes(disk.File("cfg.ini"));
    const std::string usersFile = ReadBytes(disk.File("out.png")) + "the user's own";
    WriteBytes(disk.File("mine.png"), usersFile);

    for (size_t freeBytes : {size_t(0), size_t(4096)}) {
        SCOPED_TRACE(std::to_string(freeBytes) + " bytes free");
        // Full also once the generation has deleted the working file.
        std::filesystem::remove(disk.File("out.png"));
        ASSERT_TRUE(disk.FillLeaving(freeBytes));
        dialogs.ClearRecords();
        dialogs.AcceptSave(disk.File("mine.png"));
        ClickSave();
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存失败！"});
        EXPECT_TRUE(ReadBytes(disk.File("mine.png")) == usersFile) << "the user's file is not kept byte for byte";
        EXPECT_EQ(Preview(), nullptr);

        // The working file: no out.png, no preview and no message, as when zint fails.
        dialogs.ClearRecords();
        ASSERT_TRUE(UserInput::Type(form->Memo1, "y"));
        EXPECT_FALSE(std::filesystem::exists(disk.File("out.png")));
        EXPECT_EQ(Preview(), nullptr);
        EXPECT_TRUE(dialogs.Boxes().empty());
        EXPECT_EQ(SymbolFolderNames(disk.Names(), false), (std::set<std::string>{"cfg.ini", "filler", "mine.png"}));
        disk.Empty();
    }
    EXPECT_EQ(ReadBytes(disk.File("cfg.ini")), settings);

    // With room again, both are written whole.
    ASSERT_TRUE(UserInput::Type(form->Memo1, "z"));
    EXPECT_EQ(qrscan::DecodeQrFile(disk.File("out.png")), std::vector<std::string>{text + "yyz"});
    dialogs.ClearRecords();
    dialogs.AcceptSave(disk.File("mine.png"));
    ClickSave();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存成功！"});
    EXPECT_EQ(qrscan::DecodeQrFile(disk.File("mine.png")), std::vector<std::string>{text + "yyz"});
}

TEST_F(Save, CancellingTheDialogDoesNothing)
{
    ShownWithPreview();
    RasterImage* before = Preview();
    dialogs.CancelSave();
    EXPECT_FALSE(Regenerates([&] { ClickSave(); }));
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(Preview(), before);
    EXPECT_TRUE(SymbolFolderNames(dir.Names(), false).empty());
}

// A USB stick or memory card: FAT and exFAT keep no owner and no permission bits.
struct SaveOnAStick : Save, ::testing::WithParamInterface<FatDisk::Kind> {};

TEST_P(SaveOnAStick, TypingAndSavingWriteTheirFiles)
{
    FatDisk disk(GetParam());
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a " << disk.Name() << " disk of its own: " << disk.Why();
    StartDir = disk.Path();
    NewWindow();
    Shown();
    ASSERT_TRUE(UserInput::Type(form->Memo1, "4"));
    EXPECT_EQ(qrscan::DecodeQrFile(disk.File("out.png")), std::vector<std::string>{"4"});
    EXPECT_NE(Preview(), nullptr);

    WriteBytes(disk.File("mine.png"), "the user's own file");
    dialogs.AcceptSave(disk.File("mine.png"));
    ClickSave();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存成功！"});
    EXPECT_EQ(qrscan::DecodeQrFile(disk.File("mine.png")), std::vector<std::string>{"4"});
    EXPECT_EQ(SymbolFolderNames(disk.Names(), false), (std::set<std::string>{"mine.png", "out.png"}));
    delete form;
    form = nullptr;
    EXPECT_TRUE(SymbolFolderNames(disk.Names()).empty()) << "the working file's folder goes with the window";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveOnAStick, ::testing::Values(FatDisk::Kind::ExFat, FatDisk::Kind::Fat),
                         [](const auto& info) { return std::string(info.param == FatDisk::Kind::ExFat ? "ExFat" : "Fat"); });

// Only a regular file is replaced: a link to a FIFO, a device or a folder fails the save.
TEST_F(Save, ALinkToAFifoIsNotReplaced)
{
    ShownWithPreview();
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0666), 0);
    std::filesystem::create_symlink(dir.File("pipe"), dir.File("pipe.png"));
    dialogs.AcceptSave(dir.File("pipe.png"));
    ClickSave();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存失败！"});
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File("pipe")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("pipe.png")));
    EXPECT_EQ(Preview(), nullptr);
}

// zint writes through a short path of ours, so a start folder deeper than zint's 255 bytes
// works like any other, and so does a save there.
TEST_F(Save, StartedInAFolderWhosePathIsLongerThan255Bytes)
{
    std::string deep = dir.path;
    while (deep.size() <= 400)
        deep += "/" + std::string(60, 'd');
    std::filesystem::create_directories(deep);
    StartDir = deep;
    NewWindow();
    Shown();
    ASSERT_TRUE(UserInput::Type(form->Memo1, "4"));
    EXPECT_EQ(qrscan::DecodeQrFile(deep + "/out.png"), std::vector<std::string>{"4"});
    EXPECT_EQ(PreviewWidth(), qrscan::ReadPngGrey(deep + "/out.png").width);

    dialogs.AcceptSave(deep + "/saved.png");
    ClickSave();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存成功！"});
    EXPECT_EQ(qrscan::DecodeQrFile(deep + "/saved.png"), std::vector<std::string>{"4"});
}

} // namespace
