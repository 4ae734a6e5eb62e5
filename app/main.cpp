// The process entry. The command line decides the mode before the toolkit
// starts: a quiet run must not start the window toolkit, which on GTK needs a
// display.
#include "app/CommandLine.h"
#include "app/OnlineInstallerApp.h"
#include "app/QuietApp.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

CommandLine g_commandLine;

wxAppConsole* CreateApp()
{
    if (g_commandLine.mode == RunMode::QUIET)
        return new QuietApp(g_commandLine);
    return new OnlineInstallerApp(g_commandLine);
}

} // namespace

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    // As the C runtime splits it, in UTF-16, then UTF-8.
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string arg(length > 0 ? static_cast<size_t>(length) : 1, '\0');
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr, nullptr);
            arg.resize(arg.size() - 1);
            args.push_back(arg);
        }
        LocalFree(argv);
    }
    g_commandLine = ParseCommandLine(args, PLATFORM_SWITCHES);
    wxApp::SetInitializerFunction(CreateApp);
    return wxEntry(instance, nullptr, nullptr, show);
}
#else
int main(int argc, char** argv)
{
    g_commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), PLATFORM_SWITCHES);
    wxApp::SetInitializerFunction(CreateApp);
    return wxEntry(argc, argv);
}
#endif
