// The real side of the dialog seam: the Qt dialogs it shows, answered by a timer that acts
// as the user while each one is open.
#include "Dialogs.h"
#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace {

// Runs act on the modal dialog that the next call opens.
template <class Dialog>
void WhenOpen(std::function<void(Dialog*)> act)
{
    // The zero-delay timer runs only once the next call's modal dialog is spinning its own event
    // loop, so WhenOpen must come before that call; a failed ASSERT_NE leaves just this lambda.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

// Holds what the box showed, read while it is open, because the box is gone once MessageBoxA
// returns.
struct Shown {
    QString text, title;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent;
};

TEST(RealDialogs, MessageBoxesShowTextTitleIconAndButtonsOwnedByTheWindow)
{
    TForm form(nullptr);
    form.SetClientSize(200, 100);
    form.Show();
    // Each row maps MessageBoxA flags to the icon and buttons expected, the button pressed and the
    // result returned; e.g. MB_YESNO | MB_ICONQUESTION with No pressed gives IDNO.
    struct Case {
        UINT flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        int result;
    } cases[] = {
        {MB_OK | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONSTOP, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_YESNO, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, IDNO},
        {MB_OKCANCEL, QMessageBox::NoIcon, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, IDCANCEL},
    };
    for (const Case& c : cases) {
        // Reset each round, so a box that never opened leaves empty values instead of the previous
        // row's.
        Shown shown{};
        WhenOpen<QMessageBox>([&](QMessageBox* box) {
            shown = {box->text(), box->windowTitle(), box->icon(), box->standardButtons(), box->parentWidget()};
            box->button(c.press)->click();
        });
        // The lambda set up above runs inside this call; streaming c.flags names the failing row.
        EXPECT_EQ(MessageBoxA(form.Handle(), "保存成功！", "提示", c.flags), c.result) << c.flags;
        EXPECT_EQ(shown.text.toStdString(), "保存成功！");
        EXPECT_EQ(shown.title.toStdString(), "提示");
        EXPECT_EQ(shown.icon, c.icon) << c.flags;
        EXPECT_EQ(shown.buttons, c.buttons) << c.flags;
        // The box's parent must be the form's widget, so the box belongs to that window.
        EXPECT_EQ(shown.parent, form.Widget());
    }
}

TEST(RealDialogs, TheColourDialogOpensWithTheLastColourAndGivesTheChosenOne)
{
    TColorDialog dialog(nullptr);
    QColor opened;
    WhenOpen<QColorDialog>([&](QColorDialog* d) {
        opened = d->currentColor();
        d->setCurrentColor(QColor(255, 0, 0));
        d->accept();
    });
    ASSERT_TRUE(dialog.Execute());
    // No colour was chosen before, so the first opening starts at black.
    EXPECT_EQ(opened, QColor(0, 0, 0));
    // Red 255 lands in the lowest byte: 0x0000FF.
    EXPECT_EQ(dialog.Color(), 0x0000FF);  // red in the lowest byte
    // The second opening starts at the red chosen before; rejecting it makes Execute false and
    // leaves Color as it was.
    WhenOpen<QColorDialog>([&](QColorDialog* d) {
        opened = d->currentColor();
        d->reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(opened, QColor(255, 0, 0));
    EXPECT_EQ(dialog.Color(), 0x0000FF);
}

TEST(RealDialogs, TheSaveDialogNeverAsksBeforeReplacingAndAddsTheDefaultExtension)
{
    TempDir dir;
    TSaveDialog dialog(nullptr);
    dialog.SetDefaultExt("png");
    dialog.SetFilter("*.png|*.png");
    QStringList filters;
    QString shownFilter;
    bool confirms = true;
    WhenOpen<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        // If no combo has this name, shownFilter stays empty and the check on it fails.
        if (auto* types = d->findChild<QComboBox*>("fileTypeCombo"))
            shownFilter = types->currentText();
        confirms = !d->testOption(QFileDialog::DontConfirmOverwrite);
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        d->setDirectory(QString::fromStdString(dir.path));
        // Given without extension, the name gets ".png" from SetDefaultExt, as the last check
        // expects.
        d->selectFile("symbol");
        static_cast<QDialog*>(d)->accept();  // as the Save button
    });
    ASSERT_TRUE(dialog.Execute());
    // The "*.png|*.png" description and pattern pair reaches Qt as "description (pattern)".
    EXPECT_EQ(filters, QStringList{"*.png (*.png)"});
    EXPECT_EQ(shownFilter.toStdString(), "*.png");
    EXPECT_FALSE(confirms);
    EXPECT_EQ(dialog.FileName(), dir.path + "/symbol.png");
}

} // namespace
