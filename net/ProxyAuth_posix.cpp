#include "net/ProxyAuth.h"

void SetProxyAuthentication(CURL* easy)
{
    // Credentials come only from the proxy variable (user:password@host).
    // With more than one scheme allowed libcurl sends the request without
    // them first and answers only a 407, by the scheme the proxy names.
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    // The answers to a CONNECT, 407s included, are the proxy's, not the
    // installer host's: the transport sees only the tunnelled answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}
