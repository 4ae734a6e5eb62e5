/*
 * Keeps the parsed command line in one global, because the toolkit calls CreateApp without
 * arguments. PrepareApp has to fill it first; before that CreateApp and AskedText would see a
 * default interactive run.
 */
#include "app/ProgramEntry.h"

#include "app/CommandLine.h"
#include "app/OnlineInstallerApp.h"
#include "app/ProgramInfo.h"
#include "app/QuietApp.h"

namespace {

CommandLine g_commandLine;

wxAppConsole* CreateApp()
{
    if (g_commandLine.mode == RunMode::QUIET)
        return new QuietApp(g_commandLine);
    return new OnlineInstallerApp(g_commandLine);
}

} // namespace

void PrepareApp(const std::vector<std::string>& args)
{
    g_commandLine = ParseCommandLine(args, PLATFORM_SWITCHES);
    wxApp::SetInitializerFunction(CreateApp);
}

std::optional<std::string> AskedText()
{
    switch (g_commandLine.asked) {
    case Asked::VERSION:
        return VersionText();
    case Asked::HELP:
        return HelpText(PLATFORM_SWITCHES);
    case Asked::RUN:
        break;
    }
    return std::nullopt;
}

int ProgramExitStatus(int entryStatus)
{
    // Only OnlineInstallerApp sets that status, so after a quiet run entryStatus stands.
    return OnlineInstallerApp::StatusWithoutToolkit().value_or(entryStatus);
}
