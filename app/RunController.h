#pragma once

#include "app/CommandLine.h"
#include "app/ExitCodes.h"
#include "app/RunEnd.h"
#include "release/ReleaseCheck.h"
#include "worker/DownloadObserver.h"
#include "worker/MyWorkerThread.h"

#include <wx/event.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class InstallerFile;
class PartStore;
class RunView;

// One run, whatever shows it: the log, the device check, the installer
// lookup and the release check, the download worker (whose reports come
// here, carried to the main thread as events of this handler), the
// completion and the installer's start, and how the run ended. The view only
// presents; the main loop only carries the worker's reports.
class RunController : public wxEvtHandler, private DownloadObserver
{
public:
    RunController(CommandLine line, RunView& view);
    ~RunController() override;
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Everything up to the start of the download; true when it runs and the
    // main loop must run until the download's end ends it.
    bool Start();
    // Instead of the toolkit's main loop (a console program may be built
    // without one): handles the worker's events as they come until the
    // download is over.
    void HandleEventsUntilTheDownloadEnds();
    // After the main loop, or instead of it: stops the worker, waits for the
    // installer where the run does, removes what was not started, and gives
    // the exit status. A main loop that ended before the download did was
    // ended by closing the window: cancelled.
    int Finish();
    // Instead of Start and Finish, when the window toolkit found no display:
    // the log and stderr, then the status of a failure (or of an invalid
    // command line), in an interactive run too: it could tell nobody.
    int EndWithoutDisplay();

    // Also wakes HandleEventsUntilTheDownloadEnds; from any thread.
    void QueueEvent(wxEvent* event) override;

private:
    bool BeginLog();
    // The run ends this way: its outcome, its log line and what it shows.
    // False, for the steps of start-up that end the run.
    bool End(RunEnd end, const std::string& detail = "");
    bool IsSupportedDeviceAttached(const std::string& deviceList);
    bool InsistOnDevice();
    bool FetchListForLayout();
    void OpenPartStore();
    std::optional<ReleaseRecord> LookUpInstaller(RunEnd& failure);
    ReleasePolicy Policy() const;
    ReleaseVerdict CheckServerRelease(const ReleaseRecord& record);
    void ChooseCopy(const std::optional<VerifiedRelease>& server, DownloadOptions& options);
    void ResumeKeptPart(const VerifiedRelease& release, DownloadOptions& options);
    // The server's release (none when the run goes on without it, from a
    // source folder) and how the run ends when neither will do.
    bool StartDownload(const std::optional<ReleaseRecord>& record, RunEnd lookupFailure);
    void WriteLayoutOf(const DownloadResult& result, const VerifiedRelease& release);
    static std::string NotTheSignedFile(const DownloadResult& result, const VerifiedRelease& release);
    void StopWorker();
    bool WaitsForInstaller() const { return m_line.mode != RunMode::INTERACTIVE; }
    // Otherwise each way the run ends is told on stderr as well.
    bool ShowsBoxes() const { return m_line.mode == RunMode::INTERACTIVE && !m_withoutDisplay; }
    int ExitCode() const;

    // On the worker's thread: each is handled on the main thread, in order.
    void OnStarted(std::int64_t total) override;
    void OnResumed(std::int64_t bytes) override;
    void OnReceived(std::int64_t bytes) override;
    void OnWaiting(const DownloadWait& wait) override;
    void OnFinished(DownloadResult result) override;
    // On the main thread: the download's result ends the run.
    void OnDownloadEnded(const DownloadResult& result);

    const CommandLine m_line;
    RunView& m_view;
    // Held from before the first request until the process ends.
    std::unique_ptr<InstallerFile> m_installer;
    std::unique_ptr<MyWorkerThread> m_thread;
    // What runs keep for the next; none when there is nowhere safe.
    std::unique_ptr<PartStore> m_parts;
    // The server's release, and a source folder's when its copy is taken.
    std::optional<VerifiedRelease> m_release;
    std::optional<VerifiedRelease> m_copyRelease;
    // For a layout: the server's signature file and device list.
    std::string m_signatureFile;
    std::string m_deviceList;
    std::optional<RunOutcome> m_outcome; // none while the run goes on
    int m_installerStatus = 0;
    bool m_installerStarted = false;
    bool m_withoutDisplay = false;
    std::mutex m_queueMutex;
    std::condition_variable m_queued;
    bool m_eventQueued = false;
};
