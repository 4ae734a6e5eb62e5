#include "app/RunController.h"

#include "app/BuildSettings.h"
#include "app/ProgramInfo.h"
#include "app/RunView.h"
#include "app/SourceChoice.h"
#include "device/DeviceMatch.h"
#include "device/UsbDevices.h"
#include "install/Completion.h"
#include "install/InstallerFile.h"
#include "install/Layout.h"
#include "install/PartStore.h"
#include "log/LogText.h"
#include "log/RunLog.h"
#include "net/HttpUrl.h"
#include "net/NetInit.h"
#include "release/LookupAnswer.h"
#include "release/Minisig.h"
#include "server/UpdateServerClient.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "worker/MyWorkerThread.h"

#include <wx/app.h>
#include <wx/translation.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Every wait of the worker ends at once on a stop; this only bounds one held
// in a system call that cannot be interrupted (Windows' proxy lookup, within
// its own time-outs).
constexpr std::chrono::seconds WORKER_STOP_LIMIT{10};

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

wxString UsageMessage()
{
    // Only boxes show it: the sentence in the user's language, the syntax as it is.
    return wxGetTranslation(msg::INVALID_COMMAND_LINE) + "\n" + wxString::FromUTF8(CommandLineUsage(PLATFORM_SWITCHES));
}

} // namespace

RunController::RunController(CommandLine line, RunView& view) : m_line(std::move(line)), m_view(view) {}

// The worker posts here: it ends first.
RunController::~RunController()
{
    StopWorker();
}

bool RunController::End(RunEnd end, const std::string& detail)
{
    const RunEndRow& row = RowOf(end);
    m_outcome = row.outcome;
    const std::string line = LogLineOf(end, detail);
    runlog::Line(line);
    // Nobody sees a box: whoever started the run reads this instead.
    if (!ShowsBoxes())
        std::fprintf(stderr, "OnlineInstaller: %s\n", runlog::Escaped(line, false).c_str());
    switch (row.show) {
    case RunEndRow::Show::BOX:
        m_view.ShowFailure(row.message);
        break;
    case RunEndRow::Show::USAGE:
        m_view.ShowFailure(UsageMessage());
        break;
    case RunEndRow::Show::NOTHING:
        break;
    }
    return false;
}

// A log asked for and not to be had ends the run before anything else: its
// first line is written before any request. Then an invalid command line.
bool RunController::BeginLog()
{
    const std::string invalid = m_line.error + "; usage: " + CommandLineUsage(PLATFORM_SWITCHES);
    const std::string first = "OnlineInstaller " + ProgramVersion() + ", " + ModeName(m_line.mode) + " run" +
                              (m_line.developer ? ", developer builds" : "") + "; " + SettingsLine();
    std::string why;
    if (!m_line.logPath.empty() && !runlog::Open(m_line.logPath, first, why))
        return m_line.valid ? End(RunEnd::LOG_NOT_WRITABLE, why) : End(RunEnd::INVALID_COMMAND_LINE, invalid);
    if (!m_line.valid)
        return End(RunEnd::INVALID_COMMAND_LINE, invalid);
    return true;
}

bool RunController::Start()
{
    if (!BeginLog())
        return false;
    // Before any network traffic: without a private directory nothing is
    // downloaded.
    std::string whyNot;
    m_installer = InstallerFile::Prepare(&whyNot);
    if (!m_installer)
        return End(RunEnd::NO_PRIVATE_DIRECTORY, whyNot);
    runlog::Line("private directory " + Utf8(m_installer->Directory()));
    OpenPartStore();

    NetInitialize();
    // A layout is for other PCs: the server's list goes into it, and no
    // device need be attached here.
    if (!(m_line.layoutDir.empty() ? InsistOnDevice() : FetchListForLayout()))
        return false;
    RunEnd lookupFailure = RunEnd::NO_RELEASE;
    const std::optional<ReleaseRecord> release = LookUpInstaller(lookupFailure);
    // A source folder can stand in for the server's release.
    if (!release && m_line.sourceDir.empty())
        return End(lookupFailure);
    return StartDownload(release, lookupFailure);
}

