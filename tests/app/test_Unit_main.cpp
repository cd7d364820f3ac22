// The main window: its description, its keyboard order, start-up, the exit button and the
// end on a termination signal while a dialog is open.
#include "AppWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <ostream>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Maps a component to its class name by trying dynamic_cast in order, so a subclass must come
// before its base. For example, a TBitBtn checked only after TButton would be reported as
// "TButton". An unlisted class gives "?", which fails the row's check.
std::string ClassOf(TComponent* c)
{
    // Most derived first.
    if (dynamic_cast<TFormMain*>(c)) return "TFormMain";
    if (dynamic_cast<TBitBtn*>(c)) return "TBitBtn";
    if (dynamic_cast<TButton*>(c)) return "TButton";
    if (dynamic_cast<TTabSheet*>(c)) return "TTabSheet";
    if (dynamic_cast<TPageControl*>(c)) return "TPageControl";
    if (dynamic_cast<TPanel*>(c)) return "TPanel";
    if (dynamic_cast<TGroupBox*>(c)) return "TGroupBox";
    if (dynamic_cast<TImage*>(c)) return "TImage";
    if (dynamic_cast<TRichEdit*>(c)) return "TRichEdit";
    if (dynamic_cast<TLabel*>(c)) return "TLabel";
    if (dynamic_cast<TEdit*>(c)) return "TEdit";
    if (dynamic_cast<TComboBox*>(c)) return "TComboBox";
    if (dynamic_cast<TUpDown*>(c)) return "TUpDown";
    if (dynamic_cast<TCheckBox*>(c)) return "TCheckBox";
    if (dynamic_cast<TPrintDialog*>(c)) return "TPrintDialog";
    if (dynamic_cast<TColorDialog*>(c)) return "TColorDialog";
    if (dynamic_cast<TSaveDialog*>(c)) return "TSaveDialog";
    return "?";
}

// The caption of a captioned control, the text of an edit or text box, else "".
std::string CaptionOrText(TComponent* c)
{
    if (auto* x = dynamic_cast<TButton*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<TCheckBox*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<TLabel*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<TGroupBox*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<TTabSheet*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<TPanel*>(c)) return x->Caption();
    // Edit controls report their Text, so Memo1 compares as "123\r\n", with the line break it
    // holds.
    if (auto* x = dynamic_cast<TEdit*>(c)) return x->Text();
    if (auto* x = dynamic_cast<TRichEdit*>(c)) return x->Text();
    return "";
}

// One expected component: its class, its parent by name, its bounds relative to that parent, its
// caption or text, and its visibility.
struct Row {
    const char* name;
    const char* cls;
    const char* parent;
    int left, top, width, height;
    const char* text;
    bool visible;
    int tabOrder; // -1: not a windowed control
};

