#include "worker/AnswerJudgement.h"

#include "net/WebPage.h"

#include <limits>

namespace {

// Answers that say "not now" rather than "no".
bool WorthRetrying(long status)
{
    return status == 0 || status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

// The total of a "bytes <first>-<last>/<total>" value; none when unreadable.
std::optional<std::int64_t> RangeTotal(const std::string& value)
{
    const size_t slash = value.rfind('/');
    if (value.compare(0, 6, "bytes ") != 0 || slash == std::string::npos || slash + 1 == value.size() ||
        value.find_first_not_of("0123456789", slash + 1) != std::string::npos || value.size() - slash > 19)
        return std::nullopt;
    return std::stoll(value.substr(slash + 1));
}

} // namespace

AnswerVerdict JudgeAnswer(const AnswerFacts& answer, std::int64_t written, std::int64_t signedSize)
{
    // A network that asks for a sign-in by its status does so whatever the body.
    if (IsSignInStatus(answer.status))
        return AnswerVerdict::PAGE;
    if (!answer.body)
        return WorthRetrying(answer.status) ? AnswerVerdict::RETRY : AnswerVerdict::REFUSE_STATUS;
    // The rest of the file (206) is judged by its Content-Range; any other
    // answer could be a network's sign-in page, whose length says nothing.
    if (answer.status != 206 && answer.page)
        return AnswerVerdict::PAGE;
    const bool resuming = written > 0;
    const std::optional<std::uint64_t>& length = answer.length;
    // 2 GiB or more cannot be counted or described: not an installer, and
    // nothing of it is read.
    if (!resuming && length && *length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return AnswerVerdict::REFUSE_TOO_LARGE;
    if (resuming && answer.status == 206) {
        const std::optional<std::int64_t> total = answer.contentRange ? RangeTotal(*answer.contentRange) : std::nullopt;
        if ((total && *total != signedSize) ||
            (length && static_cast<std::int64_t>(*length) != signedSize - written))
            return AnswerVerdict::REFUSE_RANGE;
        // Only the very range asked for is appended.
        if (answer.contentRange != "bytes " + std::to_string(written) + "-" + std::to_string(signedSize - 1) + "/" +
                                       std::to_string(signedSize))
            return AnswerVerdict::RETRY;
        return AnswerVerdict::APPEND;
    }
    if (resuming && answer.status != 200)
        return AnswerVerdict::RETRY;
    // Another length than the signed one is refused, and nothing of it is read.
    if (length && static_cast<std::int64_t>(*length) != signedSize)
        return AnswerVerdict::REFUSE_LENGTH;
    return AnswerVerdict::READ_FROM_START;
}
