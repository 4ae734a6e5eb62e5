#pragma once

#include "net/CancelToken.h"
#include "net/HttpOptions.h"
#include "release/Signature.h"
#include "worker/BlockStage.h"
#include "worker/DownloadObserver.h"
#include "worker/DownloadResult.h"

#include <wx/thread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class HttpUrl;
class InstallerFile;
class PartStore;
class wxInputStream;

struct DownloadOptions
{
    HttpOptions http;
    // The installer's length as its publisher signed it: an answer announcing
    // another is not read, and the download stops one byte past it.
    std::int64_t signedSize = 0;
    // A download that breaks off goes on where it broke, with a Range
    // request, for as long as the file makes progress: attempts start only
    // while the last progress is less than this ago, and a running one is
    // cut the time-out after that. Only time the program could run counts
    // (worker/RunningTime.h).
    std::chrono::seconds retryBudget{300};
    // Transfer buffers: the one being filled and those waiting to be written
    // and hashed.
    size_t blocks = 4;

    // The release's file signature. A file resumed from a kept part is
    // checked against it once whole (one that does not match is downloaded
    // again from its first byte, once), and a part kept for the next run is
    // bound to it; without it nothing is kept.
    std::optional<InstallerSignature> signature;
    // Bytes of this very release that an earlier run kept: they go into the
    // file first, and the rest is asked for with Range and If-Range.
    struct Resume
    {
        std::shared_ptr<wxInputStream> bytes;
        std::int64_t length = 0;
        std::optional<std::string> validator;
    };
    std::optional<Resume> resume;
    // Where the start of a download that ends without the whole file (the
    // window closed, the budget spent, a sign-in page for the rest) is kept
    // for the next run, replacing what was kept; a whole download removes
    // what was kept. None keeps and removes nothing.
    PartStore* keepIn = nullptr;
    // A copy of the installer (a layout's) taken instead of the download when
    // it is whole and matches its own signed release; when it does not, the
    // download goes on from the URL (and there is none when the URL is empty).
    struct Copy
    {
        std::shared_ptr<wxInputStream> bytes;
        std::int64_t size = 0;
        InstallerSignature signature;
        std::string from; // for the log
    };
    std::optional<Copy> copy;
};

// Downloads the installer into its file on a joinable thread. Receiving,
// writing and hashing each have a thread of their own, so that a download
// takes the longest of the three instead of their sum; a block goes back to
// be filled only once both the writer and the hasher are done with it, so
// the digest is always of the bytes written. The observer hears the download
// and, once, its result; the window sees one download across the attempts.
// Construct, Run(), and Stop() before the process ends.
class MyWorkerThread : public wxThread
{
public:
    static constexpr size_t BLOCK_SIZE = 524288;
    // The file this much further than at the last progress is progress.
    static constexpr std::int64_t PROGRESS_BYTES = 1 << 20;
    // The waits before attempts double from a second up to this.
    static constexpr std::chrono::seconds LONGEST_WAIT{30};
    // An attempt this long without a KiB tells the window so.
    static constexpr std::chrono::seconds QUIET_NOTICE{5};

    // observer must outlive the thread; the thread owns file until its
    // result is handed over. url in UTF-8.
    MyWorkerThread(DownloadObserver& observer, std::string url, InstallerFile& file, DownloadOptions options);

    // Cancels a download still running (its result is then CANCELLED and its
    // file gone) and joins the thread. False when the thread has not ended
    // within limit (a system call that cannot be interrupted holds it); it
    // must then not be deleted.
    bool Stop(std::chrono::milliseconds limit);

protected:
    ExitCode Entry() override;

    // One transfer buffer; null when memory is short.
    virtual std::unique_ptr<char[]> AllocateTransferBuffer();
    // Starts one of the download's threads; none when the system will not.
    virtual std::optional<std::thread> StartThread(std::function<void()> body);
    // Writes one block to the file, on the writing thread.
    virtual InstallerFile::FileStatus WriteBlock(const Block& block);

private:
    struct Download;
    enum class Attempt;
    static const char* AttemptName(Attempt attempt, const DownloadResult& result);

    DownloadResult Fetch();
    DownloadResult FetchInto(const HttpUrl& url, Download& download);
    // The copy into the file, verified; false when the download takes over
    // (the result says so when it cannot).
    bool TakeCopy(Download& download);
    // The kept part into the file; false when the download cannot go on.
    bool TakeKeptPart(Download& download);
    // Empties the file for its first byte again; false (the result saying
    // why) when it cannot be emptied.
    bool StartOver(Download& download);
    // Progress counts from here, as at the start of a download.
    void RenewBudget(Download& download);
    void KeepForNextRun(const DownloadResult& result);
    Attempt Try(const HttpUrl& url, Download& download);
    // Up to limit bytes of in into the file (from its start when fromStart),
    // the window told of each block when announce.
    Attempt Transfer(wxInputStream& in, Download& download, bool fromStart, std::int64_t limit,
                     bool announce = true);
    bool Prepare(Download& download);
    // The reads of Transfer; what becomes of the file is Transfer's.
    Attempt Receive(wxInputStream& in, Download& download, std::int64_t limit, bool announce);
    // The stream's watch during an attempt: keeps the window told; false
    // once the download is cancelled or past its budget.
    bool Watch(Download& download, std::uint64_t received);
    // The wait before the next attempt, counting down in the window, after
    // fruitless attempts in a row (reset when the program could not run for
    // a while: it then tries at once); false when the budget is spent or the
    // download was cancelled.
    bool WaitForNextAttempt(Download& download, int& fruitless);
    void Tell(Download& download, const DownloadWait& wait);

    const std::string m_url;
    InstallerFile& m_file;
    DownloadObserver& m_observer;
    DownloadOptions m_options;
    CancelToken m_cancel;
    // Set when Entry is done, for Stop.
    std::mutex m_endMutex;
    std::condition_variable m_ended;
    bool m_done = false;
};
