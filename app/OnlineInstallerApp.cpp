#include "app/OnlineInstallerApp.h"

#include "ui/Dialogs.h"
#include "ui/Translations.h"

OnlineInstallerApp::OnlineInstallerApp(const CommandLine& line)
    : m_view(line.mode == RunMode::INTERACTIVE), m_run(line, m_view)
{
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
