#include "server/UpdateServerClient.h"

#include "net/HttpUrl.h"
#include "net/WebPage.h"
#include "server/LookupPath.h"

#include <string>

namespace {

std::unique_ptr<HttpInputStream> SendRequest(const ServerEndpoint& server, const std::string& path)
{
    return HttpUrl("http://" + server.host + ":" + std::to_string(server.port) + path).Open(server.http).stream;
}

// The whole body into bytes; false when it is longer than MAX_ANSWER_BYTES
// (bytes then hold its start) or did not arrive within the time-out.
bool ReadAnswerBytes(HttpInputStream& answer, std::string& bytes)
{
    char block[4096];
    do {
        answer.Read(block, sizeof block);
        bytes.append(block, answer.LastRead());
        if (bytes.size() > MAX_ANSWER_BYTES)
            return false;
    } while (answer.LastRead() > 0);
    return !answer.TimedOut();
}

} // namespace

ServerAnswer FetchDeviceList(const ServerEndpoint& server)
{
    std::unique_ptr<HttpInputStream> answer = SendRequest(server, "/onlineinstaller_list");
    ServerAnswer list = answer ? ReadAnswer(*answer) : ServerAnswer();
    if (list.kind == ServerAnswer::Kind::TEXT && list.text.empty())
        list.kind = ServerAnswer::Kind::NONE;
    return list;
}

std::unique_ptr<HttpInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer)
{
    return SendRequest(server, BuildLookupPath(developer, CurrentUtcOffsetHours()));
}

ServerAnswer ReadAnswer(HttpInputStream& answer)
{
    ServerAnswer result;
    // A page is named by its type or its first bytes: its body may be larger
    // than any answer of the update server.
    if (IsWebPage(answer)) {
        result.kind = ServerAnswer::Kind::SIGN_IN_PAGE;
        return result;
    }
    if (ReadAnswerBytes(answer, result.text))
        result.kind = ServerAnswer::Kind::TEXT;
    else
        result.text.clear();
    return result;
}
