#include "Dialogs.h"

#include "Forms.h"
#include "Printers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

namespace {

QWidget* OwnerWidget(HWND owner)
{
    return reinterpret_cast<QWidget*>(owner);
}

// The printer a QPrinter prints to and the settings that go with it. Qt's print dialog switches
// its printer as soon as another entry of its list is chosen, and a cancel does not switch back.
class PrinterChoice {
public:
    explicit PrinterChoice(const QPrinter& p)
        : format_(p.outputFormat()), name_(p.printerName()), file_(p.outputFileName()), layout_(p.pageLayout()),
          duplex_(p.duplex()), colour_(p.colorMode())
    {
    }
    // The order matters: each format change resets the printer name, and an empty file name
    // switches to the native format.
    void RestoreTo(QPrinter& p) const
    {
        p.setOutputFormat(format_);
        if (format_ == QPrinter::NativeFormat) {
            p.setPrinterName(name_);
            p.setOutputFileName(file_);
        } else if (!file_.isEmpty()) {
            p.setOutputFileName(file_);
        }
        // Another printer brings its own page size and options.
        p.setPageLayout(layout_);
        p.setDuplex(duplex_);
        p.setColorMode(colour_);
    }

private:
    QPrinter::OutputFormat format_;
    QString name_, file_;
    QPageLayout layout_;
    QPrinter::DuplexMode duplex_;
    QPrinter::ColorMode colour_;
};

// The platform's dialogs, shown with Qt and owned by the window.
class QtDialogs : public DialogAnswerer {
public:
    int AnswerMessageBox(const MessageBoxRequest& r) override
    {
        if (Ending())
            return Refusal(r.Flags);
        QMessageBox box(OwnerWidget(r.Owner));
        box.setWindowTitle(QString::fromStdString(r.Caption));
        box.setText(QString::fromStdString(r.Text));
        box.setTextFormat(Qt::PlainText);
        switch (r.Flags & MB_ICONMASK) {
        case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
        }
        switch (r.Flags & MB_TYPEMASK) {
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
        }
        switch (box.exec()) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        default: return IDCANCEL;
        }
    }

    DialogResult AnswerDialog(const DialogRequest& r) override
    {
        DialogResult result;
        if (Ending())
            return result;
        switch (r.Kind) {
        case DialogKind::Color: {
            const QColor initial(GetRValue(r.Color), GetGValue(r.Color), GetBValue(r.Color));
            const QColor chosen = QColorDialog::getColor(initial, OwnerWidget(r.Owner));
            if (chosen.isValid()) {
                result.Accepted = true;
                result.Color = static_cast<TColor>(RGB(chosen.red(), chosen.green(), chosen.blue()));
            }
            break;
        }
        case DialogKind::Save: {
            QFileDialog dialog(OwnerWidget(r.Owner));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
            // Each filter is shown by its description alone, as the filter text gives it.
            dialog.setOption(QFileDialog::HideNameFilterDetails);
            dialog.setNameFilters(QtFilters(r.Filter));
            if (!r.FileName.empty())
                dialog.selectFile(QString::fromStdString(r.FileName));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
                result.Accepted = true;
                result.FileName = dialog.selectedFiles().first().toStdString();
            }
            break;
        }
        case DialogKind::Print: {
            // On OK the dialog writes the chosen printer and its settings into the printer
            // object's own QPrinter, which makes it the current printer.
            QPrinter spare;
            QPrinter* printer = r.Printer ? r.Printer->QtPrinter() : &spare;
            const PrinterChoice before(*printer);
            {
                QPrintDialog dialog(printer, OwnerWidget(r.Owner));
                result.Accepted = dialog.exec() == QDialog::Accepted;
            }
            if (!result.Accepted)
                before.RestoreTo(*printer);
            break;
        }
        }
        return result;
    }

