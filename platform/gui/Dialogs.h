// Message boxes and the modal dialogs, all through one seam: the program shows Qt dialogs
// owned by its window; tests install an answerer (ScriptedDialogs) that records each box and
// dialog and answers from a script, so nothing blocks.
#pragma once

#include "Controls.h"
#include "Printers.h"

#include <string>

// The platform's message box: flags MB_OK, MB_YESNO ... | MB_ICON...; result IDOK, IDYES ...
// A box or dialog that opens ends the press of every pressed button (its auto-repeat stops and
// its release clicks nothing), scripted ones too.
int MessageBoxA(HWND owner, const std::string& text, const std::string& caption, UINT flags);

struct MessageBoxRequest {
    HWND Owner = nullptr;
    std::string Text;
    std::string Caption;
    UINT Flags = MB_OK;
};

enum class DialogKind { Color, Save, Print };

struct DialogRequest {
    DialogKind Kind = DialogKind::Color;
    HWND Owner = nullptr;
    TColor Color = clBlack;  // colour dialog: the colour it opens with
    std::string FileName;    // save dialog: the name it opens with
    std::string DefaultExt;
    std::string Filter;      // "description|pattern|description|pattern..."
    TPrinter* Printer = nullptr; // print dialog: the printer object whose printer and settings it changes on OK
};

struct DialogResult {
    bool Accepted = false;
    TColor Color = clBlack;  // colour dialog: the chosen colour
    std::string FileName;    // save dialog: the name as the user typed or chose it
};

class DialogAnswerer {
public:
    virtual ~DialogAnswerer() = default;
    virtual int AnswerMessageBox(const MessageBoxRequest& request) = 0;
    virtual DialogResult AnswerDialog(const DialogRequest& request) = 0;
};

// Installs the answerer for every later box and dialog; null restores the Qt dialogs.
// Returns the one installed before.
DialogAnswerer* SetDialogAnswerer(DialogAnswerer* answerer);
DialogResult ExecuteDialog(const DialogRequest& request);

class TPrintDialog : public TComponent {
public:
    explicit TPrintDialog(TComponent* AOwner) : TComponent(AOwner) {}
    // True when the user pressed OK.
    bool Execute();
};

class TColorDialog : public TComponent {
public:
    explicit TColorDialog(TComponent* AOwner) : TComponent(AOwner) {}
    TColor Color() const { return FColor; }
    void SetColor(TColor color) { FColor = color; }
    // Opens with Color; on OK, Color is the chosen colour and the result is true.
    bool Execute();

private:
    TColor FColor = clBlack;
};

// The save dialog. It never asks before replacing a file.
class TSaveDialog : public TComponent {
public:
    explicit TSaveDialog(TComponent* AOwner) : TComponent(AOwner) {}
    const std::string& DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const std::string& ext) { FDefaultExt = ext; }
    const std::string& Filter() const { return FFilter; }
    void SetFilter(const std::string& filter) { FFilter = filter; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& name) { FFileName = name; }
    // On OK, FileName is the chosen name, with "." + DefaultExt added when the name has
    // no extension, and the result is true.
    bool Execute();

private:
    std::string FDefaultExt, FFilter, FFileName;
};

// The name with "." + ext added when its last path element has no ".".
std::string AddDefaultExtension(const std::string& fileName, const std::string& ext);
