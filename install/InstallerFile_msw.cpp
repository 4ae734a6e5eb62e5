#include "install/InstallerFile.h"

#include "install/UserOnly_msw.h"
#include "install/WindowsArguments.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <string>
#include <vector>

// RtlGenRandom from advapi32 (a KnownDLL), as ntsecapi.h declares it.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace {

using namespace useronly;

const wchar_t* const FILE_NAME = L"online.exe";
const wchar_t* const DIRECTORY_PREFIX = L"OnlineInstaller-";

std::wstring WithSlash(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

bool IsDotEntry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// An earlier run's directory is gone once its online.exe can be deleted: a
// running program (ours or the installer) still holds that file without
// sharing deletion. What the installer left beside itself goes with it; a
// subdirectory keeps the directory.
//
// Only a directory of ours, held open without sharing deletion while its
// files go: in a temporary directory that others may write (C:\Windows\Temp,
// when SYSTEM runs the program) a directory of another user's, or one
// swapped for a junction halfway, would otherwise have us delete files
// elsewhere with our rights.
void RemoveEarlierRun(const std::wstring& directory)
{
    const HANDLE held = CreateFileW(directory.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ours = GetFileInformationByHandle(held, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && OwnedByUs(held);
    const std::wstring installer = directory + L"\\" + FILE_NAME;
    if (!ours || (!DeleteFileW(installer.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)) {
        CloseHandle(held);
        return;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                DeleteFileW((directory + L"\\" + entry.cFileName).c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    CloseHandle(held);
    // A junction put in its place now is removed itself, not what it leads to.
    RemoveDirectoryW(directory.c_str());
}

void RemoveStale(const std::wstring& temp)
{
    DeleteFileW((temp + FILE_NAME).c_str());
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((temp + DIRECTORY_PREFIX + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        // A link or junction at that name is not ours to walk into.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !IsDotEntry(entry.cFileName))
            RemoveEarlierRun(temp + entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

bool FileIdentity(HANDLE file, std::uint64_t identity[2])
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    identity[0] = info.dwVolumeSerialNumber;
    identity[1] = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

} // namespace

InstallerFile::InstallerFile(wxString directory, std::intptr_t directoryHandle)
    : m_directory(std::move(directory)), m_path(m_directory + "\\" + FILE_NAME), m_directoryHandle(directoryHandle)
{
}

std::unique_ptr<InstallerFile> InstallerFile::Prepare(std::string* whyNot)
{
    // GetTempPath2 gives SYSTEM C:\Windows\SystemTemp, which only SYSTEM and
    // administrators may write; others get what GetTempPath gives. Older
    // systems lack it.
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto getTempPath2 = kernel ? reinterpret_cast<GetTempPath2Fn>(
                                           reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
                                     : nullptr;
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = (getTempPath2 ? getTempPath2 : GetTempPathW)(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        if (whyNot)
            *whyNot = length == 0 ? "no temporary directory (" + FileStatus{static_cast<int>(GetLastError())}.Describe() + ")"
                                  : "the temporary directory's path is longer than MAX_PATH";
        return nullptr;
    }
    return Prepare(wxString(temp), whyNot);
}

std::unique_ptr<InstallerFile> InstallerFile::Prepare(const wxString& tempDir, std::string* whyNot)
{
    const std::wstring temp = WithSlash(tempDir.ToStdWstring());
    RemoveStale(temp);

    const auto fail = [whyNot](const std::string& what, DWORD error) -> std::unique_ptr<InstallerFile> {
        if (whyNot)
            *whyNot = what + " (" + FileStatus{static_cast<int>(error)}.Describe() + ")";
        return nullptr;
    };
    const std::wstring sddl = CurrentUserOnlyDescriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail("no access list for this user alone could be made", GetLastError());
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    std::wstring directory;
    DWORD error = ERROR_SUCCESS;
    // New, never an existing one: a name that exists takes another.
    for (int attempt = 0; attempt < 16 && directory.empty(); ++attempt) {
        unsigned char random[8];
        if (!SystemFunction036(random, sizeof random)) {
            error = GetLastError();
            break;
        }
        wchar_t name[sizeof random * 2 + 1];
        for (size_t i = 0; i < sizeof random; ++i)
            wsprintfW(name + 2 * i, L"%02x", random[i]);
        const std::wstring candidate = temp + DIRECTORY_PREFIX + name;
        if (CreateDirectoryW(candidate.c_str(), &attributes))
            directory = candidate;
        else if ((error = GetLastError()) != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    if (directory.empty())
        return fail("no directory of this run's own could be made in " + std::string(wxString(temp).utf8_str()),
                    error);
    return std::unique_ptr<InstallerFile>(new InstallerFile(wxString(directory), -1));
}

InstallerFile::~InstallerFile()
{
    CloseHandle();
    if (m_process != -1)
        ::CloseHandle(AsHandle(m_process));
}

void InstallerFile::CloseHandle()
{
    if (m_handle != -1)
        ::CloseHandle(AsHandle(m_handle));
    m_handle = -1;
    m_writing = false;
}

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr int DISK_QUOTA_EXCEEDED = 1295;

bool InstallerFile::FileStatus::DiskFull() const
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == DISK_QUOTA_EXCEEDED;
}

std::string InstallerFile::FileStatus::Describe() const
{
    return "Windows error " + std::to_string(error);
}

InstallerFile::FileStatus InstallerFile::Create()
{
    if (m_handle != -1)
        return {ERROR_ALREADY_EXISTS};
    // Sharing reading only: while this handle is open, nobody else can open
    // the file for writing, rename it or delete it.
    const HANDLE file = CreateFileW(m_path.wc_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {static_cast<int>(GetLastError())};
    if (!FileIdentity(file, m_identity)) {
        const int error = static_cast<int>(GetLastError());
        ::CloseHandle(file);
        return {error};
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_writing = true;
    m_created = true;
    return {};
}

InstallerFile::FileStatus InstallerFile::Write(const void* data, size_t size)
{
    if (!m_writing)
        return {ERROR_INVALID_HANDLE};
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(AsHandle(m_handle), bytes, chunk, &written, nullptr))
            return {static_cast<int>(GetLastError())};
        if (written == 0)
            return {ERROR_DISK_FULL};
        bytes += written;
        size -= written;
    }
    return {};
}

InstallerFile::FileStatus InstallerFile::Restart()
{
    if (!m_writing)
        return {ERROR_INVALID_HANDLE};
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(AsHandle(m_handle), start, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(m_handle)))
        return {static_cast<int>(GetLastError())};
    return {};
}

// Windows starts no image while a handle with write access to it is open, so
// the writing handle gives way to a read-only one. A bridge handle, opened
// before the writer closes, keeps the file from being deleted or renamed
// throughout; only between the writer's close and the final open may another
// process of the user open it for writing, and one that still holds it then
// makes the final open fail (a sharing violation).
bool InstallerFile::FinishWriting()
{
    if (!m_writing)
        return false;
    const HANDLE bridge = CreateFileW(m_path.wc_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    CloseHandle();
    if (bridge == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE file = CreateFileW(m_path.wc_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ::CloseHandle(bridge);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::uint64_t identity[2];
    if (!FileIdentity(file, identity) || identity[0] != m_identity[0] || identity[1] != m_identity[1]) {
        ::CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

std::optional<std::int64_t> InstallerFile::Size() const
{
    LARGE_INTEGER size;
    if (m_handle == -1 || !GetFileSizeEx(AsHandle(m_handle), &size))
        return std::nullopt;
    return static_cast<std::int64_t>(size.QuadPart);
}

bool InstallerFile::ReadAll(const std::function<void(const void*, size_t)>& sink) const
{
    if (m_handle == -1)
        return false;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(AsHandle(m_handle), start, nullptr, FILE_BEGIN))
        return false;
    std::vector<char> block(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(m_handle), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
            return false;
        if (got == 0)
            return true;
        sink(block.data(), got);
    }
}

bool InstallerFile::Remove()
{
    CloseHandle();
    m_created = false;
    DeleteFileW(m_path.wc_str());
    return RemoveDirectoryW(m_directory.wc_str());
}

// ShellExecuteEx rather than CreateProcess: a driver installer usually asks
// for elevation, which only the shell can prompt for. The read handle stays
// open across it and after: starting an image needs no more than reading.
InstallerFile::FileStatus InstallerFile::Launch(const std::vector<std::string>& arguments)
{
    if (m_handle == -1 || m_writing)
        return {ERROR_INVALID_HANDLE};
    const std::wstring file = m_path.ToStdWstring();
    const std::wstring directory = m_directory.ToStdWstring();
    const std::wstring parameters = wxString::FromUTF8(JoinWindowsArguments(arguments)).ToStdWstring();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS: a handle to wait on for the installer's exit code.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return {static_cast<int>(GetLastError())};
    if (info.hProcess) {
        m_process = reinterpret_cast<std::intptr_t>(info.hProcess);
        m_processId = static_cast<long>(GetProcessId(info.hProcess));
    }
    return {};
}

// Messages are dispatched while waiting: an installer that broadcasts to
// every top-level window (a changed setting, DDE) would otherwise wait for
// ours.
std::optional<int> InstallerFile::WaitForExit()
{
    if (m_process == -1)
        return std::nullopt;
    const HANDLE process = AsHandle(m_process);
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1)
            break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DWORD status = 0;
    const bool known = WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
    ::CloseHandle(process);
    m_process = -1;
    if (!known)
        return std::nullopt;
    return static_cast<int>(status);
}