void RunController::OpenPartStore()
{
    std::string why;
    m_parts = PartStore::Open(&why);
    if (!m_parts) {
        runlog::Line("nothing is kept for a next run: " + why);
        return;
    }
    const std::optional<KeptPart> kept = m_parts->Kept();
    if (kept && IsTooOld(*kept, static_cast<std::int64_t>(std::time(nullptr)))) {
        m_parts->RemoveKept();
        runlog::Line("removed the " + std::to_string(kept->length) + " bytes an earlier run kept: kept over a week ago");
    }
}

bool RunController::FetchListForLayout()
{
    const ServerAnswer list = FetchDeviceList(UpdateServer());
    if (list.kind == ServerAnswer::Kind::SIGN_IN_PAGE)
        return End(RunEnd::DEVICE_LIST_PAGE);
    if (list.kind != ServerAnswer::Kind::TEXT)
        return End(RunEnd::NO_DEVICE_LIST);
    runlog::Line("supported devices (the server's list, unverified) " + runlog::Escaped(list.text) +
                 "; for the layout, no device needed here");
    m_deviceList = list.text;
    return true;
}

// Whether a device that the server's list names is attached.
bool RunController::IsSupportedDeviceAttached(const std::string& deviceList)
{
    const std::string attached = GetAttachedDeviceIds();
    const bool found = MatchDeviceList(deviceList, attached) == DEVICE_FOUND;
    std::string shown = attached;
    for (size_t at = shown.find("VID="); at != std::string::npos; at = shown.find("VID=", at + 2))
        shown.insert(at, " ");
    runlog::Line("supported devices (the server's list, unverified) " + runlog::Escaped(deviceList) +
                 "; attached:" + (attached.empty() ? " none" : shown) +
                 (found ? "; a supported device is attached" : "; no supported device"));
    return found;
}

// False when the user gave up, no device is attached in a run that cannot
// ask, or the server had no list or a sign-in page came instead. Once the
// user has been asked, a list that does not come counts as no device.
bool RunController::InsistOnDevice()
{
    for (bool asked = false;; asked = true) {
        ServerAnswer list = FetchDeviceList(UpdateServer());
        // The server cannot be reached at all: a source folder's list stands in.
        if (list.kind == ServerAnswer::Kind::NONE && !m_line.sourceDir.empty()) {
            if (const std::optional<std::string> folder = ReadLayoutDeviceList(wxString::FromUTF8(m_line.sourceDir))) {
                runlog::Line("no device list from the update server: the one in " + m_line.sourceDir + " stands in");
                list.kind = ServerAnswer::Kind::TEXT;
                list.text = *folder;
            }
        }
        // Asking for the device again would only fetch the page again.
        if (list.kind == ServerAnswer::Kind::SIGN_IN_PAGE)
            return End(RunEnd::DEVICE_LIST_PAGE);
        if (list.kind != ServerAnswer::Kind::TEXT && !asked)
            return End(RunEnd::NO_DEVICE_LIST);
        if (list.kind == ServerAnswer::Kind::TEXT && IsSupportedDeviceAttached(list.text))
            return true;
        if (!m_view.AskForDevice())
            return End(RunEnd::NO_DEVICE);
    }
}

