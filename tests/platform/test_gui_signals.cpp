// A termination signal while the message loop runs: the application ends as its main window's
// close button would end it, also while a box or a dialog waits for an answer. Real signals,
// raised in this process, and real Qt boxes.
#include "Dialogs.h"
#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The main window for one test; the signal's disposition as the test wants it while the test
// lives, and as it was afterwards.
class SignalTest : public ::testing::Test {
protected:
    void SetUp() override { Application->CreateForm(form); }
    void TearDown() override
    {
        delete form;
        for (const auto& [signal, action] : saved)
            sigaction(signal, &action, nullptr);
    }
    void Dispose(int signal, void (*handler)(int))
    {
        struct sigaction action = {}, previous;
        action.sa_handler = handler;
        sigaction(signal, &action, &previous);
        saved.emplace_back(signal, previous);
    }
    // Runs the message loop with body posted to it; a box or dialog still waiting after a few
    // seconds is accepted (Yes, OK), and so is every one after it, so that a loop that does not
    // end fails the test instead of hanging it.
    template <class Body>
    void Run(Body body)
    {
        QTimer::singleShot(0, body);
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [this] { waitedFor = AnswerWhatStillWaits(form) || waitedFor; });
        watchdog.start(2000);
        Application->Run();
    }

    TForm* form = nullptr;
    std::vector<std::pair<int, struct sigaction>> saved;
    bool waitedFor = false;  // the watchdog had to act
};

struct SignalCase {
    const char* name;
    int signal;
    bool ignoredAtStart;  // as nohup leaves SIGHUP
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Ending : public SignalTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Ending, ASignalClosesTheMainWindowAndEndsTheLoopOneIgnoredAtStartIsIgnored)
{
    const SignalCase& c = GetParam();
    Dispose(c.signal, c.ignoredAtStart ? SIG_IGN : SIG_DFL);
    Run([&] { std::raise(c.signal); });
    EXPECT_EQ(waitedFor, c.ignoredAtStart);
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(Application->Terminated());
    struct sigaction after;
    ASSERT_EQ(sigaction(c.signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, c.ignoredAtStart ? SIG_IGN : SIG_DFL) << "put back as it was";
}

const SignalCase SignalCases[] = {
    {"Term", SIGTERM, false}, {"Int", SIGINT, false}, {"Hup", SIGHUP, false}, {"HupIgnoredAtStart", SIGHUP, true}};

INSTANTIATE_TEST_SUITE_P(Signals, Ending, ::testing::ValuesIn(SignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The box open when the signal comes is answered with its refusal; the handler that opened it
// goes on to its end, and the boxes and dialogs it opens after it are refused at once.
TEST_F(SignalTest, TheOpenBoxAndThoseThatFollowAreRefused)
{
    Dispose(SIGTERM, SIG_DFL);
    int first = 0, second = 0, third = 0;
    bool colour = true;
    bool opened = false;
    Run([&] {
        QTimer::singleShot(0, [&] {
            opened = QApplication::activeModalWidget() != nullptr;
            std::raise(SIGTERM);
        });
        first = MessageBoxA(form->Handle(), "您真的要恢复默认设置吗？", "提示", MB_YESNO);
        second = MessageBoxA(form->Handle(), "您真的要恢复默认设置吗？", "提示", MB_YESNO);
        third = MessageBoxA(form->Handle(), "保存失败！", "提示", MB_OK | MB_ICONWARNING);
        TColorDialog dialog(nullptr);
        colour = dialog.Execute();
    });
    EXPECT_TRUE(opened);
    EXPECT_FALSE(waitedFor);
    EXPECT_NE(first, IDYES);
    EXPECT_EQ(second, IDNO);
    EXPECT_EQ(third, IDOK);
    EXPECT_FALSE(colour);
    EXPECT_FALSE(form->Visible());
}

} // namespace
