// The least a toolkit program does before it talks to the network, for
// bench/windows-startup.sh: the toolkit's start, then one request to the
// update server's port on 127.0.0.1 (the moment the bench measures), then a
// frame shown and closed. Built and linked as the installer is, with none of
// its own start-up.
#include <wx/app.h>
#include <wx/frame.h>

#include <winsock2.h>

namespace {

void SendFirstRequest()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(UPDATE_SERVER_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char request[] = "GET /onlineinstaller_list HTTP/1.0\r\n\r\n";
            send(s, request, sizeof request - 1, 0);
            char answer[512];
            while (recv(s, answer, sizeof answer, 0) > 0) {
            }
        }
        closesocket(s);
    }
    WSACleanup();
}

class FrameApp : public wxApp
{
public:
    bool OnInit() override
    {
        SendFirstRequest();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal frame");
        frame->Show();
        CallAfter([frame] { frame->Close(); });
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(FrameApp);
