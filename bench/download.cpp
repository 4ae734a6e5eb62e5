// The program's download path alone: MyWorkerThread fetching a URL into the
// installer file, hashing it on the way, as the progress window would see it.
// Prints the seconds from Run() to the end event. The file goes where the
// program puts it under the directory of FILE (its own private directory).
// With the signed size, as the program has it, a broken download resumes.
//   bench_download URL FILE [SIGNED_SIZE]
#include "install/InstallerFile.h"
#include "net/NetInit.h"
#include "worker/MyWorkerThread.h"
#include "worker/events.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s URL FILE [SIGNED_SIZE]\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    NetInitialize();
    wxEvtHandler window;
    bool done = false;
    std::string last;
    auto record = [&](wxCommandEvent& e) { last = std::string(e.GetString().utf8_str()); };
    window.Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_TOTAL_SIZE), record);
    window.Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_PROGRESS), record);
    window.Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_FAILED), [&](wxCommandEvent&) { done = true; last = "FAILED"; });
    window.Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_END), [&](wxCommandEvent&) { done = true; });

    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxFileName(wxString::FromUTF8(argv[2])).GetPath());
    if (!file)
        return 1;
    HttpOptions http;
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t signedSize = argc == 4 ? std::atoll(argv[3]) : -1;
    MyWorkerThread worker(&window, wxString::FromUTF8(argv[1]), *file, http, signedSize);
    if (worker.Run() != wxTHREAD_NO_ERROR)
        return 1;
    // The window handles events as they come; so does this loop.
    while (!done) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    worker.Stop(std::chrono::seconds(5));
    // Written whole and hashed, when the size to expect is known.
    const bool whole = signedSize < 0 || (file->Digest() && file->Size() == signedSize);
    file->Remove();
    std::printf("%.4f\n", seconds);
    return last == "FAILED" || !whole ? 1 : 0;
}
