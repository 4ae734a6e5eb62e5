#include "app/RunController.h"

#include "app/BuildSettings.h"
#include "app/RunView.h"
#include "device/DeviceMatch.h"
#include "device/UsbDevices.h"
#include "install/Completion.h"
#include "install/InstallerFile.h"
#include "log/LogText.h"
#include "log/RunLog.h"
#include "net/NetInit.h"
#include "release/LookupAnswer.h"
#include "release/Minisig.h"
#include "server/LookupPath.h"
#include "server/UpdateServerClient.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/ProgressModel.h"
#include "worker/MyWorkerThread.h"
#include "worker/events.h"

#include <wx/app.h>
#include <wx/translation.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The worker checks for a stop between reads and inside every network wait
// (a tenth of a second); this only bounds a worker stuck somewhere else.
constexpr std::chrono::seconds WORKER_STOP_LIMIT{2};

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

const char* ModeName(RunMode mode)
{
    switch (mode) {
    case RunMode::QUIET:
        return "quiet";
    case RunMode::PASSIVE:
        return "passive";
    case RunMode::INTERACTIVE:
        break;
    }
    return "interactive";
}

// As minisign prints a key id.
std::string KeyIds(const std::vector<PublicKey>& keys)
{
    std::string ids;
    for (const PublicKey& key : keys) {
        char hex[17];
        for (size_t i = 0; i < key.keyId.size(); ++i)
            std::snprintf(hex + 2 * i, 3, "%02X", key.keyId[key.keyId.size() - 1 - i]);
        ids += (ids.empty() ? "" : ",") + std::string(hex);
    }
    return ids;
}

const char* RefusalName(ReleaseRefusal refusal)
{
    switch (refusal) {
    case ReleaseRefusal::NO_SIGNATURE:
        return "no signature";
    case ReleaseRefusal::UNKNOWN_KEY:
        return "not signed by a trusted key";
    case ReleaseRefusal::COMMENT_ALTERED:
        return "the signed metadata was altered";
    case ReleaseRefusal::NO_METADATA:
        return "the trusted comment is not release metadata";
    case ReleaseRefusal::OTHER_PRODUCT:
        return "another product";
    case ReleaseRefusal::OTHER_CHANNEL:
        return "another channel";
    case ReleaseRefusal::OTHER_FILE:
        return "signed for another file name";
    case ReleaseRefusal::TOO_OLD:
        return "below the version floor";
    case ReleaseRefusal::EXPIRED:
        return "expired";
    case ReleaseRefusal::NONE:
        break;
    }
    return "accepted";
}

