#pragma once

#include <string>

class CancelToken;

// How a request reaches its URL, as the system's own settings say.
struct ProxyChoice
{
    enum class Kind
    {
        ENVIRONMENT, // the system names none: libcurl's http_proxy, https_proxy, no_proxy, else direct
        DIRECT,      // the system says no proxy for this URL
        PROXY,       // through proxy
    };
    Kind kind = Kind::ENVIRONMENT;
    std::string proxy; // libcurl's form: "host:port" or "socks4://host:port"
};

// Windows asks the way browsers do: the user's Internet Options (a manual
// proxy with its bypass list, an auto-config script or auto-detection), then
// the WinHTTP default; elsewhere the environment is the system's setting.
// A lookup that cancel ends (waiting for another one, between its steps)
// gives the environment's choice; the request is cancelled anyway.
ProxyChoice SystemProxyFor(const std::string& url, const CancelToken* cancel = nullptr);
