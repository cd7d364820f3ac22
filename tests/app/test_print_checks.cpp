// Printing from the window without a print server: no symbol, the print position checks
// and conversions in their order, no printer at all, the printer dialog, and the print
// fields' extremes printed into a PDF file. This program's CUPS client finds no server, so
// it sees no printer.
#include "AppWindow.h"
#include "NoPrintServer.h"
#include "PdfPage.h"

#include <gtest/gtest.h>

#include <QPrinter>

#include <filesystem>

namespace {

struct PrintWindow : ShownAppWindow {
    void ShowSymbol()
    {
        form->Memo1->SetText("print me");
        Application->ProcessMessages();
        ASSERT_NE(FormMainInspector::BarcodeImage(form), nullptr);
        dialogs.ClearRecords();
    }
    void ClickPrint()
    {
        ASSERT_TRUE(UserInput::Click(form->ButtonPrint));
        Application->ProcessMessages();
    }
};

constexpr UINT Warning = MB_OK | MB_ICONWARNING;
constexpr UINT Stop = MB_OK | MB_ICONSTOP;

TEST_F(PrintWindow, WithoutASymbolThereIsNothingToPrint)
{
    ClickPrint();
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    const auto& box = dialogs.Boxes()[0];
    EXPECT_EQ(box.Text, "没有要打印的二维码！");
    EXPECT_EQ(box.Caption, "提示");
    EXPECT_EQ(box.Flags, Warning);
    EXPECT_EQ(box.Owner, form->Handle());
}

// The checks in their order, then the conversions, then the printer: the first failure
// ends the print. The position fields lie in the hidden print group, which cannot take the
// focus: the warning is the only box, and the focus stays where it was.
TEST_F(PrintWindow, ThePrintFieldsAreCheckedInOrderAndTheFirstFailureEndsThePrint)
{
    struct Expected {
        std::string text, caption;
        UINT flags;
    };
    const std::string title = Application->Title();
    const std::string noPrinter = "There is no default printer currently selected.";
    struct Case {
        const char *x, *y, *side;
        std::vector<Expected> boxes;
    } cases[] = {
        {"", "", "100", {{"打印位置X坐标不能为空！", "错误提示", Warning}}},
        {" \t", "0", "100", {{"打印位置X坐标不能为空！", "错误提示", Warning}}},
        {"0", "  ", "100", {{"打印位置Y坐标不能为空！", "错误提示", Warning}}},
        // Both empty tests come before both integer tests.
        {"x", "", "100", {{"打印位置Y坐标不能为空！", "错误提示", Warning}}},
        {"-1", "0", "100", {{"打印位置X坐标必须是一个整数！", "错误提示", Warning}}},
        {"1.5", "y", "100", {{"打印位置X坐标必须是一个整数！", "错误提示", Warning}}},
        {"0", "+2", "100", {{"打印位置Y坐标必须是一个整数！", "错误提示", Warning}}},
        // Past the checks: the conversions, the side unchecked until then.
        {"5 ", "0", "100", {{"'5 ' is not a valid integer value.", title, Stop}}},
        {"0", "0", "1e3", {{"'1e3' is not a valid integer value.", title, Stop}}},
        {"0", "0", "", {{"'' is not a valid integer value.", title, Stop}}},
        {"0", "99999999999", "100", {{"'99999999999' is not a valid integer value.", title, Stop}}},
        // All good: the printer object's own error, shown by the library.
        {"0", "0", "100", {{noPrinter, title, Stop}}},
        {" 12", "34", "-5", {{noPrinter, title, Stop}}},
    };
    ShowSymbol();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("x '") + c.x + "' y '" + c.y + "' side '" + c.side + "'");
        dialogs.ClearRecords();
        form->EditX->SetText(c.x);
        form->EditY->SetText(c.y);
        form->EditSideLen->SetText(c.side);
        TWinControl* focused = UserInput::FocusedControl(form);
        ClickPrint();
        EXPECT_EQ(UserInput::FocusedControl(form), focused);
        ASSERT_EQ(dialogs.Boxes().size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(dialogs.Boxes()[i].Text, c.boxes[i].text);
            EXPECT_EQ(dialogs.Boxes()[i].Caption, c.boxes[i].caption);
            EXPECT_EQ(dialogs.Boxes()[i].Flags, c.boxes[i].flags);
        }
        // Checks leave the symbol and the fields as they were.
        EXPECT_NE(FormMainInspector::BarcodeImage(form), nullptr);
        EXPECT_EQ(form->EditX->Text(), c.x);
    }
}

TEST_F(PrintWindow, AFailedPrintLeavesNoJobOpen)
{
    ShowSymbol();
    ClickPrint();
    ClickPrint();
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"There is no default printer currently selected.",
                                                         "There is no default printer currently selected."}));
    ASSERT_NE(Printer(), nullptr);
    EXPECT_FALSE(Printer()->Printing());
}

TEST_F(PrintWindow, ThePrinterSetupButtonOpensThePrintDialogOnThePrinterObjectAndPrintsNothing)
{
    ShowSymbol();
    dialogs.AcceptPrint();
    // The button is hidden: only the program can click it.
    EXPECT_FALSE(UserInput::Click(form->ButtonPrinterSetup));
    form->ButtonPrinterSetup->Click();
    ASSERT_EQ(dialogs.Dialogs().size(), 1u);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Kind, DialogKind::Print);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Printer, Printer());
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Owner, form->Handle());
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_FALSE(Printer()->Printing());

    // Cancelling changes nothing either.
    dialogs.CancelPrint();
    form->ButtonPrinterSetup->Click();
    EXPECT_EQ(dialogs.Dialogs().size(), 2u);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// The printer object prints into a PDF file (the print dialog's "print to file") while this
// lives; afterwards there is no printer again.
class PrintToFile {
public:
    explicit PrintToFile(const std::string& file)
    {
        QPrinter* q = Printer()->QtPrinter();
        q->setOutputFormat(QPrinter::PdfFormat);
        q->setOutputFileName(QString::fromStdString(file));
    }
    ~PrintToFile() { Printer()->QtPrinter()->setOutputFileName(QString()); }
    PrintToFile(const PrintToFile&) = delete;
    PrintToFile& operator=(const PrintToFile&) = delete;
};

// The print fields come from the settings file unchecked in size: far-off or huge squares
// print whatever part of them lies on the page.
TEST_F(PrintWindow, ExtremePositionsAndSizesPrintWhatLiesOnThePage)
{
    const std::string file = dir.path + "/page.pdf";
    PrintToFile toFile(file);
    struct Case {
        const char *x, *y, *side;
        bool blank;
    } cases[] = {
        {"2147483647", "2147483647", "2147483647", true},
        {"0", "0", "2147483647", false},
        {"2147483000", "0", "1000", true},
        {"0", "0", "-5", false}, // a negative side draws the symbol at its own size
    };
    ShowSymbol();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y + " " + c.side);
        std::filesystem::remove(file);
        form->EditX->SetText(c.x);
        form->EditY->SetText(c.y);
        form->EditSideLen->SetText(c.side);
        ClickPrint();
        EXPECT_TRUE(dialogs.Boxes().empty());
        ASSERT_EQ(pdfpage::PageCount(file), 1);
        const pdfpage::GreyPage page = pdfpage::Render(file, 72, dir.path);
        EXPECT_EQ(pdfpage::DarkBox(page, 250).empty, c.blank);
    }
}


} // namespace