// The release the server names; none, with the way the run ends without
// it, when there is none.
std::optional<ReleaseRecord> RunController::LookUpInstaller(RunEnd& failure)
{
    long status = 0;
    std::unique_ptr<HttpInputStream> answer = RequestInstallerLookup(UpdateServer(), m_line.developer, &status);
    const ServerAnswer lookup = answer ? ReadAnswer(*answer) : AnswerWithoutBody(status);
    // Closes the lookup connection before the download starts.
    answer.reset();
    if (lookup.kind != ServerAnswer::Kind::TEXT) {
        failure = lookup.kind == ServerAnswer::Kind::SIGN_IN_PAGE ? RunEnd::LOOKUP_PAGE : RunEnd::NO_LOOKUP_ANSWER;
        return std::nullopt;
    }
    std::optional<ReleaseRecord> release = ParseLookupAnswer(lookup.text);
    failure = RunEnd::NO_RELEASE;
    return release;
}

ReleaseVerdict RunController::CheckServerRelease(const ReleaseRecord& record)
{
    // Everything signed about the release is checked before a byte of it is
    // downloaded; only the file's own bytes are left for the end.
    ReleasePolicy policy = Policy();
    policy.fetchable = [](const std::string& url) { return HttpUrl(url).IsOk(); };
    const ReleaseVerdict verdict = CheckRelease(record, policy);
    const std::optional<MinisigFile> minisig = record.minisig ? ParseMinisigFile(*record.minisig) : std::nullopt;
    // Nothing of the answer is signed until the check has accepted it.
    const std::string comment = minisig ? runlog::Escaped(minisig->trustedComment) : std::string("none");
    runlog::Line("release " + runlog::RedactedUrl(record.installerUrl) +
                 (verdict.refusal == ReleaseRefusal::NONE ? ", signed metadata: "
                                                          : ", trusted comment (unverified): ") +
                 comment + "; " + RefusalName(verdict.refusal));
    if (verdict.refusal == ReleaseRefusal::NONE)
        m_signatureFile = *record.minisig;
    return verdict;
}

ReleasePolicy RunController::Policy() const
{
    ReleasePolicy policy;
    policy.keys = DecodePublicKeys(InstallerPublicKeyLines());
    policy.developer = m_line.developer;
    policy.minimumVersion = MinimumInstallerVersion();
    policy.now = static_cast<std::int64_t>(std::time(nullptr));
    return policy;
}

// The source folder's release, when it is as good as a download of the
// server's: checked as the server's (the keys, expiry, the version floor, the
// channel), and not older than the server's.
void RunController::ChooseCopy(const std::optional<VerifiedRelease>& server, DownloadOptions& options)
{
    const wxString dir = wxString::FromUTF8(m_line.sourceDir);
    ReleasePolicy policy = Policy();
    // The installer is the file beside the signature, not a URL.
    policy.fetchable = [](const std::string&) { return true; };
    std::vector<SourceCandidate> candidates;
    for (const LayoutSignature& signature : ReadLayoutSignatures(dir)) {
        ReleaseRecord record;
        record.installerUrl = signature.name.substr(0, signature.name.size() - std::string(LAYOUT_SIGNATURE_SUFFIX).size());
        record.minisig = signature.text;
        candidates.push_back({signature.name, CheckRelease(record, policy)});
    }
    const SourceChoice choice =
        ChooseSource(candidates, server ? std::optional<std::string>(server->version) : std::nullopt);
    if (!choice.use) {
        runlog::Line("not taken from " + m_line.sourceDir + ": " + choice.why);
        return;
    }
    const VerifiedRelease& release = candidates[*choice.use].verdict.release;
    std::shared_ptr<wxInputStream> bytes = OpenLayoutFile(dir, release.file);
    if (!bytes) {
        runlog::Line("not taken from " + m_line.sourceDir + ": its " + release.file + " cannot be read");
        return;
    }
    runlog::Line("taken from " + m_line.sourceDir + ": " + release.file + ", " + choice.why);
    options.copy = DownloadOptions::Copy{bytes, release.size, release.signature,
                                         Utf8(LayoutPath(dir, release.file))};
    m_copyRelease = release;
}

