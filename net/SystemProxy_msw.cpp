#include "net/SystemProxy.h"

#include "net/CancelToken.h"
#include "net/ProxyRules.h"

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// winhttp.dll is not a KnownDLL: it is delay-loaded (cmake/DelayLoad.cmake),
// so nothing of it is loaded before the DLL search is limited to System32.

namespace {

std::wstring Widen(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return wide;
}

std::string Narrow(const wchar_t* text)
{
    if (!text)
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], n, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(n - 1));
    return narrow;
}

struct Target
{
    std::wstring url;
    std::string scheme;
    std::string host;
};

std::optional<Target> Crack(const std::string& url)
{
    Target target{Widen(url), {}, {}};
    wchar_t scheme[16] = {};
    wchar_t host[256] = {};
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = ARRAYSIZE(scheme);
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    if (!WinHttpCrackUrl(target.url.c_str(), 0, 0, &parts))
        return std::nullopt;
    target.scheme = Narrow(scheme);
    target.host = Narrow(host);
    return target;
}

// A proxy list with its bypass list, as both configurations give them.
std::optional<ProxyChoice> FromLists(const Target& target, const wchar_t* proxies, const wchar_t* bypass)
{
    const std::string proxy = PickProxy(Narrow(proxies), target.scheme);
    if (proxy.empty())
        return std::nullopt;
    if (BypassesProxy(target.host, Narrow(bypass)))
        return ProxyChoice{ProxyChoice::Kind::DIRECT, {}};
    return ProxyChoice{ProxyChoice::Kind::PROXY, proxy};
}

void Free(WINHTTP_PROXY_INFO& info)
{
    if (info.lpszProxy)
        GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass)
        GlobalFree(info.lpszProxyBypass);
}

std::wstring Take(LPWSTR text)
{
    std::wstring copy = text ? text : L"";
    if (text)
        GlobalFree(text);
    return copy;
}

// The system's proxy settings, read once for the run's requests.
struct Settings
{
    bool autoDetect = false;
    std::wstring autoConfigUrl; // the Internet Options' script, "" for none
    std::optional<std::pair<std::wstring, std::wstring>> manual; // Internet Options: proxies, bypass list
    std::optional<std::pair<std::wstring, std::wstring>> winhttpDefault;
};

Settings ReadSettings()
{
    Settings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        settings.autoDetect = ie.fAutoDetect;
        settings.autoConfigUrl = Take(ie.lpszAutoConfigUrl);
        const bool hasProxy = ie.lpszProxy != nullptr;
        std::wstring proxies = Take(ie.lpszProxy);
        std::wstring bypass = Take(ie.lpszProxyBypass);
        if (hasProxy)
            settings.manual = std::make_pair(std::move(proxies), std::move(bypass));
    }
    WINHTTP_PROXY_INFO info = {};
    if (WinHttpGetDefaultProxyConfiguration(&info)) {
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            settings.winhttpDefault = std::make_pair(std::wstring(info.lpszProxy ? info.lpszProxy : L""),
                                                     std::wstring(info.lpszProxyBypass ? info.lpszProxyBypass : L""));
        Free(info);
    }
    return settings;
}

// Closes the WinHTTP session at exit.
struct Session
{
    HINTERNET handle = nullptr;
    ~Session()
    {
        if (handle)
            WinHttpCloseHandle(handle);
    }
};

// Everything a run learns about its proxies, shared by the main thread's
// requests and the worker's: the settings, what auto-detection found, and the
// answer for each URL, which a download's later attempts reuse. One lookup at
// a time: it may take seconds (auto-detection, a script server), so it runs
// outside the lock while g_busy says so, and a wait for it can give up.
std::mutex g_mutex;
std::condition_variable g_idle;
bool g_busy = false;
std::optional<Settings> g_settings;
std::optional<std::wstring> g_detectedScript; // "" when detection found none
Session g_session;
std::map<std::string, ProxyChoice> g_answers;

// Auto-detection, once a run: it can take seconds, and a network without it
// is not asked again.
void Detect(const Settings& settings)
{
    if (!settings.autoDetect || g_detectedScript)
        return;
    LPWSTR found = nullptr;
    if (WinHttpDetectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &found))
        g_detectedScript = Take(found);
    else
        g_detectedScript = std::wstring();
}

// What every URL's lookup needs; the caller has the lookup (g_busy).
void Prepare()
{
    if (!g_settings)
        g_settings = ReadSettings();
    Detect(*g_settings);
}

bool IsCancelled(const CancelToken* cancel)
{
    return cancel && cancel->Cancelled();
}

