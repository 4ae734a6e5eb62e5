#include "install/PartStore.h"

#include "install/UserOnly_msw.h"

#include <wx/wfstream.h>

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace useronly;

const wchar_t* const DIRECTORY_NAME = L"OnlineInstaller";
const wchar_t* const PART_NAME = L"download.part";

// A file of ours with no other link, not a reparse point: null otherwise.
HANDLE OpenOwnFile(const std::wstring& path)
{
    // Sharing deletion: a run that keeps a part meanwhile replaces this one.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        info.nNumberOfLinks != 1 || !OwnedByUs(file)) {
        CloseHandle(file);
        return nullptr;
    }
    return file;
}

bool WriteAll(HANDLE file, const char* bytes, size_t size)
{
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

std::wstring Wide(const wxString& text)
{
    return text.ToStdWstring();
}

} // namespace

PartStore::PartStore(wxString directory, std::intptr_t handle) : m_directory(std::move(directory)), m_handle(handle) {}

PartStore::~PartStore()
{
    CloseHandle(AsHandle(m_handle));
}

std::unique_ptr<PartStore> PartStore::Open(std::string* why)
{
    // SYSTEM's too, which deployment tools run the program as.
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
        if (why)
            *why = "there is no local application data folder";
        return nullptr;
    }
    return Open(wxString(path), why);
}

// Held open without sharing deletion while the run lasts: nobody can swap
// it for another directory or a junction meanwhile.
std::unique_ptr<PartStore> PartStore::Open(const wxString& cacheBase, std::string* why)
{
    const std::wstring directory = Wide(cacheBase) + L"\\" + DIRECTORY_NAME;
    const auto refuse = [&](const std::string& problem) -> std::unique_ptr<PartStore> {
        if (why)
            *why = std::string(wxString(directory).utf8_str()) + " will not do (" + problem + ")";
        return nullptr;
    };
    const std::wstring sddl = CurrentUserOnlyDescriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return refuse("no access list for the user alone");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    CreateDirectoryW(directory.c_str(), &attributes);
    const HANDLE held = CreateFileW(directory.c_str(), READ_CONTROL | WRITE_DAC | FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::string problem;
    BY_HANDLE_FILE_INFORMATION info;
    if (held == INVALID_HANDLE_VALUE)
        problem = "Windows error " + std::to_string(GetLastError());
    else if (!GetFileInformationByHandle(held, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
             (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        problem = "it is not a directory";
    else if (!OwnedByUs(held))
        problem = "it belongs to another user";
    // One made before, or by hand, gets the user-only list too.
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (problem.empty() && (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
                            SetSecurityInfo(held, SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr) != ERROR_SUCCESS))
        problem = "its access list cannot be set to the user alone";
    LocalFree(descriptor);
    if (!problem.empty()) {
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        return refuse(problem);
    }
    return std::unique_ptr<PartStore>(new PartStore(wxString(directory), reinterpret_cast<std::intptr_t>(held)));
}

std::optional<KeptPart> PartStore::Kept()
{
    const std::wstring path = Wide(m_directory) + L"\\" + PART_NAME;
    const HANDLE file = OpenOwnFile(path);
    if (!file) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            RemoveKept();
        return std::nullopt;
    }
    char header[MAX_KEPT_HEADER_BYTES];
    DWORD got = 0;
    LARGE_INTEGER size;
    size_t headerBytes = 0;
    const bool read = ReadFile(file, header, sizeof header, &got, nullptr) && got > 0;
    const std::optional<KeptPart> part = read ? ParseKeptHeader(std::string(header, got), &headerBytes) : std::nullopt;
    const bool whole = part && GetFileSizeEx(file, &size) &&
                       size.QuadPart == static_cast<LONGLONG>(headerBytes) + part->length;
    CloseHandle(file);
    if (!whole) {
        RemoveKept();
        return std::nullopt;
    }
    m_headerBytes = headerBytes;
    return part;
}

std::unique_ptr<wxInputStream> PartStore::ReadKept()
{
    const HANDLE file = m_headerBytes ? OpenOwnFile(Wide(m_directory) + L"\\" + PART_NAME) : nullptr;
    if (!file)
        return nullptr;
    LARGE_INTEGER start;
    start.QuadPart = static_cast<LONGLONG>(m_headerBytes);
    // The toolkit's files are the C library's descriptors; closing it closes the handle.
    const int fd = SetFilePointerEx(file, start, nullptr, FILE_BEGIN)
                       ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY)
                       : -1;
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<wxFileInputStream>(fd);
}

void PartStore::RemoveKept()
{
    DeleteFileW((Wide(m_directory) + L"\\" + PART_NAME).c_str());
    m_headerBytes = 0;
}

// Written under a name of its own and moved into place once whole, so a run
// reading the part meanwhile reads the one before, whole.
bool PartStore::Keep(const KeptPart& part, const std::function<bool(const Sink&)>& read)
{
    const std::wstring final = Wide(m_directory) + L"\\" + PART_NAME;
    wchar_t suffix[40];
    wsprintfW(suffix, L".new-%08lx%08lx", GetCurrentProcessId(), static_cast<unsigned long>(GetTickCount64()));
    const std::wstring temporary = final + suffix;
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::string header = FormatKeptHeader(part);
    bool written = WriteAll(file, header.data(), header.size());
    std::int64_t left = part.length;
    const bool fed = written && read([&](const void* data, size_t size) {
        const size_t wanted = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
        if (written && wanted > 0) {
            written = WriteAll(file, static_cast<const char*>(data), wanted);
            left -= static_cast<std::int64_t>(wanted);
        }
    });
    CloseHandle(file);
    const bool ok = fed && written;
    if (!ok || left != 0 || !MoveFileExW(temporary.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}
