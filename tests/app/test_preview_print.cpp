// The preview in the real window and printing through the real CUPS server: the symbol
// centred or fitted in the image box, and on paper at the position and size of the print
// fields. Printing needs the test printer of scripts/setup-printer (a cups-pdf queue as the
// default printer); its PDFs are rendered back with pdftoppm.
#include "AppWindow.h"
#include "LocaleScope.h"
#include "PdfPage.h"
#include "QrScan.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int BoxWidth = 497;
constexpr int BoxHeight = 385;

struct Window : ShownAppWindow {
    void TearDown() override
    {
        AppWindow::TearDown();
        EXPECT_TRUE(dialogs.Boxes().empty()) << dialogs.Boxes()[0].Text;
    }
    // Generates through the window; the symbol as zint wrote it.
    qrscan::GreyImage ShowSymbol(const std::string& text, const std::string& scale = "1.0",
                                 const std::string& whitespace = "0")
    {
        form->EditScale->SetText(scale);
        form->EditWhitespaceWidth->SetText(whitespace);
        form->Memo1->SetText(text);
        Application->ProcessMessages();
        EXPECT_NE(FormMainInspector::BarcodeImage(form), nullptr);
        return qrscan::ReadPngGrey(dir.path + "/out.png");
    }
    // What the image box shows in the window.
    QImage Preview()
    {
        Application->ProcessMessages();
        return form->Image1->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// Grey value of a shown pixel; -1 when it is not grey.
int GreyOf(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) ? qRed(p) : -1;
}

int SymbolAt(const qrscan::GreyImage& s, int x, int y)
{
    return s.pixels[static_cast<size_t>(y) * s.width + x];
}

// The symbol pixel and its eight neighbours are alike: any nearest-pixel rule picks it.
bool Uniform(const qrscan::GreyImage& s, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(x + dx, 0, s.width - 1), ny = std::clamp(y + dy, 0, s.height - 1);
            if (SymbolAt(s, nx, ny) != SymbolAt(s, x, y))
                return false;
        }
    return true;
}

qrscan::GreyImage GreyOfRect(const QImage& image, int left, int top, int width, int height)
{
    qrscan::GreyImage g;
    g.width = width;
    g.height = height;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            g.pixels.push_back(static_cast<unsigned char>(qGray(image.pixel(x, y))));
    return g;
}

TEST_F(Window, WithoutASymbolThePreviewIsPlainWhite)
{
    auto allWhite = [](const QImage& shown) {
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != qRgb(255, 255, 255))
                    return false;
        return true;
    };
    QImage shown = Preview();
    ASSERT_EQ(shown.size(), QSize(BoxWidth, BoxHeight));
    EXPECT_TRUE(allWhite(shown));

    form->AutoSize->SetChecked(true);
    EXPECT_TRUE(allWhite(Preview()));

    // A symbol, then a text that gives none: the old picture is painted over.
    ShowSymbol("gone soon");
    ASSERT_FALSE(allWhite(Preview()));
    form->Memo1->SetText("");
    ASSERT_EQ(FormMainInspector::BarcodeImage(form), nullptr);
    EXPECT_TRUE(allWhite(Preview()));
}

