#pragma once

#include "install/KeptPart.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Where a run keeps the start of a download it ended without, for the next
// run: one file, download.part, in a directory of the user's alone that runs
// do not remove, never executable and never under the name a run starts.
// On Linux $XDG_CACHE_HOME/OnlineInstaller (~/.cache/OnlineInstaller when it
// is unset), mode 0700, in a cache directory of the user's that nobody else
// may write, reached through descriptors of those checked directories; on
// Windows %LOCALAPPDATA%\OnlineInstaller, whose access list (protected,
// nothing inherited) grants the user alone full access, held open while the
// run lasts. Nothing there is followed through a link, and nothing of
// another user's is read or written.
//
// One thread at a time: the run reads and removes at its start, its download
// worker keeps at its end.
class PartStore
{
public:
    // The user's own directory for it under cacheBase (the cache directory
    // on Linux, the local application data on Windows), made when missing.
    // Null when there is none that is the user's alone; why says why.
    static std::unique_ptr<PartStore> Open(const wxString& cacheBase, std::string* why = nullptr);
    // The same under the user's own cache directory.
    static std::unique_ptr<PartStore> Open(std::string* why = nullptr);

    ~PartStore();
    PartStore(const PartStore&) = delete;
    PartStore& operator=(const PartStore&) = delete;

    const wxString& Directory() const { return m_directory; }

    // The part kept there, its bytes not read; none when there is none. A
    // file that is not a part this program kept whole is removed.
    std::optional<KeptPart> Kept();
    // Its bytes from the first, after its header; null when it is gone.
    std::unique_ptr<wxInputStream> ReadKept();
    void RemoveKept();

    using Sink = std::function<void(const void* data, size_t size)>;
    // Keeps part.length bytes, the first that read feeds to its sink, in
    // place of the part kept; false, with the kept one as it was, when they
    // could not be written (read failed or fed fewer, the disk is full).
    bool Keep(const KeptPart& part, const std::function<bool(const Sink&)>& read);

private:
    PartStore(wxString directory, std::intptr_t handle);

    wxString m_directory;
    // A directory descriptor (POSIX) or HANDLE (Windows).
    std::intptr_t m_handle;
    // Where the kept part's bytes start in its file, once Kept read it.
    size_t m_headerBytes = 0;
};
