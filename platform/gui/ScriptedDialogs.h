// The test side of the dialog seam. While a ScriptedDialogs object lives, every message box
// and dialog is recorded and answered from its queues instead of being shown:
//
//   ScriptedDialogs dialogs;                 // installs itself, uninstalls when it goes
//   dialogs.Answer(IDYES).AcceptSave(dir + "/a.png").CancelColor();
//   ... drive the window ...
//   EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"保存成功！"});
//   EXPECT_EQ(dialogs.Boxes()[0].Icon(), MB_ICONWARNING);
//
// Answers are queued per kind (message boxes, colour, save, print) and used in the order
// the boxes or dialogs of that kind appear. With nothing queued, a box with only OK returns
// IDOK; a box with a choice returns its refusal (IDNO, or IDCANCEL when it has Cancel) and a
// dialog is cancelled, and both count in Unanswered().
#pragma once

#include "Dialogs.h"

#include <deque>
#include <functional>
#include <vector>

class ScriptedDialogs : public DialogAnswerer {
public:
    struct Box {
        HWND Owner;
        std::string Text;
        std::string Caption;
        UINT Flags;
        int Result;
        UINT Buttons() const { return Flags & MB_TYPEMASK; } // MB_OK, MB_YESNO ...
        UINT Icon() const { return Flags & MB_ICONMASK; }    // 0, MB_ICONWARNING ...
    };
    struct Dialog {
        DialogRequest Request;
        DialogResult Result;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Queue answers.
    ScriptedDialogs& Answer(int id); // the next message box returns id (IDYES, IDNO, IDOK ...)
    ScriptedDialogs& AcceptColor(TColor color);
    ScriptedDialogs& CancelColor();
    ScriptedDialogs& AcceptSave(const std::string& fileName); // as typed: the default extension is added by the dialog
    ScriptedDialogs& CancelSave();
    ScriptedDialogs& AcceptPrint();
    ScriptedDialogs& CancelPrint();

    // What was shown, in order.
    const std::vector<Box>& Boxes() const { return FBoxes; }
    const std::vector<Dialog>& Dialogs() const { return FDialogs; }
    std::vector<std::string> Texts() const; // the boxes' texts
    void ClearRecords();

    // Boxes with a choice and dialogs that found no queued answer.
    int Unanswered() const { return FUnanswered; }
    // Queued answers not used yet.
    int Pending() const;

    // Runs while each box is open (after it is recorded, before it returns), for tests that
    // act while a modal box is up.
    std::function<void(const Box&)> WhileOpen;

    int AnswerMessageBox(const MessageBoxRequest& request) override;
    DialogResult AnswerDialog(const DialogRequest& request) override;

private:
    std::deque<int> FBoxAnswers;
    std::deque<DialogResult> FColorAnswers, FSaveAnswers, FPrintAnswers;
    std::vector<Box> FBoxes;
    std::vector<Dialog> FDialogs;
    int FUnanswered = 0;
    DialogAnswerer* FPrevious = nullptr;
};
