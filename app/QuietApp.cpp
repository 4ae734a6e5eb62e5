/*
 * Runs without windows; OnInit returns true even after a failed start, so that Finish still gives
 * the exit status.
 */
#include "app/QuietApp.h"

#include "ui/Dialogs.h"

QuietApp::QuietApp(const CommandLine& line) : m_run(line, m_view) {}

bool QuietApp::OnInit()
{
    InstallAssertHandler();
    m_downloading = m_run.Start();
    return true;
}

int QuietApp::OnRun()
{
    if (m_downloading)
        m_run.HandleEventsUntilTheDownloadEnds();
    return m_run.Finish();
}
