#include "app/OnlineInstallerApp.h"

#include "app/BuildSettings.h"
#include "device/UsbDevices.h"
#include "install/InstallerFile.h"
#include "net/NetInit.h"
#include "release/LookupAnswer.h"
#include "release/ReleaseCheck.h"
#include "server/UpdateServerClient.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/OIFrame.h"
#include "ui/Translations.h"
#include "worker/MyWorkerThread.h"

#include <wx/log.h>
#include <wx/translation.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

// The worker checks for a stop between reads and inside every network wait
// (a tenth of a second); this only bounds a worker stuck somewhere else.
constexpr std::chrono::seconds WORKER_STOP_LIMIT{2};

} // namespace

OnlineInstallerApp::OnlineInstallerApp() = default;
OnlineInstallerApp::~OnlineInstallerApp() = default;

// Start-up decides whether the main loop runs at all; OnInit returns true
// either way, because false would end the process with a status other than 0.
bool OnlineInstallerApp::OnInit()
{
    InstallAssertHandler();
    UseUserLanguage();
    m_developer = argc > 1 && wxString(argv[1]) == "-developer";
    // Before any network traffic: without a private directory nothing is
    // downloaded.
    m_installer = InstallerFile::Prepare();
    if (!m_installer) {
        ShowMessageBox(msg::NOT_STARTED, msg::WARNING, wxOK);
        return true;
    }

    NetInitialize();
    if (!InsistOnDevice())
        return true;
    const std::optional<ReleaseRecord> release = LookUpInstaller();
    m_downloading = release && StartDownload(*release);
    return true;
}

int OnlineInstallerApp::OnRun()
{
    if (m_downloading)
        wxApp::OnRun();
    return 0;
}

int OnlineInstallerApp::OnExit()
{
    StopWorker();
    // The window may close between the download's end and its check: only a
    // started installer stays.
    if (m_installer && !(m_frame && m_frame->InstallerStarted()))
        m_installer->Remove();
    return 0;
}

DeviceCheckResult OnlineInstallerApp::CheckDevice()
{
    const wxString deviceList = FetchDeviceList(UpdateServer());
    if (deviceList.empty())
        return DEVICE_LIST_EMPTY;
    return MatchDeviceList(deviceList, GetAttachedDeviceIds());
}

// False when the user gave up or the server had no list.
bool OnlineInstallerApp::InsistOnDevice()
{
    DeviceCheckResult result = CheckDevice();
    if (result == DEVICE_LIST_EMPTY) {
        ShowMessageBox(msg::SERVER_PROBLEMS, msg::WARNING, wxOK);
        return false;
    }
    while (result != DEVICE_FOUND) {
        if (ShowMessageBox(msg::CONNECT_DEVICE, msg::CONFIRM, wxOK | wxCANCEL) != wxOK)
            return false;
        result = CheckDevice();
    }
    return true;
}

// The release the server names; none when the user has been told why not.
std::optional<ReleaseRecord> OnlineInstallerApp::LookUpInstaller()
{
    std::unique_ptr<HttpInputStream> answer = RequestInstallerLookup(UpdateServer(), m_developer);
    m_frame = new OIFrame(*m_installer);
    if (!answer) {
        FailLookup(msg::SERVER_PROBLEMS);
        return std::nullopt;
    }
    wxString answerText;
    if (!ReadAnswerText(*answer, answerText)) {
        FailLookup(msg::SERVER_PROBLEMS);
        return std::nullopt;
    }
    std::optional<ReleaseRecord> release = ParseLookupAnswer(answerText);
    if (!release)
        FailLookup(msg::NO_NEW_VERSION);
    // The answer stream goes out of scope here and closes the lookup
    // connection before the download starts.
    return release;
}

bool OnlineInstallerApp::StartDownload(const ReleaseRecord& record)
{
    // Everything signed about the release is checked before a byte of it is
    // downloaded; only the file's own bytes are left for the end.
    ReleasePolicy policy;
    policy.keys = DecodePublicKeys(InstallerPublicKeyLines());
    policy.developer = m_developer;
    policy.minimumVersion = MinimumInstallerVersion();
    policy.now = static_cast<std::int64_t>(std::time(nullptr));
    const ReleaseVerdict verdict = CheckRelease(record, policy);
    if (verdict.refusal != ReleaseRefusal::NONE) {
        FailLookup(msg::NOT_VERIFIED);
        return false;
    }
    m_frame->ExpectRelease(verdict.release);

    // The download starts before the window is drawn (its first drawing
    // takes a tenth of a second); the events wait for the main loop.
    m_thread = std::make_unique<MyWorkerThread>(m_frame, verdict.release.installerUrl, *m_installer,
                                                UpdateServer().http, verdict.release.size);
    if (m_thread->Run() != wxTHREAD_NO_ERROR) {
        m_thread.reset();
        wxLogError("%s", wxGetTranslation(msg::CANT_START_THREAD));
        wxLog::FlushActive();
        return false;
    }
    m_frame->Centre(wxBOTH);
    SetTopWindow(m_frame);
    m_frame->ShowProgress();
    return true;
}

void OnlineInstallerApp::FailLookup(const char* message)
{
    m_frame->HideProgress();
    ShowMessageBox(message, msg::WARNING, wxOK);
}

void OnlineInstallerApp::StopWorker()
{
    if (!m_thread)
        return;
    if (!m_thread->Stop(WORKER_STOP_LIMIT)) {
        // A thread that cannot be joined cannot be deleted either; ending the
        // process is the only way left that keeps the status at 0.
        std::_Exit(0);
    }
    m_thread.reset();
}
