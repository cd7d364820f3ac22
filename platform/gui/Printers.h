// The printer object: one print job of one page at a time on the current printer, drawn
// through the software GDI and handed to the platform's spooler (CUPS, through Qt's print
// support) when the document ends.
//
//   TPrinter* p = Printer();            // the application's one printer object
//   p->BeginDoc();                      // raises the printer's error when it cannot print
//   DrawSomething(p->Canvas()->Handle()); // printer pixels, origin at the printable area's corner
//   p->EndDoc();                        // sends the page; one job, no title, no dialog
#pragma once

#include "StdCtrls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QPrinter;

class TPrinter : public TComponent {
public:
    explicit TPrinter(TComponent* AOwner);
    ~TPrinter() override;

    // Starts a job of one page on the current printer: the one chosen in the print dialog,
    // else the system's default printer. Raises Exception("There is no default printer
    // currently selected") when there is none, and the printer's error when it refuses.
    void BeginDoc();
    // Sends the page and ends the job. Raises the printer's error when the print system
    // refuses the job; nothing is printed then.
    void EndDoc();
    // Ends the job without sending anything.
    void Abort();
    bool Printing() const { return FPainter != nullptr; }

    // While printing, the page's device context: a white surface of the printable area in
    // the printer's own pixels, origin at the area's top-left corner. Null otherwise.
    TCanvas* Canvas() { return &FCanvas; }
    // The printable area in printer pixels, for the current printer and its settings.
    int PageWidth() const;
    int PageHeight() const;

    // The Qt printer behind this object; the print dialog works on it, so a printer chosen
    // there becomes the current printer.
    QPrinter* QtPrinter() const { return FPrinter.get(); }

private:
    struct Page;
    void SelectTarget();
    void ChooseResolution();

    std::unique_ptr<QPrinter> FPrinter;
    std::unique_ptr<QPainter> FPainter;
    std::unique_ptr<Page> FPage;
    TCanvas FCanvas;
};

namespace Printers {

// The application's printer object, made on first use and owned by the application
// object; null when there is no application object to own it.
TPrinter* Printer();

} // namespace Printers

using Printers::Printer;

// The error for a job the print system refused, with CUPS's reason in the user's language.
// Shown, it ends in one full stop whatever the reason ends in: the reason's own closing mark
// ("。", "！", ".") gives way to it.
std::string RefusedJobMessage(const std::string& reason);
