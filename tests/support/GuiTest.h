// The application object for GUI tests (offscreen Qt), created once per test program and
// destroyed before it exits; TempDir for a fresh temporary directory; event handling for tests
// of what happens while the user holds a button.
#pragma once

#include "Forms.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <string>

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = new TApplication(argc, argv);
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }

private:
    int argc = 1;
    char arg0[16] = "gui_test";
    char* argv[2] = {arg0, nullptr};
    TApplication* app = nullptr;
};

// Include once per test program.
inline ::testing::Environment* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Handles events until done() holds, for at most a few seconds; then whether it holds.
inline bool HandleEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// For a watchdog of a test whose message loop should have ended: answers the box or dialog
// that still waits (Yes, OK), or else closes the window; false when nothing was left to do.
inline bool AnswerWhatStillWaits(TForm* form)
{
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box && box->button(QMessageBox::Yes))
        box->button(QMessageBox::Yes)->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->accept();
    else if (form->Visible())
        form->Close();
    else
        return false;
    return true;
}

// Handles events long enough for a held button to repeat several times.
inline void HandleEventsForSomeRepeats()
{
    const int span = QToolButton().autoRepeatInterval() * 6;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < span)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}
