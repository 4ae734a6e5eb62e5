/*
 * Chooses the value a resumed request sends in If-Range by checking the server's two header values
 * character by character. A strong entity tag wins, and the date is looked at only when the tag is
 * absent or fails. A value that passes is returned unchanged.
 */
#include "worker/IfRange.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "..." of visible ASCII other than the quote: no weak tag (W/), no blanks,
// no control or non-ASCII byte.
bool IsStrongEntityTag(const std::string& value)
{
    if (value.size() < 2 || value.size() > MAX_ETAG_LENGTH || value.front() != '"' || value.back() != '"')
        return false;
    // Checks only what lies between the outer quotes; a tag of just two quotes has nothing there
    // and passes.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x21 || c > 0x7e || c == '"')
            return false;
    }
    return true;
}

// Reads two digits at the given place, so the caller must have checked the length. For a day from
// 1 to 31, "06" gives 6 and passes, while "32" fails.
bool InRange(const std::string& value, size_t at, int low, int high)
{
    if (!IsDigit(value[at]) || !IsDigit(value[at + 1]))
        return false;
    const int number = (value[at] - '0') * 10 + (value[at + 1] - '0');
    return number >= low && number <= high;
}

// The names stand end to end, three letters each. A list whose length is not a multiple of three
// would carry the pointer past its end.
bool OneOf(const std::string& value, size_t at, const char* names)
{
    for (const char* name = names; *name; name += 3)
        if (value.compare(at, 3, name, 3) == 0)
            return true;
    return false;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the only date form a client may send.
bool IsImfFixdate(const std::string& value)
{
    // Must come first: the checks below read fixed positions up to 28.
    if (value.size() != 29)
        return false;
    // Each field is checked by itself, and the weekday is not compared with the date. Seconds may
    // reach 60 for a leap second.
    return OneOf(value, 0, "MonTueWedThuFriSatSun") && value.compare(3, 2, ", ") == 0 && InRange(value, 5, 1, 31) &&
           value[7] == ' ' && OneOf(value, 8, "JanFebMarAprMayJunJulAugSepOctNovDec") && value[11] == ' ' &&
           IsDigit(value[12]) && IsDigit(value[13]) && IsDigit(value[14]) && IsDigit(value[15]) && value[16] == ' ' &&
           InRange(value, 17, 0, 23) && value[19] == ':' && InRange(value, 20, 0, 59) && value[22] == ':' &&
           InRange(value, 23, 0, 60) && value.compare(25, 4, " GMT") == 0;
}

} // namespace

std::optional<std::string> IfRangeValidator(const std::optional<std::string>& etag,
                                            const std::optional<std::string>& lastModified)
{
    if (etag && IsStrongEntityTag(*etag))
        return etag;
    if (lastModified && IsImfFixdate(*lastModified))
        return lastModified;
    return std::nullopt;
}
