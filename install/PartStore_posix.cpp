#include "install/PartStore.h"

#include "install/DirectoryChecks_posix.h"

#include <wx/wfstream.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using namespace posixdir;

const char* const DIRECTORY_NAME = "OnlineInstaller";
const char* const PART_NAME = "download.part";

std::string Narrow(const wxString& text)
{
    return std::string(text.fn_str());
}

// A regular file of ours with no other name, reached without following a
// link (a FIFO would not even open: O_NONBLOCK); -1 for anything else.
int OpenOwnFile(int directory, const char* name)
{
    Fd fd(openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() ||
        info.st_nlink != 1)
        return -1;
    return fd.Release();
}

bool WriteAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

PartStore::PartStore(wxString directory, std::intptr_t handle) : m_directory(std::move(directory)), m_handle(handle) {}

PartStore::~PartStore()
{
    close(static_cast<int>(m_handle));
}

std::unique_ptr<PartStore> PartStore::Open(std::string* why)
{
    const std::string cache = UserCacheDirectory();
    if (cache.empty()) {
        if (why)
            *why = "there is no cache directory (neither XDG_CACHE_HOME nor HOME is an absolute path)";
        return nullptr;
    }
    return Open(wxString(cache.c_str(), *wxConvFileName), why);
}

// The cache directory may be a link (to another disk, say); what counts is
// that only the user (or root) can change what is in it. The directory of
// ours in it is never reached through a link.
std::unique_ptr<PartStore> PartStore::Open(const wxString& cacheBase, std::string* why)
{
    const std::string base = Narrow(cacheBase);
    std::string problem;
    // Made when missing only where nobody else can steer it: a HOME that
    // names another user's home gets nothing made in it.
    const size_t slash = base.find_last_of('/');
    if (access(base.c_str(), F_OK) != 0 && slash != std::string::npos && slash + 1 < base.size()) {
        const Fd parent(open(slash == 0 ? "/" : base.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.Get() >= 0 && UnsafeToCreateIn(parent.Get()).empty())
            mkdirat(parent.Get(), base.substr(slash + 1).c_str(), S_IRWXU);
    }
    const Fd cache(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    problem = cache.Get() < 0 ? std::strerror(errno) : UnsafeToCreateIn(cache.Get());
    if (problem.empty()) {
        mkdirat(cache.Get(), DIRECTORY_NAME, S_IRWXU);
        Fd own(OpenDirectoryAt(cache.Get(), DIRECTORY_NAME));
        if (own.Get() >= 0 && IsPrivate(own.Get()))
            return std::unique_ptr<PartStore>(new PartStore(
                wxString((base + "/" + DIRECTORY_NAME).c_str(), *wxConvFileName), own.Release()));
        problem = base + "/" + DIRECTORY_NAME + " will not do (" + WhyNotPrivate(cache.Get(), DIRECTORY_NAME) + ")";
    } else {
        problem = base + " will not do (" + problem + ")";
    }
    if (why)
        *why = problem;
    return nullptr;
}

std::optional<KeptPart> PartStore::Kept()
{
    const Fd file(OpenOwnFile(static_cast<int>(m_handle), PART_NAME));
    if (file.Get() < 0) {
        // Whatever else is at the name is not a part of ours.
        struct stat info;
        if (fstatat(static_cast<int>(m_handle), PART_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0)
            RemoveKept();
        return std::nullopt;
    }
    char header[MAX_KEPT_HEADER_BYTES];
    const ssize_t got = pread(file.Get(), header, sizeof header, 0);
    struct stat info;
    size_t headerBytes = 0;
    const std::optional<KeptPart> part =
        got > 0 ? ParseKeptHeader(std::string(header, static_cast<size_t>(got)), &headerBytes) : std::nullopt;
    // Cut short (a run that ended while keeping it, a full disk): not a part.
    if (!part || fstat(file.Get(), &info) != 0 ||
        info.st_size != static_cast<off_t>(headerBytes) + static_cast<off_t>(part->length)) {
        RemoveKept();
        return std::nullopt;
    }
    m_headerBytes = headerBytes;
    return part;
}

std::unique_ptr<wxInputStream> PartStore::ReadKept()
{
    Fd file(OpenOwnFile(static_cast<int>(m_handle), PART_NAME));
    if (file.Get() < 0 || m_headerBytes == 0 || lseek(file.Get(), static_cast<off_t>(m_headerBytes), SEEK_SET) < 0)
        return nullptr;
    // The stream closes the descriptor.
    return std::make_unique<wxFileInputStream>(file.Release());
}

void PartStore::RemoveKept()
{
    unlinkat(static_cast<int>(m_handle), PART_NAME, 0);
    m_headerBytes = 0;
}

// Written under a name of its own and renamed into place once whole, so a
// run reading the part meanwhile reads the one before, whole.
bool PartStore::Keep(const KeptPart& part, const std::function<bool(const Sink&)>& read)
{
    const int directory = static_cast<int>(m_handle);
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return false;
    std::string name = std::string(PART_NAME) + ".new-";
    static const char HEX[] = "0123456789abcdef";
    for (const unsigned char byte : random)
        name += {HEX[byte >> 4], HEX[byte & 15]};
    const Fd file(openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
    if (file.Get() < 0)
        return false;
    const std::string header = FormatKeptHeader(part);
    bool written = WriteAll(file.Get(), header.data(), header.size());
    std::int64_t left = part.length;
    const bool fed = written && read([&](const void* data, size_t size) {
        const size_t wanted = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
        if (written && wanted > 0) {
            written = WriteAll(file.Get(), static_cast<const char*>(data), wanted);
            left -= static_cast<std::int64_t>(wanted);
        }
    });
    const bool ok = fed && written;
    if (!ok || left != 0 || renameat(directory, name.c_str(), directory, PART_NAME) != 0) {
        unlinkat(directory, name.c_str(), 0);
        return false;
    }
    return true;
}
