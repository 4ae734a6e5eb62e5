#pragma once

#include "app/CommandLine.h"
#include "app/RunController.h"
#include "app/WindowView.h"

#include <wx/app.h>

// The program with its windows: an interactive run (boxes, the device
// prompt, the progress window, status 0) or a passive one (the progress
// window only, the exit status tells). The worker always ends before the
// process does.
class OnlineInstallerApp : public wxApp
{
public:
    explicit OnlineInstallerApp(const CommandLine& line);

    bool OnInit() override;
    int OnRun() override;

private:
    WindowView m_view;
    RunController m_run;
    bool m_downloading = false;
};