private:
    // Once the application ends (a termination signal closed the window while a handler had a
    // box open), the handler goes on to its end: no box it opens waits for an answer.
    static bool Ending() { return Application && Application->Terminated(); }
    static int Refusal(UINT flags)
    {
        switch (flags & MB_TYPEMASK) {
        case MB_YESNO: return IDNO;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL: return IDCANCEL;
        default: return IDOK;
        }
    }

    // "description|pattern|..." as Qt's "description (pattern)" entries.
    static QStringList QtFilters(const std::string& filter)
    {
        QStringList parts = QString::fromStdString(filter).split('|');
        QStringList out;
        for (int i = 0; i + 1 < parts.size(); i += 2)
            out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        return out;
    }
};

QtDialogs realDialogs;
DialogAnswerer* answerer = &realDialogs;

// On the platform the window was made for, a modal window that opens cancels the pressed
// control's capture: its auto-repeat stops and it counts as released. Here the box would
// swallow the mouse release, so a held arrow would go on stepping, and opening boxes, inside
// each box's own event loop.
void ReleasePressedButtons()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button || !button->isDown())
            continue;
        button->setDown(false); // stops the repeat
        // Ends the press as a release would, so that the still-held mouse moving back onto the
        // button does not press it again. A button that is not down takes no click from it,
        // and the event goes no further than the button.
        const bool ownPropagation = button->testAttribute(Qt::WA_NoMousePropagation);
        button->setAttribute(Qt::WA_NoMousePropagation);
        const QPointF outside(-1, -1);
        QMouseEvent release(QEvent::MouseButtonRelease, outside, button->mapToGlobal(outside), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &release);
        button->setAttribute(Qt::WA_NoMousePropagation, ownPropagation);
    }
}

} // namespace

DialogAnswerer* SetDialogAnswerer(DialogAnswerer* a)
{
    DialogAnswerer* previous = answerer == &realDialogs ? nullptr : answerer;
    answerer = a ? a : &realDialogs;
    return previous;
}

int MessageBoxA(HWND owner, const std::string& text, const std::string& caption, UINT flags)
{
    MessageBoxRequest r;
    r.Owner = owner;
    r.Text = text;
    r.Caption = caption;
    r.Flags = flags;
    ReleasePressedButtons();
    return answerer->AnswerMessageBox(r);
}

DialogResult ExecuteDialog(const DialogRequest& request)
{
    ReleasePressedButtons();
    return answerer->AnswerDialog(request);
}

namespace {

HWND OwnerHandle(const TComponent* dialog)
{
    for (const TComponent* c = dialog; c; c = c->Owner())
        if (auto* form = dynamic_cast<const TForm*>(c))
            return form->Handle();
    return nullptr;
}

} // namespace

bool TPrintDialog::Execute()
{
    DialogRequest r;
    r.Kind = DialogKind::Print;
    r.Owner = OwnerHandle(this);
    r.Printer = Printer();
    return ExecuteDialog(r).Accepted;
}

bool TColorDialog::Execute()
{
    DialogRequest r;
    r.Kind = DialogKind::Color;
    r.Owner = OwnerHandle(this);
    r.Color = FColor;
    DialogResult result = ExecuteDialog(r);
    if (result.Accepted)
        FColor = result.Color;
    return result.Accepted;
}

bool TSaveDialog::Execute()
{
    DialogRequest r;
    r.Kind = DialogKind::Save;
    r.Owner = OwnerHandle(this);
    r.FileName = FFileName;
    r.DefaultExt = FDefaultExt;
    r.Filter = FFilter;
    DialogResult result = ExecuteDialog(r);
    if (result.Accepted)
        FFileName = AddDefaultExtension(result.FileName, FDefaultExt);
    return result.Accepted;
}

std::string AddDefaultExtension(const std::string& fileName, const std::string& ext)
{
    const size_t slash = fileName.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (ext.empty() || fileName.find('.', nameStart) != std::string::npos || nameStart == fileName.size())
        return fileName;
    return fileName + "." + ext;
}
