#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What one attempt's answer says, as far as the download is concerned.
struct AnswerFacts
{
    long status = 0;   // 0: no answer came
    bool body = false; // an answer to read (1xx, 2xx or 3xx)
    std::optional<std::uint64_t> length;     // Content-Length
    std::optional<std::string> contentRange; // Content-Range
    bool page = false; // a web page (net/WebPage.h); a 206 is never asked
};

enum class AnswerVerdict
{
    READ_FROM_START,  // the whole file: written from its first byte
    APPEND,           // exactly the rest asked for
    RETRY,            // not now: no answer, a passing refusal (5xx, 429), or not the rest asked for
    PAGE,             // a web page in the installer's place, or a 511
    REFUSE_STATUS,    // an answer that will not change (404, 403)
    REFUSE_TOO_LARGE, // 2 GiB or more: no installer at all
    REFUSE_LENGTH,    // another length than signed
    REFUSE_RANGE,     // a rest of another file (its total, or its length)
};

// The judgement of an answer to the request for the file from byte written
// on (a Range request when written > 0), for a file of signedSize bytes.
AnswerVerdict JudgeAnswer(const AnswerFacts& answer, std::int64_t written, std::int64_t signedSize);
