#include "server/UpdateServerClient.h"

#include "net/HttpUrl.h"
#include "server/LookupPath.h"

#include <wx/sstream.h>
#include <wx/strconv.h>

namespace {

std::unique_ptr<wxInputStream> SendRequest(const ServerEndpoint& server, const wxString& path)
{
    const wxString url = wxString::Format("http://%s:%d", wxString::FromUTF8(server.host.c_str()), server.port) + path;
    return HttpUrl(url).Open(server.http);
}

} // namespace

wxString FetchDeviceList(const ServerEndpoint& server)
{
    wxString list;
    std::unique_ptr<wxInputStream> answer = SendRequest(server, "/onlineinstaller_list");
    if (answer)
        ReadAnswerText(*answer, list);
    return list;
}

std::unique_ptr<wxInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer)
{
    return SendRequest(server, BuildLookupPath(developer, CurrentUtcOffsetHours()));
}

void ReadAnswerText(wxInputStream& answer, wxString& text)
{
    wxMBConvUTF8 utf8(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    wxStringOutputStream out(&text, utf8);
    answer.Read(out);
}
