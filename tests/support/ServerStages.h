#pragma once

#include "LoopbackServer.h"

#include <functional>
#include <string>

// The end-to-end tests' server, one stage per request of a run.
namespace stages {

// The installer a test serves: its bytes, their signature and its URL.
struct Release
{
    std::string bytes;
    std::string signature;
    std::string url;
};

// What the server does with one of a run's three requests.
using Stage = std::function<void(Exchange&, const Release&)>;

Stage Answer(int status, const std::string& body, bool withLength = true);
Stage Raw(const std::string& bytes);
// Headers announcing length, then the first sent bytes of the installer.
Stage Download(std::function<size_t(const Release&)> length, std::function<size_t(const Release&)> sent,
               bool stallAfter = false);
Stage Lookup(std::function<std::string(const Release&)> answer);

extern const Stage SILENT;  // says nothing for 20 s
extern const Stage HANG_UP; // closes without an answer
extern const Stage GOOD_LIST;
extern const Stage GOOD_LOOKUP;
extern const Stage GOOD_DOWNLOAD;

// The path of a request, also when it came through a proxy (absolute form).
std::string RequestPath(const Exchange& x);

// A server handler that answers the device list, the lookup and anything
// else (the download) by the three stages, copies of its own.
LoopbackServer::Handler ServeStages(Stage list, Stage lookup, Stage download, Release release);

} // namespace stages
