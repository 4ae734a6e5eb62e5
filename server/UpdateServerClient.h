#pragma once

#include "server/ServerEndpoint.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <memory>

// The device list: supported USB ids separated by "#". Empty when the server
// gave no answer or an empty one; the two are not told apart.
wxString FetchDeviceList(const ServerEndpoint& server);

// Sends the installer lookup. The stream (which owns its connection) is null
// when no usable answer came.
std::unique_ptr<wxInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer);

// Appends the whole body, decoded from UTF-8, to text. Bytes that are not
// valid UTF-8 are kept as private-use characters instead of cutting the text.
// A transfer that broke off leaves what had arrived.
void ReadAnswerText(wxInputStream& answer, wxString& text);
