#pragma once

#include <string>
#include <vector>

// The proxy lists of Windows' Internet Options and WinHTTP, read without any
// system call so they can be checked everywhere.

// The proxy for scheme ("http", "https") from a list such as
// "host:port", "http=a:1;https=b:2" or "a:1 b:2": the entry for the scheme,
// else the first one without a scheme, else a SOCKS one; "" when none fits.
std::string PickProxy(const std::string& list, const std::string& scheme);

// Whether host goes direct by a bypass list such as "<local>;*.corp;10.*":
// wildcard patterns without case, "<local>" for names without a dot, and
// loopback names and addresses always unless "<-loopback>" is listed.
bool BypassesProxy(const std::string& host, const std::string& bypassList);

// The environment variables libcurl reads for the proxy of a URL of scheme
// (lower case), in its order: <scheme>_proxy, its upper-case name but for
// http (a CGI program gets HTTP_PROXY from a request's header), all_proxy,
// ALL_PROXY.
std::vector<std::string> ProxyVariableNames(const std::string& scheme);
