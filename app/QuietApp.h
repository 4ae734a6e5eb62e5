#pragma once

#include "app/CommandLine.h"
#include "app/RunController.h"
#include "app/RunView.h"

#include <wx/app.h>

// Shows nothing, asks nothing.
class QuietView : public RunView
{
public:
    bool AskForDevice() override { return false; }
    void ShowFailure(const wxString&) override {}
    void ShowDownload() override {}
    void ShowTotal(std::int64_t) override {}
    void ShowReceived(std::int64_t) override {}
    void ShowResumed(std::int64_t) override {}
    void ShowWaiting(const DownloadWait&) override {}
    void HideDownload() override {}
};

// A quiet run: no window toolkit at all, so it needs no display (ssh, cron,
// a service). The controller itself waits for the worker's events: the
// toolkit's console event loop is not in every build.
class QuietApp : public wxAppConsole
{
public:
    explicit QuietApp(const CommandLine& line);

    bool OnInit() override;
    int OnRun() override;

private:
    QuietView m_view;
    RunController m_run;
    bool m_downloading = false;
};
