#include "net/ProxyAuth.h"

void SetProxyAuthentication(CURL* easy)
{
    // Offices' proxies want the logged-on user: an empty user and password
    // make SSPI answer Negotiate and NTLM with the current logon, as browsers
    // do. A user and password in the proxy variable replace them (libcurl
    // takes the proxy URL's own over these), for a proxy whose password is
    // not the Windows logon. More than one scheme allowed: libcurl sends
    // nothing until the proxy answers 407 and names its scheme.
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, "");
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, "");
    // The answers to a CONNECT, 407s included, are the proxy's, not the
    // installer host's: the transport sees only the tunnelled answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}