// The window as it must come out: aligned controls with the bounds their alignment gives.
const Row kWindow[] = {
    {"Panel1", "TPanel", "FormMain", -60, -60, 941, 672, "", true, 0},
    {"Panel3", "TPanel", "Panel1", 1, 1, 939, 511, "", true, 0},
    {"Image1", "TImage", "Panel3", 373, 70, 497, 385, "", true, -1},
    {"Panel9", "TPanel", "Panel3", 1, 509, 937, 1, "", true, 0},
    {"AutoSize", "TCheckBox", "Panel9", 16, 8, 97, 17, "自适应大小", true, 0},
    {"Panel4", "TPanel", "Panel1", 1, 512, 939, 159, "", true, 1},
    {"Memo1", "TRichEdit", "Panel4", 155, 49, 638, 33, "123\r\n", true, 0},
    {"Panel2", "TPanel", "FormMain", -18, -12, 329, 501, "", true, 1},
    {"PageControl1", "TPageControl", "Panel2", 25, 9, 280, 454, "", true, 0},
    {"TabSheet1", "TTabSheet", "PageControl1", 4, 4, 272, 428, "", true, 0},
    {"Panel5", "TPanel", "TabSheet1", 0, 289, 272, 16, "", true, 0},
    {"GroupBox1", "TGroupBox", "Panel5", 0, 0, 9, 9, "打印选项", false, 0},
    {"Label1", "TLabel", "GroupBox1", 48, 26, 113, 13, "打印大小：边长", true, -1},
    {"Label5", "TLabel", "GroupBox1", 24, 26, 89, 13, "打印位置： X", true, -1},
    {"Label6", "TLabel", "GroupBox1", 176, 26, 17, 13, "Y", true, -1},
    {"EditX", "TEdit", "GroupBox1", 112, 47, 49, 21, "0", true, 0},
    {"EditY", "TEdit", "GroupBox1", 192, 26, 49, 21, "0", true, 1},
    {"ButtonPrinterSetup", "TButton", "GroupBox1", 40, 8, 139, 25, "打印机设置(&T)", false, 3},
    {"EditSideLen", "TEdit", "GroupBox1", 81, 26, 113, 21, "100", true, 2},
    {"Panel6", "TPanel", "TabSheet1", 0, 0, 272, 289, "", true, 1},
    {"GroupBox2", "TGroupBox", "Panel6", 0, 0, 272, 289, "设置", true, 0},
    {"Label3", "TLabel", "GroupBox2", 48, 62, 49, 13, "纠错：", true, -1},
    {"Label4", "TLabel", "GroupBox2", 40, 40, 41, 13, "版本：", true, -1},
    {"Label8", "TLabel", "GroupBox2", 48, 93, 49, 13, "比例：", true, -1},
    {"Label2", "TLabel", "GroupBox2", 48, 124, 49, 13, "空白：", true, -1},
    {"Label7", "TLabel", "GroupBox2", 48, 155, 49, 13, "边框：", true, -1},
    {"Label9", "TLabel", "GroupBox2", 24, 186, 65, 13, "边框宽度：", true, -1},
    {"Label10", "TLabel", "GroupBox2", 24, 217, 65, 13, "图像颜色：", true, -1},
    {"Label11", "TLabel", "GroupBox2", 24, 248, 65, 13, "背景颜色：", true, -1},
    {"CBVer", "TComboBox", "GroupBox2", 104, 30, 137, 21, "", true, 0},
    {"CBCorrect", "TComboBox", "GroupBox2", 104, 60, 137, 21, "", true, 1},
    {"EditScale", "TEdit", "GroupBox2", 104, 92, 121, 21, "1.0", true, 2},
    {"UpDown3", "TUpDown", "GroupBox2", 225, 92, 17, 21, "", true, 12},
    {"EditWhitespaceWidth", "TEdit", "GroupBox2", 104, 124, 121, 21, "0", true, 3},
    {"UpDown2", "TUpDown", "GroupBox2", 225, 124, 16, 21, "", true, 11},
    {"CBBorderType", "TComboBox", "GroupBox2", 104, 155, 137, 21, "", true, 4},
    {"EditBorderWidth", "TEdit", "GroupBox2", 104, 186, 121, 21, "0", true, 5},
    {"UpDown1", "TUpDown", "GroupBox2", 225, 186, 16, 21, "", true, 10},
    {"EditFgColor", "TEdit", "GroupBox2", 104, 217, 113, 21, "000000", true, 6},
    {"ButtonSelectFgColor", "TButton", "GroupBox2", 216, 215, 25, 25, "...", true, 7},
    {"EditBgColor", "TEdit", "GroupBox2", 104, 248, 113, 21, "ffffff", true, 8},
    {"ButtonSelectBgColor", "TButton", "GroupBox2", 216, 247, 25, 25, "...", true, 9},
    {"Panel7", "TPanel", "TabSheet1", 0, 305, 272, 123, "", true, 2},
    {"GroupBox3", "TGroupBox", "Panel7", 0, 4, 272, 104, "", true, 0},
    {"ButtonPrint", "TBitBtn", "GroupBox3", 15, 20, 105, 25, "打    印(&P)", true, 0},
    {"ButtonSave", "TBitBtn", "GroupBox3", 143, 20, 105, 25, "保    存(&S)", true, 1},
    {"ButtonResetInit", "TBitBtn", "GroupBox3", 15, 60, 105, 25, "恢复默认设置(&R)", true, 2},
    {"ButtonExit", "TBitBtn", "GroupBox3", 143, 60, 105, 25, "退    出(&X)", true, 3},
};

// Adds to the AppWindow fixture a check that the fixture's folder holds nothing, meaning no
// settings and no working file were written.
struct MainWindow : AppWindow {
    bool DirEmpty() const { return std::filesystem::is_empty(dir.path); }
};

TEST_F(MainWindow, TheDescriptionGivesEveryComponentItsClassParentBoundsTextVisibilityAndTabOrder)
{
    for (const Row& r : kWindow) {
        // SCOPED_TRACE puts the row's name on every failure inside this iteration.
        SCOPED_TRACE(r.name);
        auto* c = dynamic_cast<TControl*>(form->FindComponent(r.name));
        // An ASSERT failing here returns from the whole test, not just this row, so later rows go
        // unchecked.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ClassOf(c), r.cls);
        ASSERT_NE(c->Parent(), nullptr);
        EXPECT_EQ(c->Parent()->Name(), r.parent);
        // The bounds are compared as one vector, so a failure prints all four numbers together.
        EXPECT_EQ((std::vector<int>{c->Left(), c->Top(), c->Width(), c->Height()}),
                  (std::vector<int>{r.left, r.top, r.width, r.height}));
        EXPECT_EQ(CaptionOrText(c), r.text);
        EXPECT_EQ(c->Visible(), r.visible);
        // Rows marked -1 (the image and the labels) are skipped; every other row is taken to be a
        // TWinControl.
        if (r.tabOrder >= 0) {
            EXPECT_EQ(dynamic_cast<TWinControl*>(c)->TabOrder(), r.tabOrder);
        }
        // The widget lies where the control says.
        EXPECT_EQ(c->Widget()->geometry(), QRect(r.left, r.top, r.width, r.height));
    }
}

