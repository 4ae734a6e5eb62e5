#include "app/RunEnd.h"

#include "ui/Messages.h"
#include "worker/DownloadResult.h"

#include <iterator>

namespace {

using Show = RunEndRow::Show;

// clang-format off
const RunEndRow ROWS[] = {
    {RunEnd::INSTALLER_EXITED,     RunOutcome::INSTALLER_EXITED,     Show::NOTHING,   nullptr, "", ""},
    {RunEnd::INSTALLER_RUNNING,    RunOutcome::INSTALLER_RUNNING,    Show::NOTHING,   nullptr, "", ""},
    {RunEnd::INSTALLER_NOT_WAITED, RunOutcome::FAILED,               Show::NOTHING,   nullptr,
     "the installer could not be waited for",
     "see whether the driver got installed before running this again"},
    {RunEnd::INVALID_COMMAND_LINE, RunOutcome::INVALID_COMMAND_LINE, Show::USAGE,     msg::INVALID_COMMAND_LINE, "",
     "correct the command line as the usage shows"},
    {RunEnd::LOG_NOT_WRITABLE,     RunOutcome::LOG_NOT_WRITABLE,     Show::BOX,       msg::LOG_NOT_WRITABLE, "",
     "name a log this user may write: a new file, or a file of this user's that is no link, in a directory "
     "that exists"},
    {RunEnd::NO_PRIVATE_DIRECTORY, RunOutcome::NOT_STARTED,          Show::BOX,       msg::NOT_STARTED,
     "no private directory for the download",
     "let the temporary directory (TMPDIR, on Windows TEMP) be one that others may not write to, or only with "
     "the sticky bit, and that has room for a directory of this user's"},
    {RunEnd::NO_DEVICE,            RunOutcome::NO_DEVICE,            Show::NOTHING,   nullptr, "",
     "connect a supported Reruruv, then run this again"},
    {RunEnd::NO_DEVICE_LIST,       RunOutcome::SERVER_UNUSABLE,      Show::BOX,       msg::SERVER_PROBLEMS,
     "no device list",
     "check the network and that the update server answers (the GET line above), then run this again"},
    {RunEnd::DEVICE_LIST_PAGE,     RunOutcome::SERVER_UNUSABLE,      Show::BOX,       msg::SIGN_IN_FIRST,
     "a web page came instead of the device list, most likely a network's sign-in page",
     "sign in to the network, or let the update server through its proxy or filter, then run this again"},
    {RunEnd::NO_LOOKUP_ANSWER,     RunOutcome::SERVER_UNUSABLE,      Show::BOX,       msg::SERVER_PROBLEMS,
     "no usable lookup answer",
     "check the network and that the update server answers (the GET line above), then run this again"},
    {RunEnd::LOOKUP_PAGE,          RunOutcome::SERVER_UNUSABLE,      Show::BOX,       msg::SIGN_IN_FIRST,
     "a web page came instead of the lookup answer, most likely a network's sign-in page",
     "sign in to the network, or let the update server through its proxy or filter, then run this again"},
    {RunEnd::NO_RELEASE,           RunOutcome::NO_RELEASE,           Show::BOX,       msg::NO_NEW_VERSION,
     "the lookup answer names no installer",
     "run this again once a driver is published for this channel"},
    {RunEnd::RELEASE_REFUSED,      RunOutcome::NOT_VERIFIED,         Show::BOX,       msg::NOT_VERIFIED,
     "the release metadata was refused",
     "tell whoever publishes the update site: its release is refused as the reason says"},
    // The system had no thread, or no memory, to spare: the download did not start.
    {RunEnd::NO_THREAD,            RunOutcome::DOWNLOAD_FAILED,      Show::BOX,       msg::DOWNLOAD_NOT_STARTED,
     "Can't start thread!",
     "close programs or raise this user's limits on processes and memory, then run this again"},
    {RunEnd::NO_MEMORY,            RunOutcome::DOWNLOAD_FAILED,      Show::BOX,       msg::DOWNLOAD_NOT_STARTED,
     "no memory for the download's buffers",
     "close programs or raise this user's limits on processes and memory, then run this again"},
    {RunEnd::DOWNLOAD_FAILED,      RunOutcome::DOWNLOAD_FAILED,      Show::BOX,       msg::DOWNLOAD_FAILED,
     "the download did not start",
     "check the network and the download host (the last answer), then run this again"},
    {RunEnd::INSTALLER_PAGE,       RunOutcome::SERVER_UNUSABLE,      Show::BOX,       msg::SIGN_IN_FIRST,
     "a web page came instead of the installer, most likely a network's sign-in page",
     "sign in to the network, or let the download host through its proxy or filter, then run this again"},
    {RunEnd::INCOMPLETE,           RunOutcome::INCOMPLETE,           Show::BOX,       msg::INCOMPLETE,
     "the download ended short",
     "run this again on a steadier network"},
    {RunEnd::DISK_FULL,            RunOutcome::DISK_FULL,            Show::BOX,       msg::DISK_FULL,
     "no space left on the disk for the download",
     "free space on that disk (the installer needs its signed size), then run this again"},
    {RunEnd::NOT_WRITTEN,          RunOutcome::NOT_STARTED,          Show::BOX,       msg::NOT_WRITTEN,
     "the installer file could not be written",
     "check the disk of the temporary directory for the error shown, then run this again"},
    // Why, the download's refusal or the signature, is the log line's detail.
    {RunEnd::NOT_VERIFIED,         RunOutcome::NOT_VERIFIED,         Show::BOX,       msg::NOT_VERIFIED, "",
     "run this again; if it stays, a proxy or cache on the way changes the file, or the site serves another "
     "file than it signed: tell whoever publishes it"},
    {RunEnd::NOT_STARTED,          RunOutcome::NOT_STARTED,          Show::BOX,       msg::NOT_STARTED,
     "the system refused to start it",
     "let programs run from the temporary directory (a file system mounted noexec, or security software, "
     "refuses them), then run this again"},
    {RunEnd::NO_DISPLAY,           RunOutcome::FAILED,               Show::NOTHING,   nullptr,
     "no display: the window toolkit could not open one (a quiet run needs none)",
     "run it with --quiet, or where DISPLAY or WAYLAND_DISPLAY names a display this user may open"},
    {RunEnd::LAYOUT_WRITTEN,       RunOutcome::LAYOUT_WRITTEN,       Show::NOTHING,   nullptr, "", ""},
    {RunEnd::LAYOUT_NOT_WRITTEN,   RunOutcome::LAYOUT_NOT_WRITTEN,   Show::BOX,       msg::NOT_WRITTEN,
     "the layout's folder could not be written",
     "name a folder this user may create files in (on a share, with write access for this account)"},
    {RunEnd::LAYOUT_DISK_FULL,     RunOutcome::DISK_FULL,            Show::BOX,       msg::DISK_FULL,
     "no space left on the disk of the layout's folder",
     "free space on the layout folder's disk (the installer needs its signed size), then run this again"},
    {RunEnd::CANCELLED,            RunOutcome::CANCELLED,            Show::NOTHING,   nullptr,
     "the progress window was closed",
     "run this again and leave the window open"},
};
// clang-format on

const char* RefusalText(DownloadResult::Refusal refusal)
{
    switch (refusal) {
    case DownloadResult::Refusal::TOO_LARGE:
        return "the server announced 2 GiB or more";
    case DownloadResult::Refusal::LENGTH:
        return "the server announced another length than the signed size";
    case DownloadResult::Refusal::RANGE:
        return "the rest the server sent is of another file";
    case DownloadResult::Refusal::PAST_SIGNED:
        return "the server sent more than the signed size";
    case DownloadResult::Refusal::NOT_HELD:
        return "the written file could not be held for reading";
    case DownloadResult::Refusal::COPY:
        return "the copy does not match its release, and the update server named none to download";
    case DownloadResult::Refusal::NONE:
        break;
    }
    return "refused";
}

// The last attempt's answer, as the log tells it.
std::string LastAnswer(const DownloadResult& result)
{
    return std::to_string(result.written) + " bytes written; last answer: " +
           (result.status ? "status " + std::to_string(result.status) : std::string("none")) +
           (result.transportError.empty() ? "" : ", " + result.transportError);
}

} // namespace

