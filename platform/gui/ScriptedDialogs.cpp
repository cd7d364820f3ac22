/*
 * Answers message boxes and dialogs from queued scripts instead of showing them, and records each
 * request with the answer given. The constructor installs the object as the dialog answerer and
 * the destructor restores the one it replaced, so nested instances must end in reverse order of
 * creation. Each kind of request takes answers from its own queue, in the order they were queued.
 * When a queue is empty, a default answer is given and counted in FUnanswered.
 */
#include "ScriptedDialogs.h"

ScriptedDialogs::ScriptedDialogs()
{
    FPrevious = SetDialogAnswerer(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    SetDialogAnswerer(FPrevious);
}

ScriptedDialogs& ScriptedDialogs::Answer(int id)
{
    FBoxAnswers.push_back(id);
    return *this;
}

ScriptedDialogs& ScriptedDialogs::AcceptColor(TColor color)
{
    DialogResult r;
    r.Accepted = true;
    r.Color = color;
    FColorAnswers.push_back(r);
    return *this;
}

ScriptedDialogs& ScriptedDialogs::CancelColor()
{
    FColorAnswers.push_back(DialogResult());
    return *this;
}

ScriptedDialogs& ScriptedDialogs::AcceptSave(const std::string& fileName)
{
    DialogResult r;
    r.Accepted = true;
    r.FileName = fileName;
    FSaveAnswers.push_back(r);
    return *this;
}

ScriptedDialogs& ScriptedDialogs::CancelSave()
{
    FSaveAnswers.push_back(DialogResult());
    return *this;
}

ScriptedDialogs& ScriptedDialogs::AcceptPrint()
{
    DialogResult r;
    r.Accepted = true;
    FPrintAnswers.push_back(r);
    return *this;
}

ScriptedDialogs& ScriptedDialogs::CancelPrint()
{
    FPrintAnswers.push_back(DialogResult());
    return *this;
}

std::vector<std::string> ScriptedDialogs::Texts() const
{
    std::vector<std::string> texts;
    for (const Box& b : FBoxes)
        texts.push_back(b.Text);
    return texts;
}

// Queued answers are kept; only the records and the unanswered count are reset.
void ScriptedDialogs::ClearRecords()
{
    FBoxes.clear();
    FDialogs.clear();
    FUnanswered = 0;
}

// A nonzero count after a run means fewer boxes or dialogs were shown than were scripted.
int ScriptedDialogs::Pending() const
{
    return static_cast<int>(FBoxAnswers.size() + FColorAnswers.size() + FSaveAnswers.size() +
                            FPrintAnswers.size());
}

int ScriptedDialogs::AnswerMessageBox(const MessageBoxRequest& request)
{
    int result;
    if (!FBoxAnswers.empty()) {
        result = FBoxAnswers.front();
        FBoxAnswers.pop_front();
    } else {
        // MB_OK gets IDOK without counting as unanswered. MB_YESNO gets IDNO, and any other type
        // gets IDCANCEL; for example, MB_YESNOCANCEL gets IDCANCEL. Both of these count.
        switch (request.Flags & MB_TYPEMASK) {
        case MB_OK: result = IDOK; break;
        case MB_YESNO: result = IDNO; ++FUnanswered; break;
        default: result = IDCANCEL; ++FUnanswered; break;
        }
    }
    FBoxes.push_back(Box{request.Owner, request.Text, request.Caption, request.Flags, result});
    // The box is recorded before WhileOpen runs, so the callback sees it as the last record.
    if (WhileOpen)
        WhileOpen(FBoxes.back());
    return result;
}

DialogResult ScriptedDialogs::AnswerDialog(const DialogRequest& request)
{
    // Any kind other than Color or Save takes from the print queue.
    std::deque<DialogResult>& queue = request.Kind == DialogKind::Color  ? FColorAnswers
                                      : request.Kind == DialogKind::Save ? FSaveAnswers
                                                                         : FPrintAnswers;
    DialogResult result;
    if (!queue.empty()) {
        result = queue.front();
        queue.pop_front();
    } else {
        // The default-constructed result is the same one that the Cancel methods queue.
        ++FUnanswered;
    }
    FDialogs.push_back(Dialog{request, result});
    return result;
}
