#include "net/SystemProxy.h"

// The proxy environment variables are how these systems name a proxy, and
// libcurl reads them itself.
ProxyChoice SystemProxyFor(const std::string&, const CancelToken*)
{
    return ProxyChoice();
}
