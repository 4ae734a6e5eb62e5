#include "LogFile.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <vector>

namespace {

// A SID of the process token: its user, or the default owner of what it
// makes (Administrators, for an elevated administrator and for SYSTEM).
std::vector<unsigned char> TokenSid(TOKEN_INFORMATION_CLASS kind)
{
    std::vector<unsigned char> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size && GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        const PSID found = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                             : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        const auto* bytes = static_cast<const unsigned char*>(found);
        sid.assign(bytes, bytes + GetLengthSid(found));
    }
    CloseHandle(token);
    return sid;
}

bool OwnedByUs(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool ours = false;
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        std::vector<unsigned char> sid = TokenSid(kind);
        ours = ours || (!sid.empty() && EqualSid(owner, sid.data()));
    }
    LocalFree(descriptor);
    return ours;
}

// "D:P(A;;FA;;;<user>)": full access for the current user alone, nothing
// inherited from the directory.
PSECURITY_DESCRIPTOR UserOnlyDescriptor()
{
    std::vector<unsigned char> user = TokenSid(TokenUser);
    LPWSTR sid = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(user.data(), &sid))
        return nullptr;
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

std::string ErrorText(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

} // namespace

std::FILE* OpenLogFile(const std::string& path, std::string& why)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        why = "the path is not UTF-8";
        return nullptr;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length);
    const PSECURITY_DESCRIPTOR descriptor = UserOnlyDescriptor();
    if (!descriptor) {
        why = ErrorText(GetLastError());
        return nullptr;
    }
    // Not inherited by the installer; a link or junction at the path is
    // opened itself, not followed, and then refused.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, &attributes,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD opened = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        why = ErrorText(opened);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK)
        why = "it is not a regular file";
    else if (!GetFileInformationByHandle(file, &info))
        why = ErrorText(GetLastError());
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        why = "it is a link";
    else if (info.nNumberOfLinks != 1)
        why = "it has another hard link";
    else if (opened == ERROR_ALREADY_EXISTS && !OwnedByUs(file))
        why = "it belongs to another user";
    else if (!SetEndOfFile(file))
        why = ErrorText(GetLastError());
    if (!why.empty()) {
        CloseHandle(file);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        why = "no descriptor for it";
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
        _close(fd);
        why = "no stream for it";
    }
    return stream;
}

void CutLogFileBack(std::FILE* file, long size)
{
    if (_chsize_s(_fileno(file), size) == 0)
        std::fseek(file, size, SEEK_SET);
}
