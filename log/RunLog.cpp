#include "log/RunLog.h"

#include "LogFile.h"
#include "log/LogText.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace runlog {

namespace {

std::mutex g_mutex;
std::FILE* g_file = nullptr;
std::string g_path;
bool g_failureTold = false;

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // Under g_mutex: gmtime's buffer is shared.
    const std::tm* utc = std::gmtime(&seconds);
    char text[32] = "";
    if (!utc || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc) == 0)
        return text;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
    return text + std::string(fraction);
}

std::string CannotBeWritten(const std::string& path, const std::string& why)
{
    return "the log " + Escaped(path) + " cannot be written: " + why;
}

// The stamped line in one write; false, with the error, when it failed
// (what it wrote of the line is cut off again).
bool WriteLine(const std::string& text, std::string& why)
{
    const std::string line = UtcNow() + " " + Escaped(text, false) + "\n";
    const long before = std::ftell(g_file);
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), g_file) == line.size())
        return true;
    const int error = errno;
    std::clearerr(g_file);
    if (before >= 0)
        CutLogFileBack(g_file, before);
    why = error ? std::strerror(error) : "the write failed";
    return false;
}

} // namespace

bool Open(const std::string& path, const std::string& firstLine, std::string& why)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file)
        std::fclose(g_file);
    std::string reason;
    g_file = OpenLogFile(path, reason);
    g_path = path;
    g_failureTold = false;
    if (!g_file) {
        why = CannotBeWritten(path, reason);
        return false;
    }
    // Unbuffered: each line goes to the file in one write of its own, and a
    // failed one leaves nothing behind to be written later.
    std::setvbuf(g_file, nullptr, _IONBF, 0);
    if (!WriteLine(firstLine, reason)) {
        std::fclose(g_file);
        g_file = nullptr;
        why = CannotBeWritten(path, reason);
        return false;
    }
    return true;
}

bool IsOpen()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_file != nullptr;
}

bool Line(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_file)
        return true;
    std::string why;
    if (WriteLine(text, why))
        return true;
    if (!g_failureTold)
        std::fprintf(stderr, "OnlineInstaller: %s\n", CannotBeWritten(g_path, why).c_str());
    g_failureTold = true;
    return false;
}

void Close()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file)
        std::fclose(g_file);
    g_file = nullptr;
}

} // namespace runlog
