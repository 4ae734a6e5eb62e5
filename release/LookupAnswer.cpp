/*
 * Cuts the installer URL and an optional signature field out of a lookup answer by plain text
 * search, without a real parser. The URL decides whether there is a record at all; a missing or
 * undecodable signature only leaves minisig empty, and CheckRelease then refuses the release.
 */
#include "release/LookupAnswer.h"

#include <sodium.h>

#include <vector>

namespace {

bool IsBase64Char(wxUniChar c)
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
std::optional<std::string> MinisigField(const wxString& answer, int urlAt)
{
    const int exeAt = answer.Find(".exe");
    // A missing ".exe" gives -1, which this test also catches, because ParseLookupAnswer only gets
    // here with "url=" at 1 or later.
    if (exeAt < urlAt)
        return std::nullopt;
    const wxString name = "minisig=";
    const size_t fieldAt = answer.find(name, static_cast<size_t>(exeAt) + 4);
    if (fieldAt == wxString::npos)
        return std::nullopt;
    const size_t start = fieldAt + name.length();
    size_t end = start;
    while (end < answer.length() && IsBase64Char(answer[end]))
        ++end;
    return DecodeBase64(std::string(answer.substr(start, end - start).ToAscii()));
}

} // namespace

std::optional<wxString> ExtractInstallerUrl(const wxString& answer)
{
    const int m = answer.Find("url=");
    if (m < 1)
        return std::nullopt;
    const int e = answer.Find(".exe");
    const int start = m + 5;
    if (start >= static_cast<int>(answer.length()))
        return wxString();
    // Counts from start up to the end of ".exe". In x url="a.exe" m is 2, start 7 and e 8, so the
    // length is 5: "a.exe". A missing or earlier ".exe" makes it negative.
    const int length = e - m - 1;
    if (length < 0)
        return answer.Mid(start);
    return answer.Mid(start, length);
}

std::optional<ReleaseRecord> ParseLookupAnswer(const wxString& answer)
{
    std::optional<wxString> url = ExtractInstallerUrl(answer);
    if (!url)
        return std::nullopt;
    ReleaseRecord record;
    record.installerUrl = std::move(*url);
    record.minisig = MinisigField(answer, answer.Find("url="));
    return record;
}
