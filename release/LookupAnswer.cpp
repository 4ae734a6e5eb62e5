#include "release/LookupAnswer.h"

namespace {

bool IsBase64Char(wxUniChar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// The "sig=" field after the ".exe" that ends the URL, up to the first
// character outside base64. Only a URL that really ends in ".exe" can carry
// one: an answer whose ".exe" is missing or stands before "url=" has none.
std::optional<wxString> SignatureField(const wxString& answer, int urlAt)
{
    const int exeAt = answer.Find(".exe");
    if (exeAt < urlAt)
        return std::nullopt;
    const size_t sigAt = answer.find("sig=", static_cast<size_t>(exeAt) + 4);
    if (sigAt == wxString::npos)
        return std::nullopt;
    size_t end = sigAt + 4;
    while (end < answer.length() && IsBase64Char(answer[end]))
        ++end;
    return answer.substr(sigAt + 4, end - sigAt - 4);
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
    record.signature = SignatureField(answer, answer.Find("url="));
    return record;
}
