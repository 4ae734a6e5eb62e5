#include "ui/DecimalSeparator.h"

#include "ui/LanguageChoice.h"

#include <algorithm>

namespace {

// Where a region writes otherwise than its language.
struct RegionSeparator
{
    const char* language;
    const char* region;
    const char* separator;
};
const RegionSeparator REGIONS[] = {
    {"de", "ch", "."}, {"de", "li", "."}, {"fr", "ch", "."}, {"it", "ch", "."}, {"en", "dk", ","},
    // Spanish of Latin America as a whole, and the countries that write a point.
    {"es", "419", "."}, {"es", "mx", "."}, {"es", "us", "."}, {"es", "do", "."}, {"es", "gt", "."},
    {"es", "hn", "."}, {"es", "ni", "."}, {"es", "pa", "."}, {"es", "pr", "."}, {"es", "sv", "."},
};

const char* const COMMA_LANGUAGES[] = {"be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi",
                                       "fr", "gl", "hr", "hu", "id", "is", "it", "ka", "kk", "lt", "lv", "mk",
                                       "nb", "nl", "nn", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv",
                                       "tr", "uk", "vi"};
const char* const POINT_LANGUAGES[] = {"cy", "en", "ga", "he", "hi", "ja", "ko", "ms", "mt", "th", "zh"};

bool IsOneOf(const std::string& language, const char* const* begin, const char* const* end)
{
    return std::find_if(begin, end, [&](const char* known) { return language == known; }) != end;
}

} // namespace

std::optional<std::string> DecimalSeparatorOf(const std::string& localeOrTag)
{
    const LanguageTag tag = ParseLanguageTag(localeOrTag);
    for (const RegionSeparator& known : REGIONS) {
        if (tag.language == known.language && tag.region == known.region)
            return std::string(known.separator);
    }
    if (IsOneOf(tag.language, std::begin(COMMA_LANGUAGES), std::end(COMMA_LANGUAGES)))
        return std::string(",");
    if (IsOneOf(tag.language, std::begin(POINT_LANGUAGES), std::end(POINT_LANGUAGES)))
        return std::string(".");
    return std::nullopt;
}

std::string NumericLocaleFromVariables(const char* lcAll, const char* lcNumeric, const char* lang)
{
    for (const char* value : {lcAll, lcNumeric, lang}) {
        if (value && *value) {
            const std::string locale = value;
            return locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0 ? "" : locale;
        }
    }
    return "";
}

wxString WithDecimalSeparator(const wxString& format, const wxString& separator)
{
    const size_t first = format.find("%s");
    const size_t second = first == wxString::npos ? wxString::npos : format.find("%s", first + 2);
    if (second == wxString::npos || second == first + 2)
        return format;
    const wxString own = format.substr(first + 2, second - first - 2);
    wxString replaced = format;
    replaced.Replace("%s" + own + "%s", "%s" + separator + "%s");
    return replaced;
}
