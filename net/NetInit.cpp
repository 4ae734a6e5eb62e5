#include "net/NetInit.h"

#include <curl/curl.h>

void NetInitialize()
{
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)once;
}
