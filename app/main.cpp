// Start-up: the start directory is taken by Unit_main's initialisation, before main runs;
// then what a killed run left there is removed (its symbol folder, a settings file it was
// writing), and the application object, the main window and the message loop follow.
#include "SymbolFile.h"
#include "Unit_main.h"
#include "profile.h"

namespace {

// The project's entry point. The command line is not used.
int WinMain()
{
    try {
        RemoveStaleSymbolFolders(StartDir);
        RemoveStaleProfileFiles(SettingsFile());
        Application->Initialize();
        Application->CreateForm(FormMain);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(&e);
    } catch (...) {
        const Exception e("");
        Application->ShowException(&e);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    return WinMain();
}
