#pragma once

#include "net/HttpOptions.h"

#include <string>

// Where the update server is; the program fills it from its build settings.
struct ServerEndpoint
{
    std::string host;
    int port = 80;
    HttpOptions http;
};