// Each published member must be non-null and must be the very object that FindComponent returns
// for its name.
TEST_F(MainWindow, EveryPublishedComponentIsTheOneOfItsName)
{
    const std::pair<const char*, TComponent*> members[] = {
        {"Panel1", form->Panel1}, {"Panel2", form->Panel2}, {"Panel3", form->Panel3},
        {"Image1", form->Image1}, {"Panel4", form->Panel4}, {"Memo1", form->Memo1},
        {"PageControl1", form->PageControl1}, {"TabSheet1", form->TabSheet1}, {"Panel5", form->Panel5},
        {"GroupBox1", form->GroupBox1}, {"Label1", form->Label1}, {"Panel6", form->Panel6},
        {"GroupBox2", form->GroupBox2}, {"Label3", form->Label3}, {"Label4", form->Label4},
        {"CBVer", form->CBVer}, {"CBCorrect", form->CBCorrect}, {"Panel7", form->Panel7},
        {"GroupBox3", form->GroupBox3}, {"Label5", form->Label5}, {"EditX", form->EditX},
        {"EditY", form->EditY}, {"Label6", form->Label6}, {"ButtonPrinterSetup", form->ButtonPrinterSetup},
        {"ButtonPrint", form->ButtonPrint}, {"ButtonSave", form->ButtonSave},
        {"ButtonResetInit", form->ButtonResetInit}, {"ButtonExit", form->ButtonExit},
        {"PrintDialog1", form->PrintDialog1}, {"Panel9", form->Panel9}, {"AutoSize", form->AutoSize},
        {"Label8", form->Label8}, {"EditSideLen", form->EditSideLen}, {"Label2", form->Label2},
        {"Label7", form->Label7}, {"CBBorderType", form->CBBorderType}, {"Label9", form->Label9},
        {"UpDown1", form->UpDown1}, {"EditBorderWidth", form->EditBorderWidth},
        {"EditWhitespaceWidth", form->EditWhitespaceWidth}, {"UpDown2", form->UpDown2},
        {"EditFgColor", form->EditFgColor}, {"Label10", form->Label10}, {"Label11", form->Label11},
        {"EditBgColor", form->EditBgColor}, {"ButtonSelectFgColor", form->ButtonSelectFgColor},
        {"ButtonSelectBgColor", form->ButtonSelectBgColor}, {"EditScale", form->EditScale},
        {"UpDown3", form->UpDown3}, {"ColorDialog1", form->ColorDialog1}, {"SaveDialog1", form->SaveDialog1},
    };
    for (const auto& [name, member] : members) {
        EXPECT_NE(member, nullptr) << name;
        EXPECT_EQ(form->FindComponent(name), member) << name;
    }
    // And the window owns nothing that the table leaves out.
    EXPECT_EQ(form->ComponentCount(), 51);
    // Checks the other direction: each owned component must appear in the table. The table has 51
    // entries, the same as the expected count.
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent* c = form->Components(i);
        EXPECT_TRUE(std::any_of(std::begin(members), std::end(members), [c](const auto& m) { return m.second == c; }))
            << c->Name();
    }
}

// The client size is fixed at 820 x 552, with both the minimum and maximum size pinned to it.
TEST_F(MainWindow, TheWindowIsAFixedCentredDialogWithTheTitle)
{
    EXPECT_EQ(form->Name(), "FormMain");
    EXPECT_EQ(form->Caption(), "蓝石二维码生成器 V2.3");
    EXPECT_EQ(form->ClientWidth(), 820);
    EXPECT_EQ(form->ClientHeight(), 552);
    EXPECT_EQ(form->BorderStyle(), bsDialog);
    EXPECT_EQ(form->Position(), poScreenCenter);
    QWidget* w = form->Widget();
    EXPECT_EQ(w->minimumSize(), QSize(820, 552));
    EXPECT_EQ(w->maximumSize(), QSize(820, 552));
    // Neither the minimise hint nor the maximise hint may be set.
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(w->windowTitle().toStdString(), "蓝石二维码生成器 V2.3");
}