// Every pixel of the box: the symbol's own, centred, white around it; a symbol larger than
// the box shows only its middle.
TEST_F(Window, ThePreviewShowsTheSymbolCentredAtItsNaturalSize)
{
    struct Case {
        const char* text;
        const char* scale;
        const char* whitespace;
    } cases[] = {
        {"natural size", "1.0", "0"},
        {"wider with a quiet zone", "2", "6"},
        {"larger than the box on both sides, so only its middle shows", "10", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const qrscan::GreyImage symbol = ShowSymbol(c.text, c.scale, c.whitespace);
        ASSERT_GT(symbol.width, 0);
        const QImage shown = Preview();
        ASSERT_EQ(shown.size(), QSize(BoxWidth, BoxHeight));
        const int left = (BoxWidth - symbol.width) / 2;
        const int top = (BoxHeight - symbol.height) / 2;
        if (c.scale == std::string("10")) {
            ASSERT_LT(left, 0);
            ASSERT_LT(top, 0);
        }
        int wrong = 0;
        for (int y = 0; y < BoxHeight; ++y)
            for (int x = 0; x < BoxWidth; ++x) {
                const int sx = x - left, sy = y - top;
                const bool inside = sx >= 0 && sy >= 0 && sx < symbol.width && sy < symbol.height;
                const int expected = inside ? SymbolAt(symbol, sx, sy) : 255;
                if (GreyOf(shown, x, y) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows " << GreyOf(shown, x, y)
                                  << ", expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// With the fit option: a 365 x 365 square at (66, 10), whatever the symbol's size or shape.
TEST_F(Window, TheFitOptionStretchesTheSymbolIntoTheSquare)
{
    constexpr int Side = 365, Left = 66, Top = 10;
    struct Case {
        const char* text;
        const char* scale;
        const char* whitespace;
    } cases[] = {
        {"fitted", "1.0", "0"},
        {"not square: the quiet zone adds columns", "1.0", "4"},
        {"shrunk", "10", "0"},
    };
    form->AutoSize->SetChecked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const qrscan::GreyImage symbol = ShowSymbol(c.text, c.scale, c.whitespace);
        ASSERT_GT(symbol.width, 0);
        const QImage shown = Preview();
        int wrong = 0;
        for (int y = 0; y < BoxHeight; ++y)
            for (int x = 0; x < BoxWidth; ++x) {
                const bool inside = x >= Left && x < Left + Side && y >= Top && y < Top + Side;
                int expected = 255;
                if (inside) {
                    const int sx = (x - Left) * symbol.width / Side, sy = (y - Top) * symbol.height / Side;
                    if (!Uniform(symbol, sx, sy))
                        continue; // a module edge: either neighbour may show
                    expected = SymbolAt(symbol, sx, sy);
                }
                if (GreyOf(shown, x, y) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows " << GreyOf(shown, x, y)
                                  << ", expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
        // The square is filled from edge to edge: the finder patterns touch its top, bottom
        // and (without a quiet zone) its sides.
        const pdfpage::Box box = pdfpage::DarkBox(pdfpage::GreyPage{
            BoxWidth, BoxHeight, GreyOfRect(shown, 0, 0, BoxWidth, BoxHeight).pixels});
        EXPECT_EQ(box.top, Top);
        EXPECT_EQ(box.bottom, Top + Side - 1);
        if (c.whitespace == std::string("0")) {
            EXPECT_EQ(box.left, Left);
            EXPECT_EQ(box.right, Left + Side - 1);
        } else {
            EXPECT_GT(box.left, Left + 10);
            EXPECT_LT(box.right, Left + Side - 11);
        }
        EXPECT_EQ(qrscan::DecodeQrImage(GreyOfRect(shown, Left, Top, Side, Side)),
                  std::vector<std::string>{c.text});
    }
}

TEST_F(Window, TurningTheFitOptionRepaintsAtOnceWithoutANewSymbolFile)
{
    ShowSymbol("toggle");
    const QImage natural = Preview();
    ASSERT_TRUE(fs::remove(dir.path + "/out.png"));

    form->AutoSize->SetChecked(true);
    const QImage fitted = Preview();
    EXPECT_NE(fitted, natural);
    EXPECT_EQ(GreyOf(fitted, 66, 10), 0); // the finder pattern's corner
    EXPECT_EQ(GreyOf(fitted, 65, 10), 255);
    EXPECT_FALSE(fs::exists(dir.path + "/out.png"));

    form->AutoSize->SetChecked(false);
    EXPECT_EQ(Preview(), natural);
    EXPECT_FALSE(fs::exists(dir.path + "/out.png"));
}

// ---- Printing through CUPS ----

// One printing test at a time on this machine, so that each finds its own PDF.
class PrintLock {
public:
    PrintLock() : fd(open("/tmp/qrgen-print-test.lock", O_RDWR | O_CREAT, 0666))
    {
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    ~PrintLock()
    {
        if (fd >= 0)
            close(fd);
    }
    PrintLock(const PrintLock&) = delete;
    PrintLock& operator=(const PrintLock&) = delete;

private:
    int fd;
};

std::string PdfOutDir()
{
    std::string out = pdfpage::CommandOutput(std::string(TEST_SOURCE_DIR) + "/../scripts/setup-printer --outdir");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::set<std::string> PdfsIn(const std::string& dir)
{
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".pdf")
            files.insert(e.path().string());
    return files;
}

// The PDF that appears in dir and is not among before, once it is whole; "" after a minute.
std::string WaitForNewPdf(const std::string& dir, const std::set<std::string>& before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& f : PdfsIn(dir))
            if (!before.count(f) && pdfpage::PageCount(f) > 0)
                return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "";
}

struct Printing : Window {
    std::string outDir;
    std::unique_ptr<PrintLock> lock;

    void SetUp() override
    {
        Window::SetUp();
        outDir = PdfOutDir();
        ASSERT_FALSE(outDir.empty()) << "scripts/setup-printer --outdir gave nothing";
        ASSERT_FALSE(QPrinterInfo::defaultPrinterName().isEmpty())
            << "no default printer: run scripts/setup-printer";
        lock = std::make_unique<PrintLock>();
    }
    // Clicks print in the window; the page as CUPS printed it, rendered in printer pixels.
    pdfpage::GreyPage PrintAndRender()
    {
        const std::set<std::string> before = PdfsIn(outDir);
        EXPECT_TRUE(UserInput::Click(form->ButtonPrint));
        Application->ProcessMessages();
        const std::string pdf = WaitForNewPdf(outDir, before);
        if (pdf.empty()) {
            ADD_FAILURE() << "no PDF appeared in " << outDir;
            return {};
        }
        EXPECT_EQ(pdfpage::PageCount(pdf), 1);
        const pdfpage::GreyPage page = pdfpage::Render(pdf, Printer()->QtPrinter()->resolution(), dir.path);
        fs::remove(pdf);
        return page;
    }
};

// Printer pixels from the printable area's corner: the symbol stretched to side x side at
// (EditX, EditY).
TEST_F(Printing, TheSymbolIsPrintedAtThePositionAndSizeOfThePrintFields)
{
    struct Case {
        const char* text;
        const char* whitespace;
        int x, y, side;
    } cases[] = {
        {"corner", "0", 0, 0, 100},
        {"placed and large", "0", 250, 400, 600},
        {"not square: stretched to a square", "3", 120, 80, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const qrscan::GreyImage symbol = ShowSymbol(c.text, "1.0", c.whitespace);
        ASSERT_GT(symbol.width, 0);
        form->EditX->SetText(std::to_string(c.x));
        form->EditY->SetText(std::to_string(c.y));
        form->EditSideLen->SetText(std::to_string(c.side));

        const pdfpage::GreyPage page = PrintAndRender();
        ASSERT_GT(page.width, 0);
        QPrinter* q = Printer()->QtPrinter();
        const QRect area = q->pageLayout().paintRectPixels(q->resolution());
        // The symbol's dark part, mapped onto the printed square.
        const pdfpage::Box dark = pdfpage::DarkBox(pdfpage::GreyPage{symbol.width, symbol.height, symbol.pixels});
        const int left = area.left() + c.x + c.side * dark.left / symbol.width;
        const int right = area.left() + c.x + c.side * (dark.right + 1) / symbol.width - 1;
        const int top = area.top() + c.y;
        const pdfpage::Box box = pdfpage::DarkBox(page);
        ASSERT_FALSE(box.empty);
        EXPECT_NEAR(box.left, left, 2);
        EXPECT_NEAR(box.right, right, 2);
        EXPECT_NEAR(box.top, top, 2);
        EXPECT_NEAR(box.bottom, top + c.side - 1, 2);
        if (c.side >= 300) {
            const qrscan::GreyImage printed{c.side, c.side, [&] {
                                                std::vector<unsigned char> px;
                                                for (int y = 0; y < c.side; ++y)
                                                    for (int x = 0; x < c.side; ++x)
                                                        px.push_back(page.At(area.left() + c.x + x, top + y));
                                                return px;
                                            }()};
            EXPECT_EQ(qrscan::DecodeQrImage(printed), std::vector<std::string>{c.text});
        }
    }
}

TEST_F(Printing, SideLengthZeroPrintsAnEmptyPage)
{
    ShowSymbol("nothing to see");
    form->EditSideLen->SetText("0");
    const pdfpage::GreyPage page = PrintAndRender();
    ASSERT_GT(page.width, 0);
    EXPECT_TRUE(pdfpage::DarkBox(page, 250).empty);
}

// A print queue of this test's own that refuses every job (cupsreject), removed again with
// the object. The shared test printer is left alone: other tests print there meanwhile.
class RefusingQueue {
public:
    RefusingQueue() : name_("QrTestRefusing" + std::to_string(getpid()))
    {
        // The PPD of scripts/setup-printer's queue; a refused job never reaches its backend.
        const std::string make = "lpadmin -p " + name_
            + " -v cups-pdf:/ -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd -E >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = "cannot make a print queue here (lpadmin needs root and a running CUPS scheduler)";
            return;
        }
        made_ = true;
        if (std::system(("cupsreject " + name_ + " >/dev/null 2>&1").c_str()) != 0)
            why_ = "cupsreject failed";
    }
    ~RefusingQueue()
    {
        if (made_)
            std::system(("lpadmin -x " + name_ + " >/dev/null 2>&1").c_str());
    }
    RefusingQueue(const RefusingQueue&) = delete;
    RefusingQueue& operator=(const RefusingQueue&) = delete;

    const std::string& Name() const { return name_; }
    // Why the queue cannot be had; "" when it is there, refusing.
    const std::string& Why() const { return why_; }

private:
    std::string name_;
    std::string why_;
    bool made_ = false;
};

// The printer object's printer is the chosen queue while this lives, as after choosing it
// in the print dialog; afterwards the default printer again.
class ChosenPrinter {
public:
    explicit ChosenPrinter(const std::string& name)
    {
        Printer()->QtPrinter()->setPrinterName(QString::fromStdString(name));
    }
    ~ChosenPrinter() { Printer()->QtPrinter()->setPrinterName(QString()); }
    ChosenPrinter(const ChosenPrinter&) = delete;
    ChosenPrinter& operator=(const ChosenPrinter&) = delete;
};

// As with a missing printer, the printer object's error is shown by the library. CUPS gives
// the reason in the user's language, with that language's closing mark; the text shown ends
// in one full stop all the same.
TEST_F(Window, AJobThePrintSystemRefusesIsShownAsThePrintersError)
{
    const RefusingQueue queue;
    if (!queue.Why().empty())
        GTEST_SKIP() << queue.Why();
    const struct {
        const char* locale;
        std::string reasonEnd;  // as shown: CUPS's own stop gives way to the display's
    } cases[] = {
        {"C", "\"" + queue.Name() + "\" is not accepting jobs."},
        {"zh_CN.UTF-8", "“" + queue.Name() + "”不接受任务."},
    };
    ShowSymbol("refused");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const LocaleScope messages(LC_MESSAGES, c.locale);
        ASSERT_TRUE(messages.ok()) << "the locale is needed (scripts/setup makes it)";
        {
            const ChosenPrinter chosen(queue.Name());
            ASSERT_EQ(Printer()->QtPrinter()->printerName().toStdString(), queue.Name());
            ASSERT_TRUE(UserInput::Click(form->ButtonPrint));
            Application->ProcessMessages();
        }
        ASSERT_EQ(dialogs.Boxes().size(), 1u);
        const ScriptedDialogs::Box& box = dialogs.Boxes()[0];
        EXPECT_EQ(box.Text.rfind("The printer refused the job: ", 0), 0u) << box.Text;
        ASSERT_GE(box.Text.size(), c.reasonEnd.size()) << box.Text;
        EXPECT_EQ(box.Text.substr(box.Text.size() - c.reasonEnd.size()), c.reasonEnd) << box.Text;
        EXPECT_EQ(box.Caption, Application->Title());
        EXPECT_EQ(box.Flags, UINT(MB_OK | MB_ICONSTOP));
        EXPECT_FALSE(Printer()->Printing());
        // Nothing was queued, pending or done.
        EXPECT_EQ(pdfpage::CommandOutput("lpstat -W all -o " + queue.Name()), "");
        dialogs.ClearRecords();
    }
}

} // namespace
