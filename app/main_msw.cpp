// The process entry of the windowed program.
#include "app/ProgramEntry.h"

#include <wx/init.h>
#include <wx/string.h>

#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    // As the C runtime splits it, in UTF-16, then UTF-8.
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args.emplace_back(wxString(argv[i]).utf8_str());
        LocalFree(argv);
    }
    PrepareApp(args);
    return ProgramExitStatus(wxEntry(instance, nullptr, nullptr, show));
}