wxString UsageMessage()
{
    // Only boxes show it: the sentence in the user's language, the syntax as it is.
    return wxGetTranslation(msg::INVALID_COMMAND_LINE) + "\n" + wxString::FromUTF8(CommandLineUsage(PLATFORM_SWITCHES));
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(RunController, wxEvtHandler)
    EVT_COMMAND(wxID_ANY, EVT_OI_TOTAL_SIZE, RunController::OnTotalSize)
    EVT_COMMAND(wxID_ANY, EVT_OI_PROGRESS, RunController::OnProgress)
    EVT_COMMAND(wxID_ANY, EVT_OI_STATUS, RunController::OnProgress) // for the window alone
    EVT_COMMAND(wxID_ANY, EVT_OI_FAILED, RunController::OnFailed)
    EVT_COMMAND(wxID_ANY, EVT_OI_END, RunController::OnEnd)
    EVT_COMMAND(wxID_ANY, EVT_OI_SIGN_IN_PAGE, RunController::OnSignInPage)
wxEND_EVENT_TABLE()
// clang-format on

RunController::RunController(CommandLine line, RunView& view) : m_line(std::move(line)), m_view(view) {}

// The worker posts here: it ends first.
RunController::~RunController()
{
    StopWorker();
}

bool RunController::Fail(RunOutcome outcome, const wxString& message, const std::string& why)
{
    m_outcome = outcome;
    runlog::Line(std::string(OutcomeName(outcome)) + ": " + why);
    m_view.ShowFailure(message);
    return false;
}

// A log asked for and not to be had ends the run before anything else: its
// first line is written before any request. Then an invalid command line.
bool RunController::BeginLog()
{
    const ServerEndpoint server = UpdateServer();
    const bool logged =
        (m_line.logPath.empty() || runlog::Open(m_line.logPath)) &&
        runlog::Line("OnlineInstaller " + std::string(PROGRAM_VERSION) + ", " + ModeName(m_line.mode) + " run" +
                     (m_line.developer ? ", developer builds" : "") + "; update server http://" + server.host + ":" +
                     std::to_string(server.port) + ", key id " + KeyIds(DecodePublicKeys(InstallerPublicKeyLines())) +
                     ", version floor " + MinimumInstallerVersion() + ", time-out " +
                     std::to_string(server.http.timeoutSeconds) + " s");
    if (!logged) {
        runlog::Close();
        m_outcome = m_line.valid ? RunOutcome::LOG_NOT_WRITABLE : RunOutcome::INVALID_COMMAND_LINE;
        m_view.ShowFailure(m_line.valid ? wxString(msg::LOG_NOT_WRITABLE) : UsageMessage());
        return false;
    }
    if (!m_line.valid)
        return Fail(RunOutcome::INVALID_COMMAND_LINE, UsageMessage(),
                    m_line.error + "; usage: " + CommandLineUsage(PLATFORM_SWITCHES));
    return true;
}

bool RunController::Start()
{
    if (!BeginLog())
        return false;
    // Before any network traffic: without a private directory nothing is
    // downloaded.
    m_installer = InstallerFile::Prepare();
    if (!m_installer)
        return Fail(RunOutcome::NOT_STARTED, msg::NOT_STARTED, "no private directory for the download");
    runlog::Line("private directory " + Utf8(m_installer->Directory()));

    NetInitialize();
    if (!InsistOnDevice())
        return false;
    const std::optional<ReleaseRecord> release = LookUpInstaller();
    return release && StartDownload(*release);
}

// Whether a device that the server's list names is attached.
bool RunController::IsSupportedDeviceAttached(const wxString& deviceList)
{
    wxString attached = GetAttachedDeviceIds();
    const bool found = MatchDeviceList(deviceList, attached) == DEVICE_FOUND;
    attached.Replace("VID=", " VID=");
    runlog::Line("supported devices (the server's list, unverified) " + runlog::Escaped(Utf8(deviceList)) +
                 "; attached:" + (attached.empty() ? " none" : Utf8(attached)) +
                 (found ? "; a supported device is attached" : "; no supported device"));
    return found;
}

// False when the user gave up, no device is attached in a run that cannot
// ask, or the server had no list or a sign-in page came instead. Once the
// user has been asked, a list that does not come counts as no device.
bool RunController::InsistOnDevice()
{
    for (bool asked = false;; asked = true) {
        const ServerAnswer list = FetchDeviceList(UpdateServer());
        // Asking for the device again would only fetch the page again.
        if (list.kind == ServerAnswer::Kind::SIGN_IN_PAGE)
            return Fail(RunOutcome::SERVER_UNUSABLE, msg::SIGN_IN_FIRST,
                        "a web page came instead of the device list, most likely a network's sign-in page");
        if (list.kind != ServerAnswer::Kind::TEXT && !asked)
            return Fail(RunOutcome::SERVER_UNUSABLE, msg::SERVER_PROBLEMS, "no device list");
        if (list.kind == ServerAnswer::Kind::TEXT && IsSupportedDeviceAttached(list.text))
            return true;
        if (!m_view.AskForDevice()) {
            m_outcome = RunOutcome::NO_DEVICE;
            runlog::Line(OutcomeName(RunOutcome::NO_DEVICE));
            return false;
        }
    }
}

// The release the server names; none when the run ends here.
std::optional<ReleaseRecord> RunController::LookUpInstaller()
{
    long status = 0;
    std::unique_ptr<HttpInputStream> answer = RequestInstallerLookup(UpdateServer(), m_line.developer, &status);
    const ServerAnswer lookup = answer ? ReadAnswer(*answer) : AnswerWithoutBody(status);
    // Closes the lookup connection before the download starts.
    answer.reset();
    if (lookup.kind == ServerAnswer::Kind::SIGN_IN_PAGE) {
        Fail(RunOutcome::SERVER_UNUSABLE, msg::SIGN_IN_FIRST,
             "a web page came instead of the lookup answer, most likely a network's sign-in page");
        return std::nullopt;
    }
    if (lookup.kind != ServerAnswer::Kind::TEXT) {
        Fail(RunOutcome::SERVER_UNUSABLE, msg::SERVER_PROBLEMS, "no usable lookup answer");
        return std::nullopt;
    }
    std::optional<ReleaseRecord> release = ParseLookupAnswer(lookup.text);
    if (!release)
        Fail(RunOutcome::NO_RELEASE, msg::NO_NEW_VERSION, "the lookup answer names no installer");
    return release;
}

bool RunController::StartDownload(const ReleaseRecord& record)
{
    // Everything signed about the release is checked before a byte of it is
    // downloaded; only the file's own bytes are left for the end.
    ReleasePolicy policy;
    policy.keys = DecodePublicKeys(InstallerPublicKeyLines());
    policy.developer = m_line.developer;
    policy.minimumVersion = MinimumInstallerVersion();
    policy.now = static_cast<std::int64_t>(std::time(nullptr));
    const ReleaseVerdict verdict = CheckRelease(record, policy);
    const std::optional<MinisigFile> minisig = record.minisig ? ParseMinisigFile(*record.minisig) : std::nullopt;
    // Nothing of the answer is signed until the check has accepted it.
    const std::string comment = minisig ? runlog::Escaped(minisig->trustedComment) : std::string("none");
    runlog::Line("release " + runlog::RedactedUrl(Utf8(record.installerUrl)) +
                 (verdict.refusal == ReleaseRefusal::NONE ? ", signed metadata: "
                                                          : ", trusted comment (unverified): ") +
                 comment + "; " + RefusalName(verdict.refusal));
    if (verdict.refusal != ReleaseRefusal::NONE)
        return Fail(RunOutcome::NOT_VERIFIED, msg::NOT_VERIFIED, RefusalName(verdict.refusal));
    m_release = verdict.release;

    // The download starts before the window is drawn (its first drawing
    // takes a tenth of a second); the events wait for the main loop.
    m_thread = std::make_unique<MyWorkerThread>(this, verdict.release.installerUrl, *m_installer, UpdateServer().http,
                                                verdict.release.size);
    if (m_thread->Run() != wxTHREAD_NO_ERROR) {
        m_thread.reset();
        // The system had no thread to spare: the download did not start.
        return Fail(RunOutcome::DOWNLOAD_FAILED, msg::DOWNLOAD_NOT_STARTED, "Can't start thread!");
    }
    m_view.ShowDownload();
    return true;
}

void RunController::QueueEvent(wxEvent* event)
{
    wxEvtHandler::QueueEvent(event);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_eventQueued = true;
    }
    m_queued.notify_one();
}