TEST_F(MainWindow, TheListsHoldTheirItemsWithTheFirstSelected)
{
    // 41 items: "自动" followed by versions 1 to 40.
    ASSERT_EQ(form->CBVer->Items()->Count(), 41);
    EXPECT_EQ(form->CBVer->Items()->Strings(0), "自动");
    EXPECT_EQ(form->CBVer->Items()->Strings(1), "版本1\t(21 x 21)");
    EXPECT_EQ(form->CBVer->Items()->Strings(10), "版本10\t(57 x 57)");
    EXPECT_EQ(form->CBVer->Items()->Strings(40), "版本40\t(177 x 177)");
    // Version n has a side of 17 + 4n modules: version 1 gives 21, version 10 gives 57, and
    // version 40 gives 177. A tab separates the name from the size.
    for (int n = 1; n <= 40; ++n) {
        const std::string s = std::to_string(17 + 4 * n);
        EXPECT_EQ(form->CBVer->Items()->Strings(n), "版本" + std::to_string(n) + "\t(" + s + " x " + s + ")");
    }
    // Text() joins the items, each followed by "\r\n".
    EXPECT_EQ(form->CBCorrect->Items()->Text(), "20%\r\n37%\r\n55%\r\n65%\r\n");
    EXPECT_EQ(form->CBBorderType->Items()->Text(), "没有\r\n上下边框\r\n四周边框\r\n");
    for (TComboBox* box : {form->CBVer, form->CBCorrect, form->CBBorderType}) {
        EXPECT_EQ(box->ItemIndex(), 0) << box->Name();
        EXPECT_EQ(box->Style(), csDropDownList) << box->Name();
    }
}

TEST_F(MainWindow, TheOtherPropertiesOfTheDescription)
{
    EXPECT_EQ(form->Memo1->Lines()->Count(), 1);
    EXPECT_EQ(form->Memo1->Hint(), "请在这里输入要编码的文本");
    EXPECT_TRUE(form->Memo1->ShowHint());
    EXPECT_EQ(form->Memo1->ScrollBars(), ssBoth);
    EXPECT_TRUE(form->EditFgColor->ReadOnly());
    EXPECT_TRUE(form->EditBgColor->ReadOnly());
    EXPECT_FALSE(form->EditScale->ReadOnly());
    EXPECT_FALSE(form->AutoSize->Checked());
    // UpDown3 is tied to no edit, so its position of 1 never shows in EditScale's "1.0"; only its
    // OnChangingEx handler, checked in the wiring test, links them.
    EXPECT_EQ(form->UpDown3->Associate(), nullptr);
    EXPECT_EQ((std::vector<int>{form->UpDown3->Min(), form->UpDown3->Max(), form->UpDown3->Increment(),
                                form->UpDown3->Position()}),
              (std::vector<int>{0, 100, 1, 1}));
    EXPECT_FALSE(form->UpDown3->Thousands());
    EXPECT_EQ(form->UpDown2->Associate(), form->EditWhitespaceWidth);
    EXPECT_EQ(form->UpDown1->Associate(), form->EditBorderWidth);
    EXPECT_EQ(form->PageControl1->ActivePage(), form->TabSheet1);
    EXPECT_EQ(form->PageControl1->TabPosition(), tpBottom);
    for (TPanel* p : {form->Panel3, form->Panel9})
        EXPECT_EQ(p->BevelOuter(), bvLowered) << p->Name();
    for (TPanel* p : {form->Panel2, form->Panel4, form->Panel5, form->Panel6, form->Panel7})
        EXPECT_EQ(p->BevelOuter(), bvNone) << p->Name();
    EXPECT_EQ(form->Panel1->BevelOuter(), bvRaised);
    EXPECT_EQ(form->ColorDialog1->Color(), clBlack);
    EXPECT_EQ(form->SaveDialog1->DefaultExt(), "png");
    EXPECT_EQ(form->SaveDialog1->Filter(), "*.png|*.png");
    EXPECT_EQ(form->SaveDialog1->FileName(), "");
}

// Checks only which handlers are bound, not what they do.
TEST_F(MainWindow, EveryEventOfTheWiringTableIsBoundAndNoOther)
{
    EXPECT_TRUE(form->OnShow && form->OnPaint);
    EXPECT_TRUE(form->Memo1->OnChange);
    for (TEdit* e : {form->EditScale, form->EditWhitespaceWidth, form->EditBorderWidth, form->EditBgColor,
                     form->EditFgColor})
        EXPECT_TRUE(e->OnChange) << e->Name();
    // The print position and side length edits must have no change handler.
    for (TEdit* e : {form->EditX, form->EditY, form->EditSideLen})
        EXPECT_FALSE(e->OnChange) << e->Name();
    for (TComboBox* b : {form->CBVer, form->CBCorrect, form->CBBorderType})
        EXPECT_TRUE(b->OnChange) << b->Name();
    EXPECT_TRUE(form->UpDown3->OnChangingEx);
    EXPECT_FALSE(form->UpDown1->OnChangingEx);
    EXPECT_FALSE(form->UpDown2->OnChangingEx);
    EXPECT_TRUE(form->AutoSize->OnClick);
    // The list is typed explicitly because it mixes TBitBtn* and TButton*, and a braced list in a
    // range-for needs one element type.
    for (TButton* b : std::initializer_list<TButton*>{form->ButtonSelectFgColor, form->ButtonSelectBgColor, form->ButtonPrint,
                       form->ButtonPrinterSetup, form->ButtonSave, form->ButtonResetInit, form->ButtonExit})
        EXPECT_TRUE(b->OnClick) << b->Name();
}

