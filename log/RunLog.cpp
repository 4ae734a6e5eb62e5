/*
 * Keeps one log file for the whole process and writes each message to it as a single line with a
 * UTC timestamp. Opening, querying, writing and closing all take the same mutex, so threads may
 * log at once without mixing their lines. Message text is escaped on its way to the file, but user
 * names and passwords are not removed there: a caller passes URLs and proxies through the two
 * stripping functions first.
 */
#include "log/RunLog.h"

#include "LogFile.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace runlog {

namespace {

std::mutex g_mutex;
std::FILE* g_file = nullptr;

// The length of the UTF-8 sequence at text[at], 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, which also keeps the reads of
    // later bytes in range.
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms and surrogates are not UTF-8 either.
    if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0) ||
        (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
        return 0;
    return length;
}

std::string Printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8Length(text, at);
        if (c == '\n') {
            out += "\\n";
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // Only one byte is consumed after an escape, so decoding resumes at the very next one: E2
        // 82 41 becomes \xE2\x82A.
        ++at;
    }
    return out;
}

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

} // namespace

bool Open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The former file is closed first; if the new one cannot be opened, g_file is null and Line
    // drops its messages.
    if (g_file)
        std::fclose(g_file);
    g_file = OpenLogFile(path);
    return g_file != nullptr;
}

bool IsOpen()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_file != nullptr;
}

void Line(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_file)
        return;
    const std::string line = UtcNow() + " " + Printable(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), g_file);
    // Flushed per line, so what was logged survives a crash of the process.
    std::fflush(g_file);
}

void Close()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file)
        std::fclose(g_file);
    g_file = nullptr;
}

std::string WithoutUserInfo(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string WithoutProxyUserInfo(const std::string& proxy)
{
    const size_t scheme = proxy.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = proxy.rfind('@');
    if (at == std::string::npos || at < start)
        return proxy;
    return proxy.substr(0, start) + proxy.substr(at + 1);
}

} // namespace runlog
