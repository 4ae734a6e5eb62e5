/*
 * Builds ready-made server behaviour as callables that write to an exchange, and picks one of
 * three for a request by its path. The builders capture their arguments by value, so a stage still
 * works after the caller's strings and functions are gone. ServeStages hands the chosen stage the
 * release it was given, which lets a stage work out its answer when the request arrives.
 */
#include "ServerStages.h"

#include "Scenario.h"

using namespace std::chrono_literals;

namespace stages {

Stage Answer(int status, const std::string& body, bool withLength)
{
    return [=](Exchange& x, const Release&) { x.Send(HttpAnswer(status, body, withLength)); };
}

Stage Raw(const std::string& bytes)
{
    return [=](Exchange& x, const Release&) { x.Send(bytes); };
}

Stage Download(std::function<size_t(const Release&)> length, std::function<size_t(const Release&)> sent,
               bool stallAfter)
{
    return [=](Exchange& x, const Release& r) {
        x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length(r)) + "\r\n\r\n" +
               r.bytes.substr(0, sent(r)));
        if (stallAfter)
            x.Stall(20s);
    };
}

Stage Lookup(std::function<std::string(const Release&)> answer)
{
    return [=](Exchange& x, const Release& r) { x.Send(HttpAnswer(200, answer(r))); };
}

const Stage SILENT = [](Exchange& x, const Release&) { x.Stall(20s); };
const Stage HANG_UP = [](Exchange&, const Release&) {};
const Stage GOOD_LIST = Answer(200, RERURUV_ID);
const Stage GOOD_LOOKUP = [](Exchange& x, const Release& r) {
    x.Send(HttpAnswer(200, LookupAnswer(r.url, r.signature)));
};
const Stage GOOD_DOWNLOAD = [](Exchange& x, const Release& r) { x.Send(HttpAnswer(200, r.bytes)); };

std::string RequestPath(const Exchange& x)
{
    std::string path = x.Path();
    // In absolute form the search starts at index 7, behind the scheme: host/a has its slash at
    // index 11, which leaves /a. A URL without a slash behind the host means the root.
    if (path.rfind("http://", 0) == 0) {
        const size_t slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    return path;
}

LoopbackServer::Handler ServeStages(Stage list, Stage lookup, Stage download, Release release)
{
    return [list, lookup, download, release](Exchange& x) {
        const std::string p = RequestPath(x);
        const Stage& stage = p == "/onlineinstaller_list" ? list : p.rfind("/?", 0) == 0 ? lookup : download;
        stage(x, release);
    };
}

} // namespace stages
