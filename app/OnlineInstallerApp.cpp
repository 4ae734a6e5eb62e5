#include "app/OnlineInstallerApp.h"

#include "ui/Dialogs.h"
#include "ui/Translations.h"

namespace {

std::optional<int> g_statusWithoutToolkit;

} // namespace

OnlineInstallerApp::OnlineInstallerApp(const CommandLine& line)
    : m_passive(line.mode == RunMode::PASSIVE), m_view(!m_passive), m_run(line, m_view)
{
}

// Without a display GTK cannot start (it says so on stderr) and the toolkit
// gives up before OnInit. A passive run still ends as the table says, with
// its log: an administrator's tool is waiting for it.
bool OnlineInstallerApp::Initialize(int& argc, wxChar** argv)
{
    if (wxApp::Initialize(argc, argv))
        return true;
    if (m_passive)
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
