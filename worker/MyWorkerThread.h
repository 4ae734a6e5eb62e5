#pragma once

#include "net/CancelToken.h"
#include "net/HttpOptions.h"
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
    // cut the time-out after that.
    std::chrono::seconds retryBudget{300};
    // Transfer buffers: the one being filled and those waiting to be written
    // and hashed.
    size_t blocks = 4;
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
    Attempt Try(const HttpUrl& url, Download& download);
    Attempt Transfer(wxInputStream& in, Download& download, bool fromStart);
    bool Prepare(Download& download);
    // The reads of Transfer; what becomes of the file is Transfer's.
    Attempt Receive(wxInputStream& in, Download& download);
    // The stream's watch during an attempt: keeps the window told; false
    // once the download is cancelled or past its budget.
    bool Watch(Download& download, std::uint64_t received);
    // The wait before the next attempt, counting down in the window; false
    // when the budget is spent or the download was cancelled.
    bool WaitForNextAttempt(Download& download, int fruitless);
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
