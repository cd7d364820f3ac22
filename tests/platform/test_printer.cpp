// The printer object without a print server: its page as a PDF file (the print dialog's
// "print to file"), the missing default printer, misuse of a job, and the print dialog
// working on the printer object's own printer.
#include "GuiTest.h"
#include "NoPrintServer.h"
#include "PdfPage.h"
#include "Printers.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include <filesystem>

namespace {

std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

QRect PrintableArea(TPrinter& p)
{
    QPrinter* q = p.QtPrinter();
    return q->pageLayout().paintRectPixels(q->resolution());
}

struct PdfPrinter : ::testing::Test {
    TempDir dir;
    TPrinter printer{nullptr};
    std::string file = dir.path + "/page.pdf";

    void SetUp() override
    {
        printer.QtPrinter()->setOutputFormat(QPrinter::PdfFormat);
        printer.QtPrinter()->setOutputFileName(QString::fromStdString(file));
    }
};

TEST_F(PdfPrinter, ThePageIsThePrintableAreaInPrinterPixelsFromItsCorner)
{
    struct Case {
        int x, y, side;
    } cases[] = {
        {0, 0, 100},
        {400, 650, 250},
        {-60, -30, 100}, // cut off at the printable area's edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " side " + std::to_string(c.side));
        std::filesystem::remove(file);
        printer.BeginDoc();
        ASSERT_TRUE(printer.Printing());
        HDC dc = printer.Canvas()->Handle();
        ASSERT_NE(dc, nullptr);
        const QRect area = PrintableArea(printer);
        // Qt's 1200 dpi would need 400 MB for the page; 300 dpi fits the page budget.
        EXPECT_EQ(printer.QtPrinter()->resolution(), 300);
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), area.width());
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), area.height());
        EXPECT_EQ(printer.PageWidth(), area.width());
        EXPECT_EQ(printer.PageHeight(), area.height());
        EXPECT_GT(area.left(), 0); // Qt keeps a margin: the corner is not the paper's

        printer.Canvas()->Brush()->SetColor(clBlack);
        printer.Canvas()->FillRect(RECT{c.x, c.y, c.x + c.side, c.y + c.side});
        printer.EndDoc();
        EXPECT_FALSE(printer.Printing());
        EXPECT_EQ(printer.Canvas()->Handle(), nullptr);

        ASSERT_EQ(pdfpage::PageCount(file), 1);
        const pdfpage::GreyPage page = pdfpage::Render(file, 300, dir.path);
        ASSERT_GT(page.width, 0);
        const pdfpage::Box box = pdfpage::DarkBox(page);
        ASSERT_FALSE(box.empty);
        EXPECT_NEAR(box.left, area.left() + std::max(c.x, 0), 1);
        EXPECT_NEAR(box.top, area.top() + std::max(c.y, 0), 1);
        EXPECT_NEAR(box.right, area.left() + c.x + c.side - 1, 1);
        EXPECT_NEAR(box.bottom, area.top() + c.y + c.side - 1, 1);
    }
}

TEST_F(PdfPrinter, AnUntouchedPageComesOutBlank)
{
    printer.BeginDoc();
    printer.EndDoc();
    ASSERT_EQ(pdfpage::PageCount(file), 1);
    const pdfpage::GreyPage page = pdfpage::Render(file, 300, dir.path);
    ASSERT_GT(page.width, 0);
    EXPECT_TRUE(pdfpage::DarkBox(page, 250).empty);
}

TEST_F(PdfPrinter, AJobRunsFromBeginToEndOnly)
{
    EXPECT_EQ(MessageOf([&] { printer.EndDoc(); }), "Printer is not currently printing");
    printer.BeginDoc();
    EXPECT_EQ(MessageOf([&] { printer.BeginDoc(); }), "Printing in progress");
    EXPECT_TRUE(printer.Printing());
    printer.Abort();
    EXPECT_FALSE(printer.Printing());
    EXPECT_EQ(printer.Canvas()->Handle(), nullptr);

    std::filesystem::remove(file);
    printer.BeginDoc();
    printer.EndDoc();
    EXPECT_EQ(pdfpage::PageCount(file), 1);
}

