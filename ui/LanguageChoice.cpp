#include "ui/LanguageChoice.h"

#include <algorithm>
#include <cctype>

namespace {

using Tag = LanguageTag;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool AllLetters(const std::string& text)
{
    for (const char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return false;
    }
    return !text.empty();
}

// Chinese is written in two scripts; a region without a script names the one
// used there.
std::string Script(const Tag& tag)
{
    if (!tag.script.empty() || tag.language != "zh")
        return tag.script;
    return tag.region == "tw" || tag.region == "hk" || tag.region == "mo" ? "hant" : "hans";
}

// Only Chinese catalogs differ by script here: a tag that names none fits any.
bool SameScript(const Tag& a, const Tag& b)
{
    const std::string first = Script(a), second = Script(b);
    return first.empty() || second.empty() || first == second;
}

bool EndsTheSearch(const Tag& tag)
{
    return tag.language == "en" || tag.language == "c" || tag.language == "posix";
}

} // namespace

LanguageTag ParseLanguageTag(const std::string& name)
{
    // The codeset and modifier of a locale name say nothing of the language.
    const std::string bare = Lower(name.substr(0, name.find_first_of(".@")));
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = bare.find_first_of("-_", start);
        parts.push_back(bare.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    Tag tag;
    tag.language = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.size() == 4 && AllLetters(part) && tag.script.empty() && tag.region.empty())
            tag.script = part;
        else if (tag.region.empty() && ((part.size() == 2 && AllLetters(part)) ||
                                        (part.size() == 3 && part.find_first_not_of("0123456789") == std::string::npos)))
            tag.region = part;
    }
    return tag;
}

std::vector<std::string> PreferredLanguagesFromVariables(const char* language, const char* lcAll,
                                                         const char* lcMessages, const char* lang)
{
    std::string locale;
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {"C"};
    std::vector<std::string> preferred;
    const std::string list = language ? language : "";
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            preferred.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    if (preferred.empty())
        preferred.push_back(locale);
    return preferred;
}

std::string ChooseCatalog(const std::vector<std::string>& preferred, const std::vector<std::string>& catalogs)
{
    for (const std::string& name : preferred) {
        const Tag wanted = ParseLanguageTag(name);
        if (wanted.language.empty())
            continue;
        if (EndsTheSearch(wanted))
            return "";
        // The catalog of the very region first, else any of the language in
        // the same script.
        const std::string* sameLanguage = nullptr;
        for (const std::string& catalog : catalogs) {
            const Tag offered = ParseLanguageTag(catalog);
            if (offered.language != wanted.language || !SameScript(offered, wanted))
                continue;
            if (offered.region == wanted.region)
                return catalog;
            if (!sameLanguage)
                sameLanguage = &catalog;
        }
        if (sameLanguage)
            return *sameLanguage;
    }
    return "";
}