// The download is over once the run has its outcome.
void RunController::HandleEventsUntilTheDownloadEnds()
{
    while (!m_outcome) {
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queued.wait(lock, [this] { return m_eventQueued; });
            m_eventQueued = false;
        }
        // The handler's own ProcessPendingEvents takes one event (and asserts
        // when there is none), while several may have come since the last
        // wake: the application's takes every one queued.
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
    }
}

void RunController::OnTotalSize(wxCommandEvent& event)
{
    if (const std::optional<std::int32_t> total = ParseCount(event.GetString()))
        m_announced = total;
    m_view.ShowProgress(event);
}

void RunController::OnProgress(wxCommandEvent& event)
{
    m_view.ShowProgress(event);
}

void RunController::OnFailed(wxCommandEvent& event)
{
    Fail(RunOutcome::DOWNLOAD_FAILED, event.GetString(), "the download did not start");
    EndProgram();
}

void RunController::OnSignInPage(wxCommandEvent&)
{
    Fail(RunOutcome::SERVER_UNUSABLE, msg::SIGN_IN_FIRST,
         "a web page came instead of the installer, most likely a network's sign-in page");
    EndProgram();
}

void RunController::OnEnd(wxCommandEvent&)
{
    // A total of -1 means the server sent no length.
    std::optional<std::int64_t> announced;
    if (m_announced && *m_announced >= 0)
        announced = *m_announced;
    const std::vector<std::string> arguments = WaitsForInstaller() ? m_line.installerArgs : std::vector<std::string>();
    switch (CompleteDownload(*m_installer, announced, m_release, arguments)) {
    case InstallerOutcome::STARTED:
        m_installerStarted = true;
        m_outcome = WaitsForInstaller() ? RunOutcome::INSTALLER_EXITED : RunOutcome::INSTALLER_RUNNING;
        runlog::Line("installer " + Utf8(m_installer->Path()) + " started, arguments " +
                     runlog::QuotedArguments(arguments) + ", process id " + std::to_string(m_installer->ProcessId()));
        if (WaitsForInstaller())
            m_view.HideDownload();
        break;
    case InstallerOutcome::INCOMPLETE:
        Fail(RunOutcome::INCOMPLETE, msg::INCOMPLETE, "the download ended short");
        break;
    case InstallerOutcome::NOT_VERIFIED:
        Fail(RunOutcome::NOT_VERIFIED, msg::NOT_VERIFIED, "the file is not the signed installer");
        break;
    case InstallerOutcome::NOT_STARTED:
        Fail(RunOutcome::NOT_STARTED, msg::NOT_STARTED, "the system refused to start it");
        break;
    }
    EndProgram();
}