TEST(Printer, WithoutAnyPrinterBeginDocRaisesThePrintersError)
{
    TPrinter printer(nullptr);
    EXPECT_EQ(MessageOf([&] { printer.BeginDoc(); }), "There is no default printer currently selected");
    EXPECT_FALSE(printer.Printing());
    EXPECT_EQ(printer.Canvas()->Handle(), nullptr);
    // Nothing is left half started.
    EXPECT_EQ(MessageOf([&] { printer.BeginDoc(); }), "There is no default printer currently selected");
}

// CUPS gives the reason in the user's language, each with its own closing mark; the message
// box shows it ending in one full stop.
TEST(Printer, ARefusedJobIsShownWithItsReasonAndOneFullStop)
{
    const std::string refused = "The printer refused the job";
    const struct {
        std::string reason, shown;
    } cases[] = {
        {"Destination \"q\" is not accepting jobs.", refused + ": Destination \"q\" is not accepting jobs."},
        {"目标“q”不接受任务。", refused + ": 目标“q”不接受任务."},
        {"宛先 \"q\" はジョブを受け付けていません．", refused + ": 宛先 \"q\" はジョブを受け付けていません."},
        {"打印机忙！", refused + ": 打印机忙."},
        {"Printer busy!", refused + ": Printer busy."},
        {"client-error-not-possible", refused + ": client-error-not-possible."},
        {"Unknown...\n", refused + ": Unknown."},
        // The display adds no stop after these.
        {"Bad request (400)", refused + ": Bad request (400)."},
        {"Refused by \"q\"", refused + ": Refused by \"q\"."},
        // Nothing left of the reason.
        {"", refused + "."},
        {"。", refused + "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExceptionDisplayText(RefusedJobMessage(c.reason)), c.shown) << c.reason;
}

TEST(Printer, TheApplicationHasOnePrinterObjectAndOwnsIt)
{
    TPrinter* p = Printer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Printers::Printer(), p);
    EXPECT_EQ(p->Owner(), Application);
}

TEST(PrintDialog, TheScriptedDialogIsHandedThePrinterObject)
{
    ScriptedDialogs dialogs;
    dialogs.AcceptPrint();
    TPrintDialog dialog(nullptr);
    EXPECT_TRUE(dialog.Execute());
    ASSERT_EQ(dialogs.Dialogs().size(), 1u);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Kind, DialogKind::Print);
    EXPECT_EQ(dialogs.Dialogs()[0].Request.Printer, Printer());
}

// The real dialog, accepted with "print to file" as the only printer there is: from then on
// the printer object prints into that file.
TEST(PrintDialog, OkInTheRealDialogMakesTheChosenPrinterCurrent)
{
    TempDir dir;
    const std::string file = dir.path + "/chosen.pdf";
    TPrinter* printer = Printer();
    ASSERT_EQ(MessageOf([&] { printer->BeginDoc(); }), "There is no default printer currently selected");

    QPrinter* seen = nullptr;
    bool accepted = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen = d->printer();
        if (auto* name = d->findChild<QLineEdit*>("filename")) {
            name->setText(QString::fromStdString(file));
            accepted = true;
            d->accept();
        } else {
            d->reject();
        }
    });
    TPrintDialog dialog(nullptr);
    const bool ok = dialog.Execute();
    EXPECT_EQ(seen, printer->QtPrinter());
    ASSERT_TRUE(accepted) << "the dialog's file name field was not found";
    EXPECT_TRUE(ok);

    printer->BeginDoc();
    printer->EndDoc();
    EXPECT_EQ(pdfpage::PageCount(file), 1);
    // Leave the printer object as it was for the tests after this one.
    printer->QtPrinter()->setOutputFileName(QString());
}

} // namespace
