#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The downloaded installer, held open by this process from the moment it is
// created until the process ends, so that the bytes measured and verified are
// the bytes that are started and nobody else can change them in between.
//
// It lives in a private directory of its run's own, so that two runs never
// touch each other's file: on Windows %TEMP%\OnlineInstaller-<random>, that
// only the current user may open; on POSIX a new 0700 directory,
// $TMPDIR/OnlineInstaller-<uid>/run-<random>, inside the user's own 0700
// directory, reached only through descriptors of that checked directory,
// marked as a run's and locked (flock) while the run lasts. When that
// per-user directory is not the user's own, or TMPDIR lets others rename
// what is in it, the run's directory is a new 0700
// OnlineInstaller-<uid>-<random> in TMPDIR (when only the per-user
// directory will not do), in $XDG_RUNTIME_DIR or in the user's cache
// directory, checked the same way; never in a directory that could not be.
//
// One thread at a time: the worker creates and writes it, the main thread
// (the run's, with or without a window) checks and starts it after the
// worker's final event.
class InstallerFile
{
public:
    // How a step of writing went: 0, or the system's error (errno on POSIX,
    // GetLastError on Windows).
    struct FileStatus
    {
        int error = 0;
        bool Ok() const { return error == 0; }
        // No space left on the disk, or the user's quota spent.
        bool DiskFull() const;
        // The error for the log: "errno 28, No space left on device".
        std::string Describe() const;
    };

    // Removes what earlier runs left behind under tempDir (best effort; the
    // directory of a run that still goes on, or of an installer that still
    // runs, is left alone; a link is never followed; on POSIX only
    // directories marked by the run that made them go), then makes the
    // run's private directory. Null when no private directory can be had:
    // nothing may be downloaded then, and whyNot says where it looked and why
    // none would do.
    static std::unique_ptr<InstallerFile> Prepare(const wxString& tempDir, std::string* whyNot = nullptr);
    // The same under the user's temporary directory.
    static std::unique_ptr<InstallerFile> Prepare(std::string* whyNot = nullptr);

    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    const wxString& Directory() const { return m_directory; }
    const wxString& Path() const { return m_path; }

    // Creates online.exe, new and exclusive: while it is held nobody else may
    // write, rename or delete it (Windows), and no link is followed (POSIX).
    FileStatus Create();
    bool IsCreated() const { return m_created; }
    FileStatus Write(const void* data, size_t size);
    // Empties the file through the held handle, to be written again from its
    // first byte.
    FileStatus Restart();

    // Ends writing. From here the file is only read, through a handle of the
    // very file written, opened again at once and sharing reading only; false
    // when that fails (another process holds it open for writing) or it is no
    // longer the file written. Nobody else writes to it from its creation to
    // here, so the digest of the blocks written is the file's: on POSIX it is
    // in the run's own directory, reached only through descriptors; on
    // Windows it is held without sharing writing throughout, except for the
    // instant between the writing handle's close and the reading one's open,
    // which only the user's own processes (the directory's access list) could
    // use, as they could write into this process itself. Call it on the
    // writing thread.
    bool FinishWriting();

    // The size through the held handle; none when unknown.
    std::optional<std::int64_t> Size() const;
    // Feeds the whole file, from its start, to sink in blocks; false on a read
    // error.
    bool ReadAll(const std::function<void(const void* data, size_t size)>& sink) const;

    // Deletes the file (the handle is closed first) and the run's directory
    // with it; true when the directory went, false when something else in
    // it keeps it (a later run's clean-up then removes it).
    bool Remove();

    // Starts the file as a separate process with arguments (UTF-8) after its
    // name, with its directory as the working directory, and does not wait.
    // On POSIX both are reached through the held directory, not through
    // Directory() or Path(), and the process inherits no descriptor beyond
    // the standard three. The handle stays open (until the process ends).
    // The system's error when it refused to start it.
    FileStatus Launch(const std::vector<std::string>& arguments = {});
    // The started installer's process id; 0 when none is known.
    long ProcessId() const { return m_processId; }
    // Waits until the started installer ends: its exit status (on POSIX
    // 128 + the signal that ended it, as shells say); none when there is no
    // process to wait for.
    std::optional<int> WaitForExit();

private:
    InstallerFile(wxString directory, std::intptr_t directoryHandle);
    void CloseHandle();

    wxString m_directory;
    wxString m_path;
    // A file descriptor (POSIX) or a HANDLE (Windows); -1 when none.
    std::intptr_t m_directoryHandle = -1;
    // POSIX: the per-user directory that holds the run's; -1 on Windows.
    std::intptr_t m_parentHandle = -1;
    std::intptr_t m_handle = -1;
    bool m_writing = false;
    bool m_created = false; // stays true once writing ended, until Remove
    // Identity of the file as created, to recognise it when opened again.
    std::uint64_t m_identity[2] = {0, 0};
    // The started installer: a process HANDLE (Windows) or pid (POSIX).
    std::intptr_t m_process = -1;
    long m_processId = 0;
};
