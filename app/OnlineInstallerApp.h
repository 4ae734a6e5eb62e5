#pragma once

#include "device/DeviceMatch.h"

#include <wx/app.h>

#include <memory>
#include <optional>

class InstallerFile;
class MyWorkerThread;
class OIFrame;
struct ReleaseRecord;

// The program: device check, installer lookup, then the progress window and
// the download worker take over. Every way out ends with status 0, and the
// worker always ends before the process does.
class OnlineInstallerApp : public wxApp
{
public:
    OnlineInstallerApp();
    ~OnlineInstallerApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    DeviceCheckResult CheckDevice();

private:
    bool InsistOnDevice();
    std::optional<ReleaseRecord> LookUpInstaller();
    bool StartDownload(const ReleaseRecord& record);
    void FailLookup(const char* message);
    void StopWorker();

    // Held from before the first request until the process ends.
    std::unique_ptr<InstallerFile> m_installer;
    std::unique_ptr<MyWorkerThread> m_thread;
    OIFrame* m_frame = nullptr;
    bool m_developer = false;
    bool m_downloading = false;
};

wxDECLARE_APP(OnlineInstallerApp);
