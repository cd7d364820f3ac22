#include "Printers.h"

#include "Forms.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <string_view>

namespace {

// A page surface stays within this: A4 at 300 dpi takes 26 MB, at 600 dpi 104 MB. Qt's
// high-resolution mode reports 1200 dpi for any CUPS printer, which would put 400 MB
// behind one A4 page.
constexpr int64_t PageBudgetBytes = 64 * 1024 * 1024;
constexpr int LowestResolution = 72;

int64_t RowBytes(int width)
{
    return (static_cast<int64_t>(width) * 3 + 3) & ~int64_t(3);
}

QRect PrintableArea(const QPrinter& printer, int resolution)
{
    return printer.pageLayout().paintRectPixels(resolution);
}

int64_t PageBytes(const QPrinter& printer, int resolution)
{
    const QRect area = PrintableArea(printer, resolution);
    return RowBytes(std::max(area.width(), 0)) * std::max(area.height(), 0);
}

// The highest resolution the printer offers whose page fits the budget, else its lowest.
// A printer that lists none (a PDF file) offers the QPrinter's own, halved down to 72 dpi.
int ResolutionFor(const QPrinter& printer)
{
    QList<int> offered;
    if (printer.outputFormat() == QPrinter::NativeFormat)
        offered = QPrinterInfo(printer).supportedResolutions();
    if (offered.isEmpty())
        for (int r = printer.resolution(); r >= LowestResolution; r /= 2)
            offered.append(r);
    if (offered.isEmpty())
        return printer.resolution();
    std::sort(offered.begin(), offered.end());
    int chosen = offered.front();
    for (int r : offered)
        if (r > chosen && PageBytes(printer, r) <= PageBudgetBytes)
            chosen = r;
    return chosen;
}

bool HasTarget(const QPrinter& printer)
{
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return !printer.outputFileName().isEmpty();
    return !printer.printerName().isEmpty();
}

// Qt hands the page to CUPS as its painter ends and does not look at the answer. CUPS keeps
// the answer for the thread: a job that the print system refused (a queue that rejects jobs,
// one removed meanwhile, a scheduler gone) shows there.
bool SpoolerRefused(const QPrinter& printer, std::string& reason)
{
    if (printer.outputFormat() != QPrinter::NativeFormat || cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE)
        return false;
    reason = cupsLastErrorString();
    return true;
}

// Sentence ends as CUPS's translations write them: the message shown adds a full stop of its
// own, and one after "。" or "!" would read as two.
const std::string_view ClosingMarks[] = {".", "!", "?", "。", "．", "｡", "！", "？"};

std::string WithoutClosingMarks(std::string text)
{
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        for (std::string_view mark : ClosingMarks)
            if (text.size() >= mark.size() && text.compare(text.size() - mark.size(), mark.size(), mark) == 0) {
                text.erase(text.size() - mark.size());
                trimmed = true;
            }
    }
    return text;
}

TPrinter* thePrinter = nullptr;

} // namespace

// The page: white 24-bit pixels of the printable area with a device context over them.
struct TPrinter::Page {
    Page(int w, int h) : width(w), height(h), stride(static_cast<int>(RowBytes(w)))
    {
        bits.assign(static_cast<size_t>(stride) * height, 0xFF);
        dc = CreateSurfaceDC(bits.data(), width, height, stride, 24);
    }
    ~Page() { DeleteDC(dc); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    QImage View() const { return QImage(bits.data(), width, height, stride, QImage::Format_BGR888); }

    int width, height, stride;
    std::vector<uint8_t> bits;
    HDC dc = nullptr;
};

TPrinter::TPrinter(TComponent* AOwner)
    : TComponent(AOwner), FPrinter(new QPrinter(QPrinter::HighResolution))
{
    // Coordinates start at the printable area's corner, as the platform's printer DC does.
    FPrinter->setFullPage(false);
}

TPrinter::~TPrinter()
{
    if (Printing())
        Abort();
    if (thePrinter == this)
        thePrinter = nullptr;
}

void TPrinter::SelectTarget()
{
    if (HasTarget(*FPrinter)) {
        if (FPrinter->outputFormat() == QPrinter::NativeFormat &&
            QPrinterInfo::printerInfo(FPrinter->printerName()).isNull())
            throw Exception("Printer selected is not valid");
        return;
    }
    // No printer chosen yet: the system's default at this moment.
    const QString name = QPrinterInfo::defaultPrinterName();
    if (name.isEmpty())
        throw Exception("There is no default printer currently selected");
    FPrinter->setOutputFormat(QPrinter::NativeFormat);
    FPrinter->setPrinterName(name);
    if (FPrinter->printerName() != name)
        throw Exception("There is no default printer currently selected");
}

void TPrinter::ChooseResolution()
{
    const int resolution = ResolutionFor(*FPrinter);
    if (resolution != FPrinter->resolution())
        FPrinter->setResolution(resolution);
}

void TPrinter::BeginDoc()
{
    if (Printing())
        throw Exception("Printing in progress");
    SelectTarget();
    ChooseResolution();
    const QRect area = PrintableArea(*FPrinter, FPrinter->resolution());
    if (area.width() <= 0 || area.height() <= 0)
        throw Exception("Printer selected is not valid");
    std::unique_ptr<Page> page;
    try {
        page.reset(new Page(area.width(), area.height()));
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory");
    }
    // No title: Qt leaves the job unnamed when the document has no name. Copies and the
    // like stay as the print dialog left them.
    FPrinter->setDocName(QString());
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(FPrinter.get()))
        throw Exception("The printer refused the job");
    FPage = std::move(page);
    FPainter = std::move(painter);
    FCanvas.SetHandle(FPage->dc);
}

void TPrinter::EndDoc()
{
    if (!Printing())
        throw Exception("Printer is not currently printing");
    FCanvas.SetHandle(nullptr);
    // One image pixel to one printer pixel, at the printable area's corner.
    FPainter->drawImage(QPoint(0, 0), FPage->View());
    const bool sent = FPainter->end();
    FPainter.reset();
    FPage.reset();
    if (!sent)
        throw Exception("The printer refused the job");
    std::string reason;
    if (SpoolerRefused(*FPrinter, reason))
        throw Exception(RefusedJobMessage(reason));
}

void TPrinter::Abort()
{
    if (!Printing())
        return;
    FCanvas.SetHandle(nullptr);
    FPrinter->abort();
    FPainter->end();
    FPainter.reset();
    FPage.reset();
}

int TPrinter::PageWidth() const
{
    if (FPage)
        return FPage->width;
    return PrintableArea(*FPrinter, ResolutionFor(*FPrinter)).width();
}

int TPrinter::PageHeight() const
{
    if (FPage)
        return FPage->height;
    return PrintableArea(*FPrinter, ResolutionFor(*FPrinter)).height();
}

namespace Printers {

TPrinter* Printer()
{
    if (!thePrinter && Application)
        thePrinter = new TPrinter(Application);
    return thePrinter;
}

} // namespace Printers

std::string RefusedJobMessage(const std::string& reason)
{
    const std::string text = WithoutClosingMarks(reason);
    if (text.empty())
        return "The printer refused the job";
    // The stop is written here: the display adds none after a reason ending in ")" or a quote.
    return "The printer refused the job: " + text + ".";
}
