#include "net/WebPage.h"

#include "net/HttpInputStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether text starts with prefix, in any case; prefix is lower case.
bool StartsWithFolded(const char* text, size_t size, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        // The length test stands before the character access, so text is never read past size and
        // a text shorter than prefix simply fails.
        if (i == size || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool OpensAsPage(const char* body, size_t size)
{
    size = std::min(size, PAGE_SNIFF_BYTES);
    size_t at = 0;
    if (size >= 3 && std::memcmp(body, "\xEF\xBB\xBF", 3) == 0)
        at = 3;
    while (at < size && IsBlank(static_cast<unsigned char>(body[at])))
        ++at;
    // XHTML may declare itself XML first.
    if (StartsWithFolded(body + at, size - at, "<?xml")) {
        const char* const end = static_cast<const char*>(std::memchr(body + at, '>', size - at));
        if (!end || end[-1] != '?')
            return false;
        at = static_cast<size_t>(end - body) + 1;
        while (at < size && IsBlank(static_cast<unsigned char>(body[at])))
            ++at;
    }
    const char* const rest = body + at;
    const size_t left = size - at;
    if (StartsWithFolded(rest, left, "<!--"))
        return true;
    static const char* const TAGS[] = {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe",
                                       "<h1",            "<div",  "<font", "<table", "<a",      "<style",
                                       "<title",         "<b",    "<br",   "<p",      "<meta"};
    for (const char* tag : TAGS) {
        const size_t length = std::char_traits<char>::length(tag);
        // "<b" alone or "<bogus>" is no tag of the list.
        if (StartsWithFolded(rest, left, tag) && left > length &&
            (rest[length] == '>' || IsBlank(static_cast<unsigned char>(rest[length]))))
            return true;
    }
    return false;
}

bool IsSignInStatus(long status)
{
    return status == 511;
}

bool IsWebPage(HttpInputStream& answer)
{
    char head[PAGE_SNIFF_BYTES];
    answer.Read(head, sizeof head);
    const size_t read = answer.LastRead();
    // After a read error there is nothing to put back into: the answer has
    // failed whatever it held.
    if (read > 0)
        answer.Ungetch(head, read);
    return OpensAsPage(head, read);
}
