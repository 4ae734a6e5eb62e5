#include "release/LookupAnswer.h"

#include <sodium.h>

#include <vector>

namespace {

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

std::optional<std::string> DecodeBase64(const std::string& text)
{
    if (text.empty() || sodium_init() < 0)
        return std::nullopt;
    // Base64 never decodes to more bytes than it has characters, so the text's own length is room
    // enough.
    std::vector<unsigned char> bytes(text.size());
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where decoding stopped instead of failing on
    // leftovers, so the position has to be compared as well.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The "minisig=" field after the ".exe" that ends the URL, up to the first
// character outside base64. Only a URL that really ends in ".exe" can carry
// one: an answer whose ".exe" is missing or stands before "url=" has none.
std::optional<std::string> MinisigField(const std::string& answer, size_t urlAt)
{
    const size_t exeAt = answer.find(".exe");
    if (exeAt == std::string::npos || exeAt < urlAt)
        return std::nullopt;
    const std::string name = "minisig=";
    const size_t fieldAt = answer.find(name, exeAt + 4);
    if (fieldAt == std::string::npos)
        return std::nullopt;
    const size_t start = fieldAt + name.length();
    size_t end = start;
    while (end < answer.length() && IsBase64Char(answer[end]))
        ++end;
    return DecodeBase64(answer.substr(start, end - start));
}

} // namespace

std::optional<std::string> ExtractInstallerUrl(const std::string& answer)
{
    const size_t m = answer.find("url=");
    if (m == std::string::npos || m == 0)
        return std::nullopt;
    const size_t e = answer.find(".exe");
    const size_t start = m + 5;
    if (start >= answer.length())
        return std::string();
    // From start up to and including the ".exe", when it stands after "url=".
    if (e == std::string::npos || e < m)
        return answer.substr(start);
    return answer.substr(start, e - m - 1);
}

std::optional<ReleaseRecord> ParseLookupAnswer(const std::string& answer)
{
    std::optional<std::string> url = ExtractInstallerUrl(answer);
    if (!url)
        return std::nullopt;
    ReleaseRecord record;
    record.installerUrl = std::move(*url);
    record.minisig = MinisigField(answer, answer.find("url="));
    return record;
}
