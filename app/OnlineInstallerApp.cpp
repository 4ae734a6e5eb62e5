#include "app/OnlineInstallerApp.h"

#include "ui/Dialogs.h"
#include "ui/Translations.h"

#include <wx/log.h>

namespace {

std::optional<int> g_statusWithoutToolkit;

} // namespace

OnlineInstallerApp::OnlineInstallerApp(const CommandLine& line)
    : m_passive(line.mode == RunMode::PASSIVE), m_view(!m_passive), m_run(line, m_view)
{
}

// Without a display GTK cannot start and the toolkit gives up before
// OnInit. The run still ends as the table says, with its log and one line
// on stderr that says why (the toolkit's own words would be a second,
// unstamped one): an administrator's tool, or a person at a terminal, is
// waiting for it.
bool OnlineInstallerApp::Initialize(int& argc, wxChar** argv)
{
    {
        wxLogNull quiet;
        if (wxApp::Initialize(argc, argv))
            return true;
    }
    g_statusWithoutToolkit = m_run.EndWithoutDisplay();
    return false;
}

// Start-up decides whether the main loop runs at all; OnInit returns true
// either way, because false would end the process with a status of its own.
bool OnlineInstallerApp::OnInit()
{
    InstallAssertHandler();
    UseUserLanguage();
    m_downloading = m_run.Start();
    return true;
}

int OnlineInstallerApp::OnRun()
{
    if (m_downloading)
        wxApp::OnRun();
    return m_run.Finish();
}

std::optional<int> OnlineInstallerApp::StatusWithoutToolkit()
{
    return g_statusWithoutToolkit;
}