void RunController::StopWorker()
{
    if (!m_thread)
        return;
    if (!m_thread->Stop(WORKER_STOP_LIMIT)) {
        // A thread that cannot be joined cannot be deleted either: ending the
        // process is the only way left.
        runlog::Line("the download worker did not stop");
        std::_Exit(m_line.mode == RunMode::INTERACTIVE ? 0 : ExitCodeOf(m_outcome.value_or(RunOutcome::FAILED)));
    }
    m_thread.reset();
}

int RunController::EndWithoutDisplay()
{
    if (BeginLog())
        Fail(RunOutcome::FAILED, wxString(),
             "no display: the window toolkit could not open one (a quiet run needs none)");
    return Finish();
}

int RunController::Finish()
{
    StopWorker();
    if (!m_outcome) {
        m_outcome = RunOutcome::CANCELLED;
        runlog::Line(std::string(OutcomeName(RunOutcome::CANCELLED)) + ": the progress window was closed");
    }
    if (m_installerStarted && WaitsForInstaller()) {
        const std::optional<int> status = m_installer->WaitForExit();
        if (status) {
            m_installerStatus = *status;
            runlog::Line("installer process " + std::to_string(m_installer->ProcessId()) + " exited with status " +
                         std::to_string(*status));
        } else {
            m_outcome = RunOutcome::FAILED;
            runlog::Line("the installer could not be waited for");
        }
    }
    // The window may close between the download's end and its check: only a
    // started installer stays.
    if (m_installer && !m_installerStarted)
        m_installer->Remove();
    const int code = ExitCode();
    runlog::Line("exit status " + std::to_string(code) + " (" + OutcomeName(*m_outcome) + ")");
    runlog::Close();
    return code;
}

// An interactive run has told the user everything in boxes and ends with 0,
// unless its command line was not one.
int RunController::ExitCode() const
{
    const RunOutcome outcome = m_outcome.value_or(RunOutcome::FAILED);
    if (m_line.mode == RunMode::INTERACTIVE && outcome != RunOutcome::INVALID_COMMAND_LINE)
        return 0;
    return ExitCodeOf(outcome, m_installerStatus);
}