// The scripts the run's lookups go by, in the order browsers try them: the
// one auto-detection found, then the Internet Options' own.
std::vector<std::wstring> Scripts(const Settings& settings)
{
    std::vector<std::wstring> scripts;
    if (g_detectedScript && !g_detectedScript->empty())
        scripts.push_back(*g_detectedScript);
    if (!settings.autoConfigUrl.empty() && (scripts.empty() || scripts.front() != settings.autoConfigUrl))
        scripts.push_back(settings.autoConfigUrl);
    return scripts;
}

// The script's answer for this URL, resolved by WinHTTP.
std::optional<ProxyChoice> FromScript(const Target& target, const std::wstring& script)
{
    if (!g_session.handle) {
        g_session.handle = WinHttpOpen(L"OnlineInstaller", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0);
        if (!g_session.handle)
            return std::nullopt;
        // A script server that does not answer must not hold the program up for long.
        WinHttpSetTimeouts(g_session.handle, 5000, 5000, 5000, 5000);
    }
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
    // WinHTTP keeps the script for the session only when it need not log on
    // for it: the logon is offered only to a script server that asks.
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info = {};
    BOOL found = WinHttpGetProxyForUrl(g_session.handle, target.url.c_str(), &options, &info);
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        options.fAutoLogonIfChallenged = TRUE;
        found = WinHttpGetProxyForUrl(g_session.handle, target.url.c_str(), &options, &info);
    }
    if (!found)
        return std::nullopt;
    std::optional<ProxyChoice> choice;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        choice = FromLists(target, info.lpszProxy, info.lpszProxyBypass);
    Free(info);
    return choice ? choice : ProxyChoice{ProxyChoice::Kind::DIRECT, {}};
}

// A script server that does not answer holds each of its steps for up to
// its time-out; between them a cancel is heard.
ProxyChoice Resolve(const Target& target, const Settings& settings, const CancelToken* cancel)
{
    std::optional<ProxyChoice> choice;
    for (const std::wstring& script : Scripts(settings))
        if (!choice && !IsCancelled(cancel))
            choice = FromScript(target, script);
    // A script that cannot be had falls back to the manual proxy, as browsers do.
    if (!choice && settings.manual)
        choice = FromLists(target, settings.manual->first.c_str(), settings.manual->second.c_str());
    if (!choice && settings.winhttpDefault)
        choice = FromLists(target, settings.winhttpDefault->first.c_str(), settings.winhttpDefault->second.c_str());
    return choice ? *choice : ProxyChoice();
}

// The proxy variable libcurl reads for this scheme carries a user and
// password: the user set it for this program, over the system's proxy.
bool VariableHasCredentials(const std::string& scheme)
{
    for (const std::string& name : ProxyVariableNames(scheme)) {
        const char* value = std::getenv(name.c_str());
        if (!value || !*value)
            continue;
        const std::string proxy = value;
        const size_t start = proxy.find("://") == std::string::npos ? 0 : proxy.find("://") + 3;
        const size_t at = proxy.find('@', start);
        return at != std::string::npos && at < proxy.find('/', start);
    }
    return false;
}

// The lookup itself, once no other one runs; a cancelled one keeps nothing.
ProxyChoice Lookup(const std::string& url, const Target& target, const CancelToken* cancel)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_idle.wait(lock, [cancel] { return !g_busy || IsCancelled(cancel); });
    if (IsCancelled(cancel))
        return ProxyChoice();
    if (const auto known = g_answers.find(url); known != g_answers.end())
        return known->second;
    g_busy = true;
    lock.unlock();
    Prepare();
    const ProxyChoice choice = IsCancelled(cancel) ? ProxyChoice() : Resolve(target, *g_settings, cancel);
    lock.lock();
    g_busy = false;
    g_idle.notify_all();
    if (!IsCancelled(cancel))
        g_answers[url] = choice;
    return choice;
}

} // namespace

ProxyChoice SystemProxyFor(const std::string& url, const CancelToken* cancel)
{
    const std::optional<Target> target = Crack(url);
    if (!target)
        return ProxyChoice();
    if (VariableHasCredentials(target->scheme))
        return ProxyChoice();
    // Subscribed outside the lock, which its wake-up takes.
    std::optional<CancelToken::Subscription> wake;
    if (cancel)
        wake.emplace(cancel->OnCancel([] {
            const std::lock_guard<std::mutex> lock(g_mutex);
            g_idle.notify_all();
        }));
    return Lookup(url, *target, cancel);
}
