// The program's download path alone: MyWorkerThread fetching a URL into the
// installer file, writing and hashing it on the way, with the signed size as
// the program has it. Prints the seconds from Run() to its result. The file
// goes where the program puts it under the directory of FILE (its own
// private directory).
//   bench_download URL FILE SIGNED_SIZE
#include "install/InstallerFile.h"
#include "net/NetInit.h"
#include "worker/MyWorkerThread.h"

#include <wx/filename.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Only the result matters here; the window's reports are dropped.
class Result : public DownloadObserver
{
public:
    void OnStarted(std::int64_t) override {}
    void OnResumed(std::int64_t) override {}
    void OnReceived(std::int64_t) override {}
    void OnWaiting(const DownloadWait&) override {}
    void OnFinished(DownloadResult result) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_result = std::move(result);
        m_ended.notify_all();
    }
    DownloadResult Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this] { return m_result.has_value(); });
        return *m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::optional<DownloadResult> m_result;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL FILE SIGNED_SIZE\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    NetInitialize();
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxFileName(wxString::FromUTF8(argv[2])).GetPath());
    if (!file)
        return 1;
    DownloadOptions options;
    options.signedSize = std::atoll(argv[3]);
    Result observer;
    const auto started = std::chrono::steady_clock::now();
    MyWorkerThread worker(observer, argv[1], *file, options);
    if (worker.Run() != wxTHREAD_NO_ERROR)
        return 1;
    const DownloadResult result = observer.Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    worker.Stop(std::chrono::seconds(5));
    const bool whole = result.kind == DownloadResult::Kind::WHOLE && file->Size() == options.signedSize;
    file->Remove();
    std::printf("%.4f\n", seconds);
    return whole ? 0 : 1;
}
