#include "log/LogText.h"

#include <algorithm>
#include <cstdio>

namespace runlog {

namespace {

// The length of the UTF-8 sequence at text[at], 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms and surrogates are not UTF-8 either.
    if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0) ||
        (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
        return 0;
    return length;
}

char32_t CodePoint(const std::string& text, size_t at, size_t length)
{
    static const unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(text[at]) & LEAD_BITS[length];
    for (size_t i = 1; i < length; ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return c;
}

// Characters that end a line or a paragraph for some reader, or turn the
// order of what follows them around on screen.
bool BreaksOrReorders(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string Hex(const char* format, unsigned value)
{
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, format, value);
    return escaped;
}

} // namespace

std::string Escaped(const std::string& text, bool escapeBackslash)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8Length(text, at);
        if (c == '\n')
            out += "\\n";
        else if (c == '\\' && escapeBackslash)
            out += "\\\\";
        else if (length == 0 || c < 0x20 || c == 0x7F)
            out += Hex("\\x%02X", c);
        else if (const char32_t point = CodePoint(text, at, length); BreaksOrReorders(point)) {
            out += Hex("\\u{%04X}", static_cast<unsigned>(point));
            at += length;
            continue;
        }
        else {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return out;
}

std::string RedactedUrl(const std::string& url)
{
    std::string text = WithoutUserInfo(url);
    text = text.substr(0, text.find('#'));
    const size_t query = text.find('?');
    if (query == std::string::npos)
        return Escaped(text);
    std::string redacted = text.substr(0, query + 1);
    for (size_t at = query + 1;;) {
        const size_t end = std::min(text.find('&', at), text.size());
        const std::string part = text.substr(at, end - at);
        const size_t equals = part.find('=');
        // A part without a name may be a token on its own.
        if (equals == std::string::npos)
            redacted += part.empty() ? "" : "...";
        else
            redacted += part.substr(0, equals + 1) + (equals + 1 == part.size() ? "" : "...");
        if (end == text.size())
            break;
        redacted += '&';
        at = end + 1;
    }
    return Escaped(redacted);
}

std::string QuotedArguments(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        text += text.empty() ? "\"" : " \"";
        for (const char c : Escaped(argument))
            text += c == '"' ? std::string("\\\"") : std::string(1, c);
        text += '"';
    }
    return text.empty() ? "none" : text;
}

std::string WithoutUserInfo(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string WithoutProxyUserInfo(const std::string& proxy)
{
    const size_t scheme = proxy.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = proxy.rfind('@');
    if (at == std::string::npos || at < start)
        return proxy;
    return proxy.substr(0, start) + proxy.substr(at + 1);
}

} // namespace runlog