// FormMainInspector reads private state. After construction there is no image, the working name is
// "out.png", nothing is initialised, and nothing is written to the folder.
TEST_F(MainWindow, ConstructionLeavesNoPreviewTheWorkingNameAndSettingsNotLoaded)
{
    EXPECT_EQ(FormMainInspector::BarcodeImage(form), nullptr);
    EXPECT_EQ(FormMainInspector::OutFileName(form), "out.png");
    EXPECT_FALSE(FormMainInspector::Initialized(form));
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(DirEmpty());
}

TEST_F(MainWindow, WhatTheUserSeesLiesWhereTheDescriptionPutsIt)
{
    // ClientOriginInForm gives the control's position in form coordinates, after the offsets of
    // all its parents are added up.
    auto inForm = [](TControl* c) {
        int x, y;
        c->ClientOriginInForm(x, y);
        return std::vector<int>{x, y, c->Width(), c->Height()};
    };
    // PageControl1 sits at (25, 9) in Panel2, which sits at (-18, -12), which gives (7, -3).
    EXPECT_EQ(inForm(form->PageControl1), (std::vector<int>{7, -3, 280, 454}));
    // Image1 sits at (373, 70) in Panel3 at (1, 1) in Panel1 at (-60, -60), which gives (314, 11).
    EXPECT_EQ(inForm(form->Image1), (std::vector<int>{314, 11, 497, 385}));
    // Memo1 sits at (155, 49) in Panel4 at (1, 512) in Panel1 at (-60, -60), which gives (96,
    // 501).
    EXPECT_EQ(inForm(form->Memo1), (std::vector<int>{96, 501, 638, 33}));
    EXPECT_EQ(inForm(form->GroupBox2), (std::vector<int>{11, 1, 272, 289}));

    Shown();
    // The fit option and the print group cannot be reached with the mouse.
    EXPECT_FALSE(UserInput::Click(form->AutoSize));
    // AutoSize sits at y 8 inside the one-pixel-high Panel9, and ButtonPrinterSetup lies in the
    // hidden GroupBox1, so neither can be clicked.
    EXPECT_FALSE(UserInput::Click(form->ButtonPrinterSetup));
    EXPECT_FALSE(form->EditX->Widget()->isVisible());
    // Focusing a control that cannot be seen throws Exception.
    EXPECT_THROW(form->EditX->SetFocus(), Exception);
    EXPECT_THROW(form->EditSideLen->SetFocus(), Exception);
}

TEST_F(MainWindow, TheScreenshotShowsTheTextBoxAndTheSettingsGroupInPlace)
{
    Shown();
    QWidget* w = form->Widget();
    const QImage shot = w->grab().toImage();
    // The grab is saved next to the test binary so it can be looked at.
    const std::string file = std::string(TEST_BINARY_DIR) + "/main_window.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG"));
    // Dividing by devicePixelRatio compares logical pixels, so a high-DPI grab still measures 820
    // x 552.
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(820, 552));
    EXPECT_EQ(QRect(form->Memo1->Widget()->mapTo(w, QPoint(0, 0)), form->Memo1->Widget()->size()),
              QRect(96, 501, 638, 33));
    EXPECT_EQ(QRect(form->GroupBox2->Widget()->mapTo(w, QPoint(0, 0)), form->GroupBox2->Widget()->size()),
              QRect(11, 1, 272, 289));
    // The text box's inside is painted as a text field, unlike the window around it.
    const QColor inside = shot.pixelColor(96 + 319, 501 + 16);
    // The inside sample is at the middle of the memo (319 of 638, 16 of 33); the outside sample is
    // 8 pixels above the memo, on the window.
    const QColor outside = shot.pixelColor(96 + 319, 501 - 8);
    EXPECT_NE(inside, outside);
}

