/*
 * Turns the text of a trusted comment into typed metadata, refusing the whole comment if one
 * needed field is bad. The comment is split at spaces into a map of unique keys, then size,
 * version and expiry go through strict parsers. Those check the characters before converting, so
 * the standard conversions cannot throw. Version comparison works on digit strings and so has no
 * upper limit.
 */
#include "release/ReleaseMetadata.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace {

bool AllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // Without a further separator, at - start is still larger than what remains, and substr
        // stops at the end. Empty parts are kept, so "1..2" yields an empty number that IsVersion
        // rejects.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Numbers of any length compare without overflow: drop leading zeros, then
// the longer is the larger.
int CompareNumbers(std::string a, std::string b)
{
    // A number of zeros only has no other digit to find; the minimum then erases it all, so "0"
    // and "000" both become empty and equal.
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::optional<std::int64_t> ParseSize(const std::string& text)
{
    // The range is checked on the text, before stoll could overflow on a long run of digits.
    if (!AllDigits(text) || CompareNumbers(text, "2147483647") > 0)
        return std::nullopt;
    return std::stoll(text);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so that a leap day is the last day of its year. For 1970-01-01 y
    // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted to round down: January of year 0
    // becomes y -1, era -1, yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

bool IsVersion(const std::string& version)
{
    for (const std::string& number : Split(version, '.')) {
        if (!AllDigits(number))
            return false;
    }
    return true;
}

int CompareVersions(const std::string& a, const std::string& b)
{
    const std::vector<std::string> left = Split(a, '.');
    const std::vector<std::string> right = Split(b, '.');
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int order = CompareNumbers(i < left.size() ? left[i] : "0", i < right.size() ? right[i] : "0");
        if (order != 0)
            return order;
    }
    return 0;
}

std::optional<std::int64_t> ParseUtcTime(const std::string& text)
{
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    const char* shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != 20)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    const int year = std::stoi(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    const int hour = std::stoi(text.substr(11, 2));
    const int minute = std::stoi(text.substr(14, 2));
    const int second = std::stoi(text.substr(17, 2));
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned monthDays[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes monthDays. A leap second, written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<ReleaseMetadata> ParseTrustedComment(const std::string& comment)
{
    std::map<std::string, std::string> fields;
    for (const std::string& pair : Split(comment, ' ')) {
        // Repeated, leading or trailing spaces give empty parts, which carry nothing.
        if (pair.empty())
            continue;
        // Only the first "=" separates, so a value may hold more of them or be empty, but it can
        // never hold a space.
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            return std::nullopt;
        if (!fields.emplace(pair.substr(0, equals), pair.substr(equals + 1)).second)
            return std::nullopt; // a key given twice could mean either value
    }
    for (const char* required : {"product", "channel", "version", "size", "file"}) {
        if (fields.count(required) == 0)
            return std::nullopt;
    }
    ReleaseMetadata metadata;
    metadata.product = fields["product"];
    metadata.channel = fields["channel"];
    metadata.version = fields["version"];
    metadata.file = fields["file"];
    const std::optional<std::int64_t> size = ParseSize(fields["size"]);
    if (!size || !IsVersion(metadata.version))
        return std::nullopt;
    metadata.size = *size;
    if (fields.count("expires") != 0) {
        metadata.expires = ParseUtcTime(fields["expires"]);
        // An unreadable expiry refuses the comment; dropping it would turn the release into one
        // that never expires.
        if (!metadata.expires)
            return std::nullopt;
    }
    return metadata;
}
