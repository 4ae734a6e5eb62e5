#pragma once

#include "device/DeviceCheck.h"
#include "install/InstallerFile.h"

#include <wx/app.h>

#include <memory>
class MyWorkerThread;
class OIFrame;

// The program: device check, installer lookup, then the progress window and
// the download worker take over. Every way out ends the process with status 0.
class OnlineInstallerApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    DeviceCheckResult CheckDevice();

private:
    void InsistOnDevice();
    bool LookUpInstaller();
    [[noreturn]] void FailLookup(const char* message);

    wxString m_installerPath;
    // Held until the process ends: the started installer is the file verified.
    std::unique_ptr<InstallerFile> m_installer;
    MyWorkerThread* m_thread = nullptr;
    OIFrame* m_frame = nullptr;
    bool m_developer = false;
    bool m_threadStartFailed = false;
};

wxDECLARE_APP(OnlineInstallerApp);