TEST_F(MainWindow, TheKeyboardVisitsTheUnseenFitOptionBeforeTheTextBox)
{
    Shown();
    form->Memo1->SetFocus();
    std::vector<std::string> visited;
    // 17 presses take focus once round the cycle, from Memo1 back to Memo1. Focus leaves Panel1
    // for Panel2, walks the settings and buttons, then wraps into Panel1, reaching AutoSize in
    // Panel9 before Memo1 in Panel4. The up-down controls never appear.
    for (int i = 0; i < 17; ++i) {
        UserInput::Press(nullptr, UserInput::Key::Tab);
        TWinControl* c = UserInput::FocusedControl(form);
        // "none" records a press that left no control of the form focused, so it shows up in the
        // compared list.
        visited.push_back(c ? c->Name() : "none");
    }
    EXPECT_EQ(visited, (std::vector<std::string>{
                           "PageControl1", "CBVer", "CBCorrect", "EditScale", "EditWhitespaceWidth",
                           "CBBorderType", "EditBorderWidth", "EditFgColor", "ButtonSelectFgColor",
                           "EditBgColor", "ButtonSelectBgColor", "ButtonPrint", "ButtonSave",
                           "ButtonResetInit", "ButtonExit", "AutoSize", "Memo1"}));
    // Unseen, the fit option still toggles with the space bar.
    UserInput::Press(nullptr, UserInput::Key::BackTab);
    // Back-tab from Memo1 goes to the stop before it, the unseen AutoSize.
    ASSERT_EQ(UserInput::FocusedControl(form), form->AutoSize);
    UserInput::Press(nullptr, UserInput::Key::Space);
    EXPECT_TRUE(form->AutoSize->Checked());
}

TEST_F(MainWindow, TheExitButtonEndsTheMessageLoopAndWritesNothing)
{
    // Run blocks, so the click is queued to run once the loop is going.
    QTimer::singleShot(0, [this] { EXPECT_TRUE(UserInput::Click(form->ButtonExit)); });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->Widget()->isVisible());
    // Exiting must write neither the settings nor the working file.
    EXPECT_TRUE(DirEmpty());
}

TEST_F(MainWindow, TheWindowsCloseButtonEndsTheMessageLoopToo)
{
    QTimer::singleShot(0, [this] { form->Widget()->close(); });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(DirEmpty());
}

// ---- A termination signal while one of the window's dialogs is open ----

// A dialog of the window: how the user opens it, and what the user has filled in when the
// signal comes, which its OK would act on.
struct OpenDialog {
    // Used as the test's suffix and by PrintTo.
    const char* name;
    // Opens the dialog as the user would; for a modal dialog this call returns only when the
    // dialog closes.
    void (*open)(TFormMain* form);
    // Tells whether the active modal widget is this dialog.
    bool (*isIt)(QWidget* modal);
    // Enters the values that OK would act on, with any files aimed at the test folder.
    void (*fillIn)(QWidget* modal, const std::string& folder);
};

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const OpenDialog& c, std::ostream* os) { *os << c.name; }

template <class Dialog>
bool Is(QWidget* modal)
{
    // qobject_cast gives null for any other widget class.
    return qobject_cast<Dialog*>(modal) != nullptr;
}

const OpenDialog OpenDialogs[] = {
    {"Colour", [](TFormMain* f) { EXPECT_TRUE(UserInput::Click(f->ButtonSelectFgColor)); }, Is<QColorDialog>,
     [](QWidget* d, const std::string&) { static_cast<QColorDialog*>(d)->setCurrentColor(Qt::red); }},
    {"Save", [](TFormMain* f) { EXPECT_TRUE(UserInput::Click(f->ButtonSave)); }, Is<QFileDialog>,
     [](QWidget* d, const std::string& folder) {
         // The static_cast is only valid because fillIn runs after isIt has matched the widget.
         auto* files = static_cast<QFileDialog*>(d);
         files->setDirectory(QString::fromStdString(folder));
         // If accepted, the save would land in the test folder, where the TreeOf comparison would
         // catch it.
         files->selectFile("saved");
     }},
    // The printer setup button is hidden: only the program opens this one.
    {"Print", [](TFormMain* f) { f->ButtonPrinterSetup->Click(); }, Is<QPrintDialog>,
     [](QWidget* d, const std::string& folder) {
         // "Print to file", the printers list's last entry, into the folder.
         auto* printers = d->findChild<QComboBox*>("printers");
         // "printers" and "filename" are the object names of the child widgets inside Qt's print
         // dialog. The ASSERT below returns only from this lambda.
         auto* file = d->findChild<QLineEdit*>("filename");
         ASSERT_TRUE(printers && file) << "the print dialog's printer list or file name field was not found";
         // The last entry is the print-to-file choice, as the comment above says.
         printers->setCurrentIndex(printers->count() - 1);
         file->setText(QString::fromStdString(folder + "/printed.pdf"));
     }},
};

// Qt's own dialogs, not the script, while this lives.
class RealDialogs {
public:
    // SetDialogAnswerer returns the answerer it replaces. That answerer is kept and put back on
    // destruction, and copying is deleted so it is put back only once.
    RealDialogs() : scripted_(SetDialogAnswerer(nullptr)) {}
    ~RealDialogs() { SetDialogAnswerer(scripted_); }
    RealDialogs(const RealDialogs&) = delete;
    RealDialogs& operator=(const RealDialogs&) = delete;

private:
    DialogAnswerer* scripted_;
};