const RunEndRow& RowOf(RunEnd end)
{
    for (const RunEndRow& row : ROWS)
        if (row.end == end)
            return row;
    return ROWS[std::size(ROWS) - 1];
}

std::string LogLineOf(RunEnd end, const std::string& detail)
{
    const RunEndRow& row = RowOf(end);
    std::string line = OutcomeName(row.outcome);
    const std::string reason = row.reason;
    if (!reason.empty())
        line += ": " + reason;
    if (!detail.empty())
        line += (reason.empty() ? ": " : ", ") + detail;
    const std::string toDo = row.toDo;
    if (!toDo.empty())
        line += "; what to do: " + toDo;
    return line;
}

std::optional<DownloadEnd> EndOfDownload(const DownloadResult& result, const std::string& filePath)
{
    using Kind = DownloadResult::Kind;
    switch (result.kind) {
    case Kind::WHOLE:
        return std::nullopt;
    case Kind::CANCELLED:
        return DownloadEnd{RunEnd::CANCELLED, ""};
    case Kind::SIGN_IN_PAGE:
        return DownloadEnd{RunEnd::INSTALLER_PAGE, ""};
    case Kind::REFUSED:
        // An answer of 2 GiB or more is no installer at all: the download
        // did not start, as when the server refuses it.
        return DownloadEnd{result.refusal == DownloadResult::Refusal::TOO_LARGE ? RunEnd::DOWNLOAD_FAILED
                                                                                 : RunEnd::NOT_VERIFIED,
                           RefusalText(result.refusal)};
    case Kind::NETWORK:
        // Once an answer was taken for the installer's, what is missing is its rest.
        return DownloadEnd{result.started ? RunEnd::INCOMPLETE : RunEnd::DOWNLOAD_FAILED, LastAnswer(result)};
    case Kind::DISK:
        return DownloadEnd{result.disk.DiskFull() ? RunEnd::DISK_FULL : RunEnd::NOT_WRITTEN,
                           result.diskStep + " " + filePath + ": " + result.disk.Describe()};
    case Kind::NO_MEMORY:
        return DownloadEnd{RunEnd::NO_MEMORY, ""};
    case Kind::NO_THREAD:
        break;
    }
    return DownloadEnd{RunEnd::NO_THREAD, ""};
}
