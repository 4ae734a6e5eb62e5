#pragma once

#include "net/HttpInputStream.h"
#include "server/ServerEndpoint.h"

#include <memory>
#include <string>

// An answer of the update server, read whole.
struct ServerAnswer
{
    enum class Kind
    {
        NONE,         // no usable answer
        TEXT,         // the body, decoded, is in text
        SIGN_IN_PAGE, // a web page (net/WebPage.h): most likely a network's sign-in page
    };
    Kind kind = Kind::NONE;
    std::string text; // the body's bytes, UTF-8 as the server sent it
};

// The device list: supported USB ids separated by "#", as TEXT. NONE when the
// server gave no answer, an empty one or one too long; these are not told
// apart.
ServerAnswer FetchDeviceList(const ServerEndpoint& server);

// Sends the installer lookup. The stream (which owns its connection) is null
// when no usable answer came; status, when given, receives the answer's
// status then too (0 when none came).
std::unique_ptr<HttpInputStream> RequestInstallerLookup(const ServerEndpoint& server, bool developer,
                                                        long* status = nullptr);

// The answer when no stream came, by the status: a SIGN_IN_PAGE for the
// network's sign-in status (net/WebPage.h), else NONE.
ServerAnswer AnswerWithoutBody(long status);

// Answers longer than this are not answers of a working update server.
constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

// Reads the whole answer: TEXT with its body, as it came; NONE for a body
// longer than MAX_ANSWER_BYTES, one that did not arrive within the time-out,
// or one that broke off before its end (shorter than its Content-Length, or
// cut by the transport). A web page is a SIGN_IN_PAGE whatever its status,
// type, length or speed.
ServerAnswer ReadAnswer(HttpInputStream& answer);
