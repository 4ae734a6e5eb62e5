#include "server/UpdateServerClient.h"

#include "net/HttpUrl.h"
#include "server/LookupPath.h"

#include <wx/strconv.h>

#include <string>

namespace {

std::unique_ptr<HttpInputStream> SendRequest(const ServerEndpoint& server, const wxString& path)
{
    const wxString url = wxString::Format("http://%s:%d", wxString::FromUTF8(server.host.c_str()), server.port) + path;
    return HttpUrl(url).Open(server.http);
}

} // namespace

wxString FetchDeviceList(const ServerEndpoint& server)
{
    wxString list;
    std::unique_ptr<HttpInputStream> answer = SendRequest(server, "/onlineinstaller_list");
    if (answer && !ReadAnswerText(*answer, list))
        list.clear();
    return list;
}

std::unique_ptr<HttpInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer)
{
    return SendRequest(server, BuildLookupPath(developer, CurrentUtcOffsetHours()));
}

bool ReadAnswerText(HttpInputStream& answer, wxString& text)
{
    // Decoded in one piece: a converter that maps bad bytes would also take a
    // character split between two blocks for a bad one.
    std::string bytes;
    char block[4096];
    do {
        answer.Read(block, sizeof block);
        bytes.append(block, answer.LastRead());
        if (bytes.size() > MAX_ANSWER_BYTES)
            return false;
    } while (answer.LastRead() > 0);
    if (answer.TimedOut())
        return false;
    text += DecodeAnswerBytes(bytes);
    return true;
}

wxString DecodeAnswerBytes(const std::string& bytes)
{
    const wxMBConvUTF8 utf8(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return wxString(bytes.data(), utf8, bytes.size());
}
