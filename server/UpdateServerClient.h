#pragma once

#include "net/HttpInputStream.h"
#include "server/ServerEndpoint.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <memory>

// The device list: supported USB ids separated by "#". Empty when the server
// gave no answer, an empty one or one too long; these are not told apart.
wxString FetchDeviceList(const ServerEndpoint& server);

// Sends the installer lookup. The stream (which owns its connection) is null
// when no usable answer came.
std::unique_ptr<HttpInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer);

// Answers longer than this are not answers of a working update server.
constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

// Appends the whole body, decoded, to text. A transfer that broke off leaves
// what had arrived. False, with nothing appended, for a body longer than
// MAX_ANSWER_BYTES or one that did not arrive within the time-out.
bool ReadAnswerText(HttpInputStream& answer, wxString& text);

// An answer's bytes as text: UTF-8, where bytes that are not valid UTF-8 are
// kept as private-use characters instead of cutting the text.
wxString DecodeAnswerBytes(const std::string& bytes);