// The signal at its default disposition while this lives, as the program gets it at a
// session's end whatever the test runner ignores; as it was afterwards.
class DefaultDisposition {
public:
    explicit DefaultDisposition(int signal) : signal_(signal)
    {
        // Empty mask and flags with SIG_DFL; the previous action goes into saved_.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigaction(signal_, &action, &saved_);
    }
    // Puts back the action that was in force before the constructor ran.
    ~DefaultDisposition() { sigaction(signal_, &saved_, nullptr); }
    DefaultDisposition(const DefaultDisposition&) = delete;
    DefaultDisposition& operator=(const DefaultDisposition&) = delete;

private:
    int signal_;
    struct sigaction saved_;
};

// The printer object's choice as the test found it, put back afterwards.
class PrinterChoice {
public:
    // Captures the printer name, the output file and the format of the QPrinter behind Printer(),
    // all before the dialog opens.
    PrinterChoice()
        : printer_(Printer()->QtPrinter()), name_(printer_->printerName()), file_(printer_->outputFileName()),
          format_(printer_->outputFormat())
    {
    }
    // Puts back the three captured values even when the test fails.
    ~PrinterChoice()
    {
        printer_->setOutputFileName(file_);
        printer_->setOutputFormat(format_);
        printer_->setPrinterName(name_);
    }
    PrinterChoice(const PrinterChoice&) = delete;
    PrinterChoice& operator=(const PrinterChoice&) = delete;

    // True only if none of the three has changed since construction.
    bool Unchanged() const
    {
        return printer_->printerName() == name_ && printer_->outputFileName() == file_
               && printer_->outputFormat() == format_;
    }

private:
    QPrinter* printer_;
    QString name_, file_;
    QPrinter::OutputFormat format_;
};

// Runs the test once for each entry of OpenDialogs.
class SignalWhileOpen : public MainWindow, public ::testing::WithParamInterface<OpenDialog> {};

// SIGTERM while the user has filled in the dialog but not pressed OK: the dialog is cancelled
// and the loop ends; no colour is stored, no file saved, no printer chosen.
TEST_P(SignalWhileOpen, TheDialogIsCancelledAndTheLoopEndsWithNothingDone)
{
    // The guards are built in this order and destroyed in reverse, so the printer is put back
    // first and the dialog answerer last.
    const OpenDialog& c = GetParam();
    const RealDialogs real;
    const DefaultDisposition term(SIGTERM);
    const PrinterChoice printer;
    std::map<std::string, std::string> before;
    std::string colours;
    bool raised = false, waitedFor = false;

    // Once the signal is raised: whatever still waits after a few seconds is accepted (its OK
    // acts on what was filled in), then the window is closed, so that a loop that does not end
    // fails the test instead of hanging it.
    QTimer watchdog;
    // The call comes before the || so that it runs on every tick; once a tick finds something
    // waiting, waitedFor stays true.
    QObject::connect(&watchdog, &QTimer::timeout, [&] { waitedFor = AnswerWhatStillWaits(form) || waitedFor; });
    QTimer whenOpen;
    // Polls every 10 ms, even inside the dialog's nested loop, until the expected dialog is the
    // active modal one.
    QObject::connect(&whenOpen, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !c.isIt(modal))
            return;
        // Stops first, so the fill-in and the signal happen only once.
        whenOpen.stop();
        c.fillIn(modal, dir.path);
        raised = true;
        std::raise(SIGTERM);
        // Two seconds after the signal, anything still open is answered, and the assertion on
        // waitedFor catches it.
        watchdog.start(2000);
    });
    QTimer::singleShot(0, [&] {
        // Changing the text and processing the messages lets the window react before the folder is
        // snapshotted; the check that the snapshot is not empty expects the working file to exist
        // by then.
        form->Memo1->SetText("kept as it was");
        Application->ProcessMessages();
        before = TreeOf(dir.path);
        colours = form->EditFgColor->Text() + " " + form->EditBgColor->Text();
        whenOpen.start(10);
        // This call returns only when the dialog closes, so the polling timer must already be
        // running.
        c.open(form);
    });
    // A dialog that never opens: the window closes after a while and the test fails.
    QTimer::singleShot(30000, [&] {
        // If no dialog opened within 30 seconds, closing the form ends Run, and the check on
        // raised fails.
        if (!raised)
            form->Close();
    });
    Application->Run();

    ASSERT_TRUE(raised) << "the dialog did not open";
    EXPECT_FALSE(waitedFor) << "the dialog or the window was still open";
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(before.empty()) << "the symbol was not generated";
    // The folder must be identical to the snapshot: no settings written, no saved PNG and no PDF.
    EXPECT_EQ(TreeOf(dir.path), before) << "the settings, the working file or a saved file changed";
    EXPECT_EQ(form->EditFgColor->Text() + " " + form->EditBgColor->Text(), colours);
    EXPECT_TRUE(printer.Unchanged());
}

