// The real main window in a start directory of its own, with scripted dialog answers, for
// tests of what the user's actions do to the settings file and the symbol files.
#pragma once

#include "GuiTest.h"
#include "ScriptedDialogs.h"
#include "SymbolFolders.h"
#include "Unit_main.h"
#include "UserInput.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

class FormMainInspector {
public:
    static RasterImage* BarcodeImage(TFormMain* f) { return f->BarcodeImage; }
    static bool Initialized(TFormMain* f) { return f->Initialized; }
    static const std::string& OutFileName(TFormMain* f) { return f->OutFileName; }
    static bool GenerateBarcode(TFormMain* f, const std::string& path) { return f->GenerateBarcode(path); }
};

// The settings file as the program writes it with the window's initial values.
inline const char* const kInitialSettings =
    "[barCode]\nVer=0\nCorrect=0\nScale=1.0\nWhitespace=0\nBorderType=0\nBorderWidth=0\n"
    "FgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n";

struct AppWindow : ::testing::Test {
    TempDir dir;
    std::string savedStartDir = StartDir;
    ScriptedDialogs dialogs;
    TFormMain* form = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        StartDir = dir.path;
        NewWindow();
    }
    void TearDown() override
    {
        delete form;
        StartDir = savedStartDir;
        chmod(dir.File("cfg.ini").c_str(), 0600);
        EXPECT_EQ(dialogs.Unanswered(), 0);
        EXPECT_EQ(dialogs.Pending(), 0);
    }

    // A fresh window, as when the program starts again in the same directory.
    void NewWindow()
    {
        delete form;
        Application->CreateForm(FormMain);
        form = FormMain;
    }
    void Shown()
    {
        form->Show();
        Application->ProcessMessages();
    }

    RasterImage* Preview() const { return FormMainInspector::BarcodeImage(form); }
    int PreviewWidth() const { return Preview() ? static_cast<int>(Preview()->GetWidth()) : 0; }

    // Whether the action wrote the working symbol file again.
    template <class Action>
    bool Regenerates(Action action)
    {
        dir.Remove("out.png");
        action();
        return dir.Exists("out.png");
    }
};

// The same window, shown before the test starts.
struct ShownAppWindow : AppWindow {
    void SetUp() override
    {
        AppWindow::SetUp();
        if (!HasFatalFailure())
            Shown();
    }
};
