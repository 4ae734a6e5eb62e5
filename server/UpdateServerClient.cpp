#include "server/UpdateServerClient.h"

#include "net/HttpUrl.h"
#include "net/WebPage.h"
#include "server/LookupPath.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

std::unique_ptr<HttpInputStream> SendRequest(const ServerEndpoint& server, const std::string& path, long* status)
{
    HttpOpenResult opened = HttpUrl("http://" + server.host + ":" + std::to_string(server.port) + path).Open(server.http);
    if (status)
        *status = opened.status;
    return std::move(opened.stream);
}

// The whole body into bytes; false when it is longer than MAX_ANSWER_BYTES
// (bytes then hold its start), did not arrive within the time-out, or broke
// off before its end: the start of a list may lack the very id attached.
bool ReadAnswerBytes(HttpInputStream& answer, std::string& bytes)
{
    char block[4096];
    do {
        answer.Read(block, sizeof block);
        bytes.append(block, answer.LastRead());
        if (bytes.size() > MAX_ANSWER_BYTES)
            return false;
    } while (answer.LastRead() > 0);
    const std::optional<std::uint64_t> length = answer.ContentLength();
    return !answer.TimedOut() && answer.GetLastError() != wxSTREAM_READ_ERROR && (!length || *length == bytes.size());
}

} // namespace

ServerAnswer FetchDeviceList(const ServerEndpoint& server)
{
    long status = 0;
    std::unique_ptr<HttpInputStream> answer = SendRequest(server, "/onlineinstaller_list", &status);
    ServerAnswer list = answer ? ReadAnswer(*answer) : AnswerWithoutBody(status);
    if (list.kind == ServerAnswer::Kind::TEXT && list.text.empty())
        list.kind = ServerAnswer::Kind::NONE;
    return list;
}

std::unique_ptr<HttpInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer, long* status)
{
    return SendRequest(server, BuildLookupPath(developer, CurrentUtcOffsetHours()), status);
}

ServerAnswer AnswerWithoutBody(long status)
{
    ServerAnswer answer;
    if (IsSignInStatus(status))
        answer.kind = ServerAnswer::Kind::SIGN_IN_PAGE;
    return answer;
}

ServerAnswer ReadAnswer(HttpInputStream& answer)
{
    ServerAnswer result;
    // A page is named by its first bytes: its body may be larger than any
    // answer of the update server.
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
