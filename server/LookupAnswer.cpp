/*
 * Cuts the installer URL out of a lookup answer by plain text search.
 */
#include "server/LookupAnswer.h"

std::optional<wxString> ExtractInstallerUrl(const wxString& answer)
{
    const int m = answer.Find("url=");
    if (m < 1)
        return std::nullopt;
    const int e = answer.Find(".exe");
    const int start = m + 5;
    if (start >= static_cast<int>(answer.length()))
        return wxString();
    // Equals (e + 4) - (m + 5), so ".exe" stays in.
    const int length = e - m - 1;
    if (length < 0)
        return answer.Mid(start);
    return answer.Mid(start, length);
}
