#pragma once

#include <string>
#include <vector>

// Which catalog speaks the user's language: pure functions, so that every
// rule is a row in a table of tests.

// A locale name or language tag taken apart, in lower case: "zh_TW.Big5" ->
// zh, "", tw; "zh-Hans-CN" -> zh, hans, cn; "es-419" -> es, "", 419.
struct LanguageTag
{
    std::string language;
    std::string script; // four letters; "" when not given
    std::string region; // two letters or three digits; "" when not given
};
LanguageTag ParseLanguageTag(const std::string& name);

// The languages the user asked for, in order, from the variables gettext
// reads: LANGUAGE (a colon list) wins over the locale, which is the first set
// of LC_ALL, LC_MESSAGES and LANG; a locale of C or POSIX, or none, means the
// untranslated texts and LANGUAGE is not read. Null for an unset variable.
std::vector<std::string> PreferredLanguagesFromVariables(const char* language, const char* lcAll,
                                                         const char* lcMessages, const char* lang);

// The catalog (one of catalogs, named as their .po files: "de", "pt_BR",
// "zh_CN") for the first preference that one serves; "" for English.
// Preferences are locale names ("de_AT.UTF-8@euro") or language tags
// ("de-AT", "zh-Hans-CN"). A region falls back to its language (de-AT gets
// "de", pt-PT the only Portuguese there is); Chinese goes by script, so
// Traditional (zh-Hant, zh-TW, zh-HK, zh-MO) never gets Simplified. English,
// C and POSIX end the search with the English texts; a language without a
// catalog hands over to the next preference.
std::string ChooseCatalog(const std::vector<std::string>& preferred, const std::vector<std::string>& catalogs);
