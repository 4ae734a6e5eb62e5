#pragma once

#include "server/ServerEndpoint.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <memory>

// The device list: supported USB ids separated by "#". Empty when the server
// gave no answer, an empty one or one too long; these are not told apart.
wxString FetchDeviceList(const ServerEndpoint& server);

// Sends the installer lookup. The stream (which owns its connection) is null
// when no usable answer came.
std::unique_ptr<wxInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer);

// Answers longer than this are not answers of a working update server.
constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

// Appends the whole body, decoded from UTF-8, to text. Bytes that are not
// valid UTF-8 are kept as private-use characters instead of cutting the text.
// A transfer that broke off leaves what had arrived. False, with nothing
// appended, for a body longer than MAX_ANSWER_BYTES.
bool ReadAnswerText(wxInputStream& answer, wxString& text);
