// The one table from how a run ends to what it shows, its exit status and
// its log line, and the way a download's result picks its row.
#include "app/RunEnd.h"
#include "ui/Messages.h"
#include "worker/DownloadResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using Kind = DownloadResult::Kind;
using Refusal = DownloadResult::Refusal;

// Each row that is not a started installer says what to do, at the end of
// its line, where a run without boxes shows it on stderr.
TEST(RunEnd, EveryEndHasItsOwnRowAndEveryFailureWhatToDo)
{
    for (int end = 0; end <= static_cast<int>(RunEnd::CANCELLED); ++end) {
        EXPECT_EQ(static_cast<int>(RowOf(static_cast<RunEnd>(end)).end), end);
        const RunEndRow& row = RowOf(static_cast<RunEnd>(end));
        EXPECT_EQ(row.message == nullptr, row.show == RunEndRow::Show::NOTHING) << end;
        // Only what succeeded has nothing to do.
        const bool started = row.outcome == RunOutcome::INSTALLER_EXITED ||
                             row.outcome == RunOutcome::INSTALLER_RUNNING || row.outcome == RunOutcome::LAYOUT_WRITTEN;
        EXPECT_EQ(std::string(row.toDo).empty(), started) << end;
        const std::string line = LogLineOf(row.end, "detail");
        const std::string tail = started ? std::string(": detail") : "detail; what to do: " + std::string(row.toDo);
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    }
}

TEST(RunEnd, EachDownloadResultEndsTheRunItsWay)
{
    struct Case
    {
        const char* name;
        Kind kind;
        Refusal refusal;
        bool started;
        int diskError;
        RunEnd end;
        int exitCode;
        const char* message;
        const char* logLine;
    };
    const Case cases[] = {
        {"cancelled", Kind::CANCELLED, Refusal::NONE, true, 0, RunEnd::CANCELLED, EXIT_CANCELLED, nullptr,
         "cancelled by the user: the progress window was closed"},
        {"a sign-in page", Kind::SIGN_IN_PAGE, Refusal::NONE, false, 0, RunEnd::INSTALLER_PAGE, EXIT_SERVER_UNUSABLE,
         msg::SIGN_IN_FIRST, "instead of the installer"},
        {"refused before it started", Kind::NETWORK, Refusal::NONE, false, 0, RunEnd::DOWNLOAD_FAILED,
         EXIT_DOWNLOAD_FAILED, msg::DOWNLOAD_FAILED,
         "download failed: the download did not start, 0 bytes written; last answer: status 404, refused for its status"},
        {"given up after it started", Kind::NETWORK, Refusal::NONE, true, 0, RunEnd::INCOMPLETE, EXIT_INCOMPLETE,
         msg::INCOMPLETE, "download incomplete: the download ended short, 0 bytes written"},
        {"2 GiB announced", Kind::REFUSED, Refusal::TOO_LARGE, false, 0, RunEnd::DOWNLOAD_FAILED, EXIT_DOWNLOAD_FAILED,
         msg::DOWNLOAD_FAILED, "the server announced 2 GiB or more"},
        {"another length", Kind::REFUSED, Refusal::LENGTH, false, 0, RunEnd::NOT_VERIFIED, EXIT_NOT_VERIFIED,
         msg::NOT_VERIFIED, "not verified: the server announced another length than the signed size"},
        {"past the signed size", Kind::REFUSED, Refusal::PAST_SIGNED, true, 0, RunEnd::NOT_VERIFIED, EXIT_NOT_VERIFIED,
         msg::NOT_VERIFIED, "more than the signed size"},
        {"not held", Kind::REFUSED, Refusal::NOT_HELD, true, 0, RunEnd::NOT_VERIFIED, EXIT_NOT_VERIFIED,
         msg::NOT_VERIFIED, "could not be held for reading"},
        {"no space", Kind::DISK, Refusal::NONE, true, ENOSPC, RunEnd::DISK_FULL, EXIT_DISK_FULL, msg::DISK_FULL,
         "not enough disk space: no space left on the disk for the download, write /run/online.exe: errno 28, "
         "No space left on device"},
        {"quota spent", Kind::DISK, Refusal::NONE, true, EDQUOT, RunEnd::DISK_FULL, EXIT_DISK_FULL, msg::DISK_FULL,
         "errno 122"},
        {"an I/O error", Kind::DISK, Refusal::NONE, true, EIO, RunEnd::NOT_WRITTEN, EXIT_NOT_STARTED, msg::NOT_WRITTEN,
         "the installer file could not be written, write /run/online.exe: errno 5"},
        {"no memory", Kind::NO_MEMORY, Refusal::NONE, true, 0, RunEnd::NO_MEMORY, EXIT_DOWNLOAD_FAILED,
         msg::DOWNLOAD_NOT_STARTED, "download failed: no memory"},
        {"no thread", Kind::NO_THREAD, Refusal::NONE, true, 0, RunEnd::NO_THREAD, EXIT_DOWNLOAD_FAILED,
         msg::DOWNLOAD_NOT_STARTED, "download failed: Can't start thread!"},
    };
    for (const Case& c : cases) {
        DownloadResult result;
        result.kind = c.kind;
        result.refusal = c.refusal;
        result.started = c.started;
        result.status = c.kind == Kind::NETWORK && !c.started ? 404 : 0;
        result.transportError = c.kind == Kind::NETWORK && !c.started ? "refused for its status" : "";
        result.disk.error = c.diskError;
        result.diskStep = "write";
        const std::optional<DownloadEnd> end = EndOfDownload(result, "/run/online.exe");
        ASSERT_TRUE(end.has_value()) << c.name;
        EXPECT_EQ(end->end, c.end) << c.name;
        const RunEndRow& row = RowOf(end->end);
        EXPECT_EQ(ExitCodeOf(row.outcome), c.exitCode) << c.name;
        EXPECT_STREQ(row.message, c.message) << c.name;
        const std::string line = LogLineOf(end->end, end->detail);
        EXPECT_NE(line.find(c.logLine), std::string::npos) << c.name << ": " << line;
    }
    DownloadResult whole;
    whole.kind = Kind::WHOLE;
    EXPECT_FALSE(EndOfDownload(whole, "/run/online.exe").has_value()) << "a whole download is the completion's";
}

} // namespace
