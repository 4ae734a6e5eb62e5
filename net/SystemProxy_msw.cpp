#include "net/SystemProxy.h"

#include "net/ProxyRules.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <mutex>
#include <optional>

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

// One WinHTTP session for the run's requests, so a script is fetched once;
// detection that found nothing is not tried again (it can take seconds).
std::mutex g_autoProxyMutex;
HINTERNET g_autoProxySession = nullptr;
bool g_detectionFailed = false;

// An auto-config script or auto-detection, resolved by WinHTTP for this URL.
std::optional<ProxyChoice> FromAutoProxy(const Target& target, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& ie)
{
    const std::lock_guard<std::mutex> lock(g_autoProxyMutex);
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (ie.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    }
    if (ie.fAutoDetect && !g_detectionFailed) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    if (options.dwFlags == 0)
        return std::nullopt;
    if (!g_autoProxySession) {
        g_autoProxySession = WinHttpOpen(L"OnlineInstaller", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0);
        if (!g_autoProxySession)
            return std::nullopt;
        // Detection on a network without it must not hold the program up for long.
        WinHttpSetTimeouts(g_autoProxySession, 5000, 5000, 5000, 5000);
    }
    WINHTTP_PROXY_INFO info = {};
    std::optional<ProxyChoice> choice;
    if (WinHttpGetProxyForUrl(g_autoProxySession, target.url.c_str(), &options, &info)) {
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            choice = FromLists(target, info.lpszProxy, info.lpszProxyBypass);
        if (!choice)
            choice = ProxyChoice{ProxyChoice::Kind::DIRECT, {}};
        Free(info);
    } else if (GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED) {
        g_detectionFailed = true;
    }
    return choice;
}

// The proxy variable libcurl reads for this scheme carries a user and
// password: the user set it for this program, over the system's proxy.
bool VariableHasCredentials(const std::string& scheme)
{
    const char* names[] = {scheme == "https" ? "https_proxy" : "http_proxy", scheme == "https" ? "HTTPS_PROXY" : "",
                           "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        const char* value = *name ? std::getenv(name) : nullptr;
        if (!value || !*value)
            continue;
        const std::string proxy = value;
        const size_t start = proxy.find("://") == std::string::npos ? 0 : proxy.find("://") + 3;
        const size_t at = proxy.find('@', start);
        return at != std::string::npos && at < proxy.find('/', start);
    }
    return false;
}

} // namespace

ProxyChoice SystemProxyFor(const std::string& url)
{
    const std::optional<Target> target = Crack(url);
    if (!target)
        return ProxyChoice();
    if (VariableHasCredentials(target->scheme))
        return ProxyChoice();
    std::optional<ProxyChoice> choice;

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        if (ie.fAutoDetect || ie.lpszAutoConfigUrl)
            choice = FromAutoProxy(*target, ie);
        // A script that cannot be had falls back to the manual proxy, as browsers do.
        if (!choice && ie.lpszProxy)
            choice = FromLists(*target, ie.lpszProxy, ie.lpszProxyBypass);
        for (LPWSTR text : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass})
            if (text)
                GlobalFree(text);
    }
    if (!choice) {
        WINHTTP_PROXY_INFO info = {};
        if (WinHttpGetDefaultProxyConfiguration(&info)) {
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
                choice = FromLists(*target, info.lpszProxy, info.lpszProxyBypass);
            Free(info);
        }
    }
    return choice ? *choice : ProxyChoice();
}
