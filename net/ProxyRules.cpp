#include "net/ProxyRules.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::vector<std::string> Entries(const std::string& list)
{
    std::vector<std::string> entries;
    std::string entry;
    for (const char c : list + ";") {
        if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!entry.empty())
                entries.push_back(entry);
            entry.clear();
        } else {
            entry += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return entries;
}

// "http://host:port/" as "host:port".
std::string WithoutScheme(std::string proxy)
{
    const size_t scheme = proxy.find("://");
    if (scheme != std::string::npos)
        proxy.erase(0, scheme + 3);
    while (!proxy.empty() && proxy.back() == '/')
        proxy.pop_back();
    return proxy;
}

bool Matches(const char* pattern, const char* text)
{
    if (*pattern == 0)
        return *text == 0;
    if (*pattern == '*')
        return Matches(pattern + 1, text) || (*text != 0 && Matches(pattern, text + 1));
    return *text != 0 && *pattern == *text && Matches(pattern + 1, text + 1);
}

bool IsLoopback(const std::string& host)
{
    return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" || host == "[::1]";
}

} // namespace

std::string PickProxy(const std::string& list, const std::string& scheme)
{
    std::string generic;
    std::string socks;
    for (const std::string& entry : Entries(list)) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (generic.empty())
                generic = WithoutScheme(entry);
            continue;
        }
        const std::string name = entry.substr(0, equals);
        const std::string proxy = WithoutScheme(entry.substr(equals + 1));
        if (proxy.empty())
            continue;
        if (name == scheme)
            return proxy;
        if (name == "socks" && socks.empty())
            socks = "socks4://" + proxy;
    }
    return generic.empty() ? socks : generic;
}

bool BypassesProxy(const std::string& rawHost, const std::string& bypassList)
{
    std::string host;
    for (const char c : rawHost)
        host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool loopbackBypassed = true;
    for (const std::string& entry : Entries(bypassList)) {
        if (entry == "<-loopback>")
            loopbackBypassed = false;
        else if (entry == "<local>" ? host.find('.') == std::string::npos && host.find(':') == std::string::npos
                                    : Matches(WithoutScheme(entry).c_str(), host.c_str()))
            return true;
    }
    return loopbackBypassed && IsLoopback(host);
}

std::vector<std::string> ProxyVariableNames(const std::string& scheme)
{
    std::vector<std::string> names = {scheme + "_proxy"};
    if (scheme != "http") {
        std::string upper = names[0];
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        names.push_back(upper);
    }
    names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
    return names;
}