// The name generator gives the test names "Colour", "Save" and "Print".
INSTANTIATE_TEST_SUITE_P(Dialogs, SignalWhileOpen, ::testing::ValuesIn(OpenDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

// In a copy of this program started by StartDirWhenStartedIn: report StartDir, run no test.
class StartDirReporter : public ::testing::Environment {
public:
    // Runs before any test. Only a copy with the variable set writes StartDir and leaves.
    void SetUp() override
    {
        const char* report = getenv("QRGEN_REPORT_START_DIR");
        if (!report)
            return;
        {
            // The inner scope closes the stream, flushing it before _exit, because _exit skips C++
            // stream cleanup.
            std::ofstream out(report);
            out << StartDir << "\n";
        }
        _exit(0);
    }
};
::testing::Environment* const startDirReporter = ::testing::AddGlobalTestEnvironment(new StartDirReporter);

// Runs this test program again with dir as its current directory; returns its StartDir.
std::string StartDirWhenStartedIn(const std::string& dir, const std::string& report)
{
    // The child changes directory, sets the variable and executes this same binary; exit codes 2
    // and 3 mark a failed chdir or exec.
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(2);
        setenv("QRGEN_REPORT_START_DIR", report.c_str(), 1);
        execl("/proc/self/exe", "test_Unit_main", static_cast<char*>(nullptr));
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // If the child wrote no report, the result is "".
    std::ifstream in(report);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(StartUp, StartDirIsTheDirectoryCurrentAtStartNotTheProgramsOwn)
{
    TempDir dir, reports;
    const std::string canonical = std::filesystem::canonical(dir.path).string();
    // The temporary folder must differ from the binary's own folder; otherwise both readings of
    // StartDir would give the same path.
    ASSERT_NE(canonical, std::filesystem::canonical("/proc/self/exe").parent_path().string());
    // The expectation uses the canonical form of the folder, with its symbolic links resolved.
    EXPECT_EQ(StartDirWhenStartedIn(dir.path, reports.path + "/a"), canonical);
    // At the root the directory keeps its one separator; the joined paths still work.
    EXPECT_EQ(StartDirWhenStartedIn("/", reports.path + "/b"), "/");
    // Starting up there must leave the folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// The real program, started in a folder of its own whose settings change the whitespace: the first
// showing regenerates, and the working file appears in that folder. Waits on the folder's events
// and on the program's end, not on a clock.
TEST(StartUp, TheProgramTakesTheCurrentDirectoryForItsSettingsAndWorkingFile)
{
    TempDir dir;
    // Whitespace=2 differs from its default of 0.
    dir.Write("cfg.ini", std::string("[barCode]\nWhitespace=2\n"));
    // The program binary is found relative to the test build directory.
    const std::string program = std::string(TEST_BINARY_DIR) + "/../app/qrgen";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    // IN_CLOEXEC keeps the started program from inheriting the watch descriptor.
    const int events = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    // IN_CLOSE_WRITE catches a file written in place, and IN_MOVED_TO one renamed into the folder.
    ASSERT_GE(inotify_add_watch(events, dir.path.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    int alive[2];  // the program holds the write end: end of file when it ends
    ASSERT_EQ(pipe(alive), 0);
    // Only the read end is close-on-exec, so the program keeps just the write end.
    fcntl(alive[0], F_SETFD, FD_CLOEXEC);

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0)
            _exit(2);
        // The offscreen platform needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), "qrgen", static_cast<char*>(nullptr));
        _exit(3);
    }
    // With the parent's write end closed, only the program holds one, so the read end reports end
    // of file or hang-up when it ends.
    close(alive[1]);
    bool written = false, ended = false;
    while (!written && !ended) {
        pollfd fds[2] = {{events, POLLIN, 0}, {alive[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            // The buffer is aligned so that the events can be read in place.
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = read(events, buffer, sizeof buffer);
            // Each event is a header followed by e->len bytes of name, so the walk advances by
            // both.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events on the watched folder itself have len 0 and no name.
                if (e->len && std::string(e->name) == "out.png")
                    written = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        // The program's end counts only if out.png was not seen in the same round.
        if (!written && (fds[1].revents & (POLLIN | POLLHUP)))
            ended = true;
    }
    // The program is expected to still be running, so it is killed and reaped here.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(alive[0]);
    close(events);
    EXPECT_FALSE(ended) << "the program ended by itself, status " << status;
    ASSERT_TRUE(written);
    std::ifstream png(dir.path + "/out.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    // The file must start with the eight-byte PNG signature.
    EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
}

} // namespace
