#pragma once

#include <curl/curl.h>

// Lets a proxy that answers 407 have credentials, with whichever scheme it
// asks for; a proxy that does not ask gets none, nor does any server. Call
// it on each handle that may go through a proxy.
void SetProxyAuthentication(CURL* easy);