// A part an earlier run kept of this very release is taken up; one of
// another release goes.
void RunController::ResumeKeptPart(const VerifiedRelease& release, DownloadOptions& options)
{
    const std::optional<KeptPart> kept = m_parts ? m_parts->Kept() : std::nullopt;
    if (!kept)
        return;
    switch (JudgeKeptPart(*kept, release.signature.signature, release.size, static_cast<std::int64_t>(std::time(nullptr)))) {
    case KeptPartUse::RESUME:
        if (std::shared_ptr<wxInputStream> bytes = m_parts->ReadKept())
            options.resume = DownloadOptions::Resume{bytes, kept->length, kept->validator};
        return;
    case KeptPartUse::OTHER_RELEASE:
        runlog::Line("removed the " + std::to_string(kept->length) + " bytes an earlier run kept: of another release");
        break;
    case KeptPartUse::TOO_OLD:
        runlog::Line("removed the " + std::to_string(kept->length) + " bytes an earlier run kept: kept over a week ago");
        break;
    }
    m_parts->RemoveKept();
}

bool RunController::StartDownload(const std::optional<ReleaseRecord>& record, RunEnd lookupFailure)
{
    std::string why;
    if (record) {
        const ReleaseVerdict verdict = CheckServerRelease(*record);
        if (verdict.refusal == ReleaseRefusal::NONE)
            m_release = verdict.release;
        lookupFailure = RunEnd::RELEASE_REFUSED;
        why = RefusalName(verdict.refusal);
    }
    DownloadOptions options;
    if (!m_line.sourceDir.empty())
        ChooseCopy(m_release, options);
    if (!m_release && !options.copy)
        return End(lookupFailure, why);

    // The download starts before the window is drawn (its first drawing
    // takes a tenth of a second); its reports wait for the main loop.
    options.http = UpdateServer().http;
    options.retryBudget = RetryBudgetOf(m_line, InteractiveRetryBudget(), DownloadRetryBudget());
    std::string url;
    if (m_release) {
        url = m_release->installerUrl;
        options.signedSize = m_release->size;
        options.signature = m_release->signature;
        options.keepIn = m_parts.get();
        ResumeKeptPart(*m_release, options);
    }
    runlog::Line("download: retry budget " + std::to_string(options.retryBudget.count()) + " s");
    DownloadObserver& observer = *this;
    m_thread = std::make_unique<MyWorkerThread>(observer, url, *m_installer, std::move(options));
    if (m_thread->Run() != wxTHREAD_NO_ERROR) {
        m_thread.reset();
        return End(RunEnd::NO_THREAD);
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

void RunController::OnStarted(std::int64_t total)
{
    // The window's total is the signed size, whatever the server announced.
    CallAfter([this, total] { m_view.ShowTotal(total); });
}

void RunController::OnResumed(std::int64_t bytes)
{
    CallAfter([this, bytes] { m_view.ShowResumed(bytes); });
}

void RunController::OnReceived(std::int64_t bytes)
{
    CallAfter([this, bytes] { m_view.ShowReceived(bytes); });
}

void RunController::OnWaiting(const DownloadWait& wait)
{
    CallAfter([this, wait] { m_view.ShowWaiting(wait); });
}

void RunController::OnFinished(DownloadResult result)
{
    CallAfter([this, result = std::move(result)] { OnDownloadEnded(result); });
}

void RunController::OnDownloadEnded(const DownloadResult& result)
{
    if (const std::optional<DownloadEnd> end = EndOfDownload(result, Utf8(m_installer->Path()))) {
        End(end->end, end->detail);
        EndProgram();
        return;
    }
    const VerifiedRelease& release = result.copied ? *m_copyRelease : *m_release;
    if (!m_line.layoutDir.empty()) {
        WriteLayoutOf(result, release);
        EndProgram();
        return;
    }
    const std::vector<std::string> arguments = WaitsForInstaller() ? m_line.installerArgs : std::vector<std::string>();
    // A run that waits for the installer leaves the screen to it: the window
    // is gone before the installer starts, not some moment after.
    if (WaitsForInstaller())
        m_view.HideDownload();
    const CompletionResult completion = CompleteDownload(*m_installer, *result.digest, release, arguments);
    switch (completion.outcome) {
    case InstallerOutcome::STARTED:
        // The installer's own exit, or its start, is the run's last step.
        m_installerStarted = true;
        m_outcome = RowOf(WaitsForInstaller() ? RunEnd::INSTALLER_EXITED : RunEnd::INSTALLER_RUNNING).outcome;
        runlog::Line("installer " + Utf8(m_installer->Path()) + " started, arguments " +
                     runlog::QuotedArguments(arguments) + ", process id " + std::to_string(m_installer->ProcessId()));
        break;
    case InstallerOutcome::NOT_VERIFIED:
        End(RunEnd::NOT_VERIFIED, NotTheSignedFile(result, release));
        break;
    case InstallerOutcome::NOT_STARTED:
        End(RunEnd::NOT_STARTED, Utf8(m_installer->Path()) + ": " + completion.launch.Describe());
        break;
    }
    EndProgram();
}

std::string RunController::NotTheSignedFile(const DownloadResult& result, const VerifiedRelease& release)
{
    return "the signature does not match the file (" + std::to_string(result.written) + " bytes written, signed size " +
           std::to_string(release.size) + ")";
}

// The verified file, its signature and the server's device list into the
// layout's folder; the held file is removed when the run ends.
void RunController::WriteLayoutOf(const DownloadResult& result, const VerifiedRelease& release)
{
    if (!IsTheSignedFile(*result.digest, release)) {
        End(RunEnd::NOT_VERIFIED, NotTheSignedFile(result, release));
        return;
    }
    const wxString dir = wxString::FromUTF8(m_line.layoutDir);
    const LayoutWritten written = WriteLayout(dir, *m_installer, *result.digest, release.file, m_signatureFile, m_deviceList);
    if (!written.ok) {
        End(written.error.DiskFull() ? RunEnd::LAYOUT_DISK_FULL : RunEnd::LAYOUT_NOT_WRITTEN,
            written.why + (written.error.Ok() ? std::string() : ": " + written.error.Describe()));
        return;
    }
    End(RunEnd::LAYOUT_WRITTEN, "release " + release.version + " in " + m_line.layoutDir + ": " + release.file + ", " +
                                    release.file + LAYOUT_SIGNATURE_SUFFIX + ", " + LAYOUT_DEVICE_LIST);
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
    m_withoutDisplay = true;
    if (BeginLog())
        End(RunEnd::NO_DISPLAY);
    return Finish();
}

int RunController::Finish()
{
    StopWorker();
    if (!m_outcome)
        End(RunEnd::CANCELLED);
    if (m_installerStarted && WaitsForInstaller()) {
        const std::optional<int> status = m_installer->WaitForExit();
        if (status) {
            m_installerStatus = *status;
            runlog::Line("installer process " + std::to_string(m_installer->ProcessId()) + " exited with status " +
                         std::to_string(*status));
            // Its work is done: nothing of the download stays behind.
            runlog::Line(m_installer->Remove() ? "installer removed with its directory"
                                               : "the run's directory " + Utf8(m_installer->Directory()) +
                                                     " stays with what else is in it until the next run removes it");
        } else {
            End(RunEnd::INSTALLER_NOT_WAITED);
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
// unless its command line was not one, it had no display to show them on, or
// it wrote a layout.
int RunController::ExitCode() const
{
    const RunOutcome outcome = m_outcome.value_or(RunOutcome::FAILED);
    // A layout is an administrator's, whatever shows it.
    if (ShowsBoxes() && m_line.layoutDir.empty() && outcome != RunOutcome::INVALID_COMMAND_LINE)
        return 0;
    return ExitCodeOf(outcome, m_installerStatus);
}
