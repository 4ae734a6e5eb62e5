// The program's texts in the user's language: which catalog a user gets, and
// the catalogs of res/po against the English of ui/Messages.h and against
// the tables built into the program.
#include "support/PoFile.h"
#include "support/Processes.h"
#include "ui/DecimalSeparator.h"
#include "ui/LanguageChoice.h"
#include "ui/Messages.h"
#include "ui/ProgressModel.h"
#include "ui/Translations.h"

#include <gtest/gtest.h>

#include <wx/translation.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>

namespace {

// One row of environment values: a null pointer means the variable is unset, "" means it is set
// but empty, and the failure text prints only the first as "(unset)".
struct VariablesCase
{
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    // The order counts, since EXPECT_EQ compares the whole list. A user for whom no translation is
    // to be looked up gets {"C"}, not an empty list.
    std::vector<std::string> preferred;
};

// The values are passed in as arguments, so these rows neither read nor change the environment of
// the test process.
TEST(LanguageChoice, VariablesAreReadInGettextsOrder)
{
    // Empty elements of LANGUAGE drop out: ":nl::" leaves just nl, while ":" leaves nothing and
    // the locale from LANG is used instead. With LC_ALL=C the row's LANG of de_DE is never
    // reached, so LANGUAGE=fr has no effect; a bare C.UTF-8, in contrast, still lets LANGUAGE=de
    // through.
    const VariablesCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {"C"}},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE.UTF-8"}},
        {"", "", "", "pl_PL.UTF-8", {"pl_PL.UTF-8"}},
        {nullptr, nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", {"ja_JP.UTF-8"}},
        {nullptr, "it_IT.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", {"it_IT.UTF-8"}},
        // LANGUAGE wins over the locale, whole, in its order.
        {"fr:de", nullptr, nullptr, "de_DE.UTF-8", {"fr", "de"}},
        {":nl::", nullptr, nullptr, "de_DE.UTF-8", {"nl"}},
        {":", nullptr, nullptr, "de_DE.UTF-8", {"de_DE.UTF-8"}},
        // but not over a C or POSIX locale, nor without a locale.
        {"fr", "C", nullptr, "de_DE.UTF-8", {"C"}},
        {"de", nullptr, nullptr, "POSIX", {"C"}},
        {"de", nullptr, nullptr, nullptr, {"C"}},
        {"de", nullptr, nullptr, "C.UTF-8", {"de"}},
    };
    for (const VariablesCase& c : cases) {
        EXPECT_EQ(PreferredLanguagesFromVariables(c.language, c.lcAll, c.lcMessages, c.lang), c.preferred)
            << "LANGUAGE=" << (c.language ? c.language : "(unset)") << " LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
            << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

TEST(LanguageChoice, FirstPreferenceWithACatalogWinsRegionsFallBackChineseGoesByScript)
{
    // Written out here instead of taken from SourceCatalogs(), so that a language added to res/po
    // cannot change what these rows expect.
    const std::vector<std::string> catalogs = {"de", "es", "fr", "it", "ja", "nl", "pl", "pt_BR", "ru", "zh_CN"};
    // An expected "" means that no catalog is chosen and the texts stay English. A script outranks
    // a region: zh-Hans-HK gets zh_CN although zh_HK gets nothing, and zh-Hant-CN gets nothing
    // although zh-CN has a catalog. In the row {"en-US", "de-DE"} the search ends at English, so
    // the German catalog further on is not taken.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"de-DE"}, "de"},
        {{"de-AT"}, "de"},
        {{"de_CH.UTF-8"}, "de"},
        {{"de_DE@euro"}, "de"},
        {{"DE-de"}, "de"},
        {{"fr-CA"}, "fr"},
        {{"es-419"}, "es"},
        {{"es_MX.UTF-8"}, "es"},
        {{"it-CH"}, "it"},
        {{"nl-BE"}, "nl"},
        {{"pl"}, "pl"},
        {{"ru-UA"}, "ru"},
        {{"ja-JP"}, "ja"},
        // Brazilian Portuguese is the only Portuguese there is.
        {{"pt-BR"}, "pt_BR"},
        {{"pt-PT"}, "pt_BR"},
        {{"pt"}, "pt_BR"},
        {{"zh-CN"}, "zh_CN"},
        {{"zh_SG.UTF-8"}, "zh_CN"},
        {{"zh-Hans"}, "zh_CN"},
        {{"zh-Hans-HK"}, "zh_CN"},
        {{"zh"}, "zh_CN"},
        // Traditional Chinese readers do not get Simplified characters.
        {{"zh-TW"}, ""},
        {{"zh_HK.UTF-8"}, ""},
        {{"zh-MO"}, ""},
        {{"zh-Hant"}, ""},
        {{"zh-Hant-CN"}, ""},
        {{"zh-TW", "ja-JP"}, "ja"},
        // A language without a catalog hands over to the next one.
        {{"cy-GB"}, ""},
        {{"cy_GB.UTF-8", "fr_FR.UTF-8"}, "fr"},
        {{"qps-ploc", "", "nl-NL"}, "nl"},
        // English, C and POSIX end the search.
        {{"en-US", "de-DE"}, ""},
        {{"en_GB.UTF-8"}, ""},
        {{"C", "de"}, ""},
        {{"POSIX"}, ""},
        {{}, ""},
    };
    for (const auto& [preferred, catalog] : cases) {
        std::string names;
        for (const std::string& name : preferred)
            names += "'" + name + "' ";
        EXPECT_EQ(ChooseCatalog(preferred, catalogs), catalog) << names;
    }
}

// Every catalog switch of a test is undone with it.
struct EnglishAfterwards
{
    // The catalog in use is shared by the whole process. Undoing the switch in a destructor also
    // covers the tests that an ASSERT leaves early.
    ~EnglishAfterwards() { UseCatalog(""); }
};

// The checks here are EXPECTs because an ASSERT returns without a value and cannot stand in a
// function that returns one. After a failure the caller therefore still gets the PoFile, possibly
// empty, and must check what it looks up in it.
PoFile ReadTemplate()
{
    PoFile pot = ReadPoFile(CATALOG_TEMPLATE);
    EXPECT_EQ(pot.error, "");
    EXPECT_FALSE(pot.entries.empty()) << CATALOG_TEMPLATE;
    return pot;
}

// Find has to match the string as the compiler joins it, so a text that was extracted in pieces,
// or only up to its first literal, would come back as null.
TEST(Catalogs, TheTemplateHoldsEachTextOfMessagesWhole)
{
    const PoFile pot = ReadTemplate();
    // Texts written as more than one literal, and the one format string.
    for (const char* text : {msg::INCOMPLETE, msg::DOWNLOAD_FAILED, msg::SIGN_IN_FIRST, msg::TITLE})
        EXPECT_NE(pot.Find(text), nullptr) << text;
    const PoEntry* size = pot.Find(msg::SIZE_LABEL);
    // An ASSERT, because the entry is dereferenced on the next line.
    ASSERT_NE(size, nullptr);
    // msgfmt compares the format directives of a text with those of its translation just for
    // entries that carry this flag.
    EXPECT_TRUE(size->HasFlag("c-format")) << "msgfmt --check would not check the figures' format";
    // The texts with a count, each one text with its plural.
    for (const msg::PluralText& text : {msg::RETRY_COUNTDOWN, msg::NOTHING_ARRIVED}) {
        // A plural entry is found by its singular, which is its msgid; the plural form is then
        // compared on its own.
        const PoEntry* entry = pot.Find(text.singular);
        ASSERT_NE(entry, nullptr) << text.singular;
        EXPECT_EQ(entry->msgidPlural, text.plural);
        EXPECT_TRUE(entry->HasFlag("c-format")) << text.singular;
    }
}

// The required languages are a minimum. Any further catalog that SourceCatalogs() lists is held to
// the same rules, and each problem becomes a failure of its own, so one run shows them all. A
// catalog that cannot be read ends the test at once, as its entries would mean nothing.
TEST(Catalogs, EveryTextHasAReviewedTranslationInEveryLanguageAndNoneIsStale)
{
    const PoFile pot = ReadTemplate();
    const std::vector<std::string> catalogs = SourceCatalogs();
    for (const char* required : {"de", "es", "fr", "it", "ja", "nl", "pl", "pt_BR", "ru", "zh_CN"})
        EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), required), catalogs.end()) << required << ".po";
    for (const std::string& catalog : catalogs) {
        const PoFile po = ReadPoFile(SourceCatalogPath(catalog));
        ASSERT_EQ(po.error, "");
        for (const std::string& problem : CatalogProblems(catalog, po, pot))
            ADD_FAILURE() << problem;
    }
}

// The check itself, on small catalogs that each break one rule.
TEST(Catalogs, TheCheckNamesEachBrokenRule)
{
    TempDir dir;
    // Polish serves as the example because it has three forms. By this rule 1 takes form 0; 22
    // takes form 1, as 22%10 is 2 and 22%100 is at least 20; 12 takes form 2, as 12%100 is neither
    // below 10 nor at least 20.
    const std::string header = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                               "\"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && "
                               "(n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n";
    // The literal is split after \xbc because a hex escape takes in all the hex digits that
    // follow, and the "e" of "enie" is one.
    const std::string plain = "msgid \"Warning\"\nmsgstr \"Ostrze\xc5\xbc" "enie\"\n\n";
    // Ends before the msgstr lines, so that the template can add two empty forms and each case its
    // own set of translated ones.
    const std::string plural = "#, c-format\nmsgid \"in %d s\"\nmsgid_plural \"in %d s\"\n";
    // The order matters: the plain text comes first and the plural second, which is what the check
    // of entries[1] below relies on.
    WriteFile(dir / "pot", "msgid \"Warning\"\nmsgstr \"\"\n\n" + plural + "msgstr[0] \"\"\nmsgstr[1] \"\"\n");
    const PoFile pot = ReadPoFile(dir / "pot");
    ASSERT_EQ(pot.error, "");
    ASSERT_EQ(pot.entries.size(), 2u);
    ASSERT_TRUE(pot.entries[1].IsPlural());

    // A complete set for the three forms that the header announces. The cases shorten it, extend
    // it or replace it.
    const std::string three = "msgstr[0] \"za %d sekund\xc4\x99\"\nmsgstr[1] \"za %d sekundy\"\nmsgstr[2] \"za %d sekund\"\n";
    struct Case
    {
        const char* name;
        std::string catalog;
        const char* problem; // "" when the catalog is sound
    };
    // Every case but the first departs from the sound catalog in one point. Form numbers in the
    // messages count from 0, so the empty msgstr[1] is reported as form 1, while "2 plural forms"
    // is a number of forms.
    const Case cases[] = {
        {"sound", header + plain + plural + three, ""},
        {"a form too few", header + plain + plural + "msgstr[0] \"za %d sekund\xc4\x99\"\nmsgstr[1] \"za %d sekundy\"\n",
         "has 2 plural forms, its language 3"},
        {"a form too many", header + plain + plural + three + "msgstr[3] \"za %d\"\n", "has 4 plural forms, its language 3"},
        {"an empty form", header + plain + plural + "msgstr[0] \"za %d sekund\xc4\x99\"\nmsgstr[1] \"\"\nmsgstr[2] \"x %d\"\n",
         "has no translation in form 1"},
        {"the plural translated as a plain text", header + plain + "msgid \"in %d s\"\nmsgstr \"za %d s\"\n",
         "has no plural \"in %d s\""},
        {"no Plural-Forms", "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n" + plain + plural + three,
         "has no Plural-Forms"},
        {"untranslated", header + "msgid \"Warning\"\nmsgstr \"\"\n\n" + plural + three, "is not translated"},
        {"fuzzy", header + "#, fuzzy\n" + plain + plural + three, "is marked fuzzy"},
        {"missing", header + plural + three, "has no entry for \"Warning\""},
        {"stale", header + plain + plural + three + "\nmsgid \"Gone\"\nmsgstr \"Nie ma\"\n", "no longer a text"},
    };
    for (const Case& c : cases) {
        // The same file is overwritten for each case, so nothing of the previous catalog is left
        // in it.
        WriteFile(dir / "pl.po", c.catalog);
        const PoFile po = ReadPoFile(dir / "pl.po");
        ASSERT_EQ(po.error, "") << c.name;
        const std::vector<std::string> problems = CatalogProblems("pl", po, pot);
        std::string all;
        for (const std::string& problem : problems)
            all += problem + "\n";
        if (*c.problem == '\0') {
            EXPECT_TRUE(problems.empty()) << c.name << ": " << all;
        } else {
            // Exactly one problem is expected, so a check that reported the same mistake twice, or
            // took one mistake for two, would fail here even if the right message were among them.
            EXPECT_EQ(problems.size(), 1u) << c.name << ": " << all;
            EXPECT_NE(all.find(c.problem), std::string::npos) << c.name << ": " << all;
        }
    }
}

// Counts matches that do not overlap, since the search goes on behind the last match: "aa" is
// found once in "aaa". The part must not be empty, or the search would stay at the same place and
// never end.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Each form of a plural is compared with the singular msgid, so the forms must all hold a name, a
// figure or a line break as often as the singular does.
TEST(Catalogs, TranslationsKeepTheNamesFiguresAndLineBreaks)
{
    for (const std::string& catalog : SourceCatalogs()) {
        // The loop's reference to the member keeps the whole returned PoFile alive until the loop
        // has ended.
        for (const PoEntry& entry : ReadPoFile(SourceCatalogPath(catalog)).entries) {
            const std::string where = catalog + ".po:" + std::to_string(entry.line);
            // A plain text becomes a list of one, so that the same checks serve both kinds of
            // entry.
            const std::vector<std::string> translations = entry.IsPlural() ? entry.forms : std::vector{entry.msgstr};
            for (const std::string& translation : translations) {
                for (const char* kept : {"Reruruv Driver", "Reruruv", "198"}) {
                    // "Reruruv" is also found inside "Reruruv Driver". A translation that keeps
                    // the first word but loses the second passes the check for the short name and
                    // fails the one for the long name.
                    EXPECT_EQ(Count(translation, kept), Count(entry.msgid, kept)) << where << ": \"" << kept << "\"";
                }
                EXPECT_EQ(Count(translation, "\n"), Count(entry.msgid, "\n")) << where << ": the lines of the box";
            }
        }
    }
}

// The form each language gives a count, as its grammar has it: what the
// header's Plural-Forms must say and the toolkit must read from the built-in
// catalog.
const std::map<std::string, std::vector<std::pair<unsigned, size_t>>> FORM_OF_COUNT = {
    {"de", {{0, 1}, {1, 0}, {2, 1}, {5, 1}, {22, 1}}},
    {"es", {{0, 1}, {1, 0}, {2, 1}, {5, 1}, {22, 1}}},
    {"it", {{0, 1}, {1, 0}, {2, 1}, {5, 1}, {22, 1}}},
    {"nl", {{0, 1}, {1, 0}, {2, 1}, {5, 1}, {22, 1}}},
    // French and Brazilian Portuguese count 0 as singular.
    {"fr", {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {22, 1}}},
    {"pt_BR", {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {22, 1}}},
    {"pl", {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {12, 2}, {21, 2}, {22, 1}, {112, 2}, {122, 1}}},
    {"ru", {{1, 0}, {21, 0}, {101, 0}, {11, 2}, {2, 1}, {22, 1}, {12, 2}, {5, 2}, {111, 2}}},
    {"ja", {{1, 0}, {2, 0}, {5, 0}, {22, 0}}},
    {"zh_CN", {{1, 0}, {2, 0}, {5, 0}, {22, 0}}},
};

// Copies the bytes out of the temporary buffer that utf8_str() returns, so the text can be
// compared byte for byte with what was read from the PO file.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Goes through the toolkit's own lookup after UseCatalog, so it covers the tables in the program
// as well as the way they are loaded. Every source entry is looked up, and plural entries once for
// each count in FORM_OF_COUNT.
TEST(Catalogs, TheBuiltInTablesAreTheSourceCatalogs)
{
    EnglishAfterwards english;
    // Compares the order of the names as well as the names themselves.
    EXPECT_EQ(BuiltInCatalogs(), SourceCatalogs());
    for (const std::string& catalog : SourceCatalogs()) {
        ASSERT_TRUE(UseCatalog(catalog)) << catalog;
        EXPECT_EQ(CatalogInUse(), catalog);
        // A new language needs a row in FORM_OF_COUNT. Without this check the at() below would
        // throw, with no hint at what is to be added.
        ASSERT_EQ(FORM_OF_COUNT.count(catalog), 1u) << catalog << ": which form does each count take?";
        for (const PoEntry& entry : ReadPoFile(SourceCatalogPath(catalog)).entries) {
            const wxString msgid = wxString::FromUTF8(entry.msgid);
            if (!entry.IsPlural()) {
                EXPECT_EQ(Utf8(wxGetTranslation(msgid)), entry.msgstr) << catalog << ".po:" << entry.line;
                continue;
            }
            for (const auto& [count, form] : FORM_OF_COUNT.at(catalog)) {
                // Guards the index into forms two lines on, should the catalog hold fewer forms
                // than its language needs.
                ASSERT_LT(form, entry.forms.size()) << catalog << ".po:" << entry.line;
                // PluralText is given bare pointers into the strings of the entry, which outlives
                // it in this loop.
                const msg::PluralText text{entry.msgid.c_str(), entry.msgidPlural.c_str()};
                // The result is compared before any figure is filled in, so "%d" is still in it.
                // For Polish a count of 22 must give forms[1] and a count of 12 forms[2].
                EXPECT_EQ(Utf8(Translate(text, static_cast<int>(count))), entry.forms[form])
                    << catalog << ".po:" << entry.line << " for " << count;
            }
        }
    }
    // English: the singular for one, the plural for any other count.
    ASSERT_TRUE(UseCatalog(""));
    // These texts are in no catalog, so only the fallback rule for English can choose between
    // them.
    const msg::PluralText text{"one %d", "many %d"};
    EXPECT_EQ(Translate(text, 1), "one %d");
    for (const int count : {0, 2, 22})
        EXPECT_EQ(Translate(text, count), "many %d") << count;
    // English, and a name without a catalog, leave the texts as written.
    for (const std::string& name : {std::string(""), std::string("cy"), std::string("de.po")}) {
        // German is put in use first in every round. Only then does the test show that both "" and
        // a name without a catalog drop the catalog that was in use, although the call returns
        // true just for "".
        UseCatalog("de");
        EXPECT_EQ(UseCatalog(name), name.empty()) << name;
        EXPECT_EQ(CatalogInUse(), "") << name;
        EXPECT_EQ(wxGetTranslation(msg::WARNING), msg::WARNING) << name;
    }
}

// Only UseCatalog is called, not UseUserLanguage, so the separator is the one written in the
// catalog's format. This needs the region's separator to be unset, which ~Variables sees to in the
// tests that set it.
TEST(Catalogs, FiguresHaveTheCatalogsDecimalSeparatorAndUnit)
{
    EnglishAfterwards english;
    struct Case
    {
        const char* catalog;
        std::int32_t received;
        std::int32_t total;
        const char* label;
    };
    // The figures are bytes divided by 1048576 and rounded to one decimal: 104857 is just under
    // 0.1 and shows as 0,1, and INT_MAX is one byte short of 2048 and shows as 2048,0.
    const Case cases[] = {
        {"", 524288, 1048576, "0.5 / 1.0 MB"},
        {"de", 524288, 1048576, "0,5 / 1,0 MB"},
        {"de", 524288, -1, "0,5 / 0,0 MB"}, // a count below 0 shows as 0
        {"fr", 1073741824, INT_MAX, "1024,0 / 2048,0 Mo"},
        {"ru", 104857, 10485760, "0,1 / 10,0 МБ"},
        {"ja", 524288, 1048576, "0.5 / 1.0 MB"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(UseCatalog(c.catalog));
        EXPECT_EQ(std::string(FormatSizeLabel(c.received, c.total).utf8_str()), c.label) << c.catalog;
    }
}

TEST(DecimalSeparator, FollowsTheRegionWhereItIsKnownElseTheLanguage)
{
    // The region decides before the language does: es alone gives a comma but es_MX a point, and
    // en_DK gives a comma although the other English rows give a point. std::nullopt means that
    // there is no answer, so the caller has nothing to replace the catalog's separator with.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"es_MX.UTF-8", "."}, {"es-MX", "."}, {"es-419", "."}, {"es_US.UTF-8", "."}, {"es_PR.UTF-8", "."},
        {"es_ES.UTF-8", ","}, {"es-AR", ","}, {"es_CL", ","}, {"es", ","},
        {"en-GB", "."}, {"en_US.UTF-8", "."}, {"en_AU", "."}, {"en_DK.UTF-8", ","},
        {"de_DE.UTF-8@euro", ","}, {"de-AT", ","}, {"de-CH", "."}, {"de_LI", "."},
        {"fr_FR", ","}, {"fr-CA", ","}, {"fr_CH.UTF-8", "."}, {"it_IT", ","}, {"it-CH", "."},
        {"pt-BR", ","}, {"pt_PT", ","}, {"nl_BE", ","}, {"pl_PL", ","}, {"ru_UA", ","},
        {"ja_JP.UTF-8", "."}, {"zh-Hans-CN", "."}, {"zh_TW", "."}, {"sv_SE", ","}, {"uk_UA", ","},
        // Nothing known: the catalog's stays.
        {"tlh", std::nullopt}, {"", std::nullopt}, {"C", std::nullopt},
    };
    for (const auto& [locale, separator] : cases)
        EXPECT_EQ(DecimalSeparatorOf(locale), separator) << locale;
}

TEST(DecimalSeparator, TheLocaleOfNumbersIsReadInTheCLibrarysOrder)
{
    struct Case
    {
        const char* lcAll;
        const char* lcNumeric;
        const char* lang;
        const char* locale;
    };
    // An empty variable is passed over like an unset one. A C or POSIX locale ends the search with
    // "", as the LC_NUMERIC=C row shows by not falling back to LANG. C.UTF-8 counts as C here,
    // unlike in the choice of the language, where LANGUAGE still applies under it.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "es_MX.UTF-8", "es_MX.UTF-8"},
        {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8"},
        {"fr_CH.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "fr_CH.UTF-8"},
        {"", "", "pl_PL.UTF-8", "pl_PL.UTF-8"},
        {nullptr, "C", "de_DE.UTF-8", ""},
        {"POSIX", nullptr, "de_DE.UTF-8", ""},
        {nullptr, nullptr, "C.UTF-8", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumericLocaleFromVariables(c.lcAll, c.lcNumeric, c.lang), c.locale)
            << (c.lcAll ? c.lcAll : "(unset)") << " " << (c.lcNumeric ? c.lcNumeric : "(unset)") << " "
            << (c.lang ? c.lang : "(unset)");
    }
}

// The variables of a test, put back afterwards.
class Variables
{
public:
    // A null value unsets the variable. List each name once: a second entry would save the value
    // set by the first, and the destructor, which goes in the same order, would leave that one
    // behind.
    Variables(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before the change, because setenv and unsetenv may
            // invalidate the pointer from getenv. The optional keeps a variable that was unset
            // apart from one that was empty.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            value ? setenv(name, value, 1) : unsetenv(name);
        }
    }
    ~Variables()
    {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        // The separator is process-wide too and outlives the variables it was derived from, so it
        // is cleared with them.
        UseDecimalSeparator("");
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(DecimalSeparator, TheFiguresTakeTheUsersRegionsSeparatorInTheCatalogsWords)
{
    EnglishAfterwards english;
    struct Case
    {
        const char* lang;
        const char* lcNumeric;
        const char* language;
        const char* catalog;
        const char* label;
    };
    // Words and separator come from different places. LANG=en_GB with LANGUAGE=fr gives the French
    // "Mo" with a British point; sv_SE has no catalog, so the English text gets a Swedish comma.
    // C.UTF-8 names no region, so the Russian catalog keeps its own comma.
    const Case cases[] = {
        {"es_MX.UTF-8", nullptr, nullptr, "es", "0.5 / 1.0 MB"},
        {"es_ES.UTF-8", nullptr, nullptr, "es", "0,5 / 1,0 MB"},
        {"de_DE.UTF-8", "de_CH.UTF-8", nullptr, "de", "0.5 / 1.0 MB"},
        {"en_GB.UTF-8", nullptr, "fr", "fr", "0.5 / 1.0 Mo"},
        {"fr_FR.UTF-8", nullptr, "ja", "ja", "0,5 / 1,0 MB"},
        {"C.UTF-8", nullptr, "ru", "ru", "0,5 / 1,0 \xD0\x9C\xD0\x91"},
        {"sv_SE.UTF-8", nullptr, nullptr, "", "0,5 / 1,0 MB"},
        {"cy_GB.UTF-8", nullptr, nullptr, "", "0.5 / 1.0 MB"},
    };
    for (const Case& c : cases) {
        // LC_ALL and LC_MESSAGES are unset in every round, since a value from the machine running
        // the tests would outrank the row's. The object lives for one round, so each row starts
        // from the original environment.
        Variables variables{{"LANG", c.lang}, {"LC_NUMERIC", c.lcNumeric}, {"LANGUAGE", c.language},
                            {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}};
        EXPECT_EQ(UseUserLanguage(), c.catalog) << c.lang;
        EXPECT_EQ(std::string(FormatSizeLabel(524288, 1048576).utf8_str()), c.label) << c.lang;
    }
    // A format whose figures are not "%s<separator>%s" keeps its own.
    EXPECT_EQ(WithDecimalSeparator("%s%s MB", "."), "%s%s MB");
    // The separator may be longer than one byte, and it is replaced in both figures of the format.
    EXPECT_EQ(WithDecimalSeparator("%s,%s / %s,%s MB", wxString::FromUTF8("\xC2\xB7")),
              wxString::FromUTF8("%s\xC2\xB7%s / %s\xC2\xB7%s MB"));
}

// The build's catalog step run on its own, on a copy of one catalog.
class CatalogBuild : public testing::Test
{
protected:
    // Returns the exit status of the step and puts its normal and error output together in output.
    // The folder po must exist before the first call, which the test sees to with mkdir.
    int Build(const std::string& po, std::string& output)
    {
        WriteFile(m_dir / "po/de.po", po);
        // The paths go to sh as arguments of their own, $0 to $7, in the order listed after the
        // script, so spaces or quotes in them are not parsed again. The -D definitions have to
        // come before -P for CMake to hand them to the script.
        return RunCommand({"sh", "-c",
                           std::string("\"$0\" -DXGETTEXT=\"$1\" -DMSGMERGE=\"$2\" -DMSGATTRIB=\"$3\" -DMSGFMT=\"$4\" "
                                       "-DMESSAGES=\"$5\" -DPO_DIR=\"$6/po\" -DOUTPUT_DIR=\"$6/out\" "
                                       "-DOUTPUT=\"$6/out/Catalogs.cpp\" -P \"$7\" 2>&1"),
                           CMAKE_COMMAND, XGETTEXT, MSGMERGE, MSGATTRIB, MSGFMT, MESSAGES_H, m_dir.Path(),
                           MAKE_CATALOGS},
                          &output);
    }

    TempDir m_dir;
};

TEST_F(CatalogBuild, RefusesACatalogWhoseFormatStringsOrPluralFormsDoNotMatchTheEnglish)
{
    ASSERT_EQ(RunCommand({"mkdir", m_dir / "po"}), 0);
    const std::string german = ReadFile(SourceCatalogPath("de"));
    const std::string figures = "msgstr \"%s,%s / %s,%s MB\"";
    const std::string flagged = "#, c-format\nmsgid \"%s.%s / %s.%s MB\"";
    const std::string secondForm = "msgstr[1] \"Verbindung unterbrochen. Neuer Versuch in %d s.\"\n";
    // Each part must occur exactly once: a missing one would make the replace below throw, and a
    // repeated one would leave its second occurrence unchanged.
    for (const std::string& part : {figures, flagged, secondForm})
        ASSERT_EQ(Count(german, part), 1u) << part;
    std::string output;
    // The unchanged catalog has to build first, or the refusals below could have a cause that has
    // nothing to do with the changes.
    ASSERT_EQ(Build(german, output), 0) << output;
    EXPECT_NE(ReadFile(m_dir / "out/Catalogs.cpp").find("{\"de\", MO_de, "), std::string::npos);

    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> changes;
    };
    // The case with the flag dropped makes two changes. It must be refused like the one before it,
    // so the step cannot rely on the flags in the translator's own file.
    const Case cases[] = {
        {"a figure left out", {{figures, "msgstr \"%s,%s / %s MB\""}}},
        {"a figure too many", {{figures, "msgstr \"%s,%s / %s,%s MB %s\""}}},
        {"another type", {{figures, "msgstr \"%d,%s / %s,%s MB\""}}},
        // The translator dropped "#, c-format" too.
        {"a figure left out, the flag dropped",
         {{figures, "msgstr \"%s,%s / %s MB\""}, {flagged, "msgid \"%s.%s / %s.%s MB\""}}},
        {"a plural form left out", {{secondForm, ""}}},
        {"a plural form too many", {{secondForm, secondForm + "msgstr[2] \"Neuer Versuch in %d s.\"\n"}}},
        {"the count left out of the plural", {{secondForm, "msgstr[1] \"Verbindung unterbrochen. Neuer Versuch.\"\n"}}},
    };
    for (const Case& c : cases) {
        // Each case starts again from the sound catalog, and its changes are then applied one
        // after the other.
        std::string broken = german;
        for (const auto& [from, to] : c.changes)
            broken.replace(broken.find(from), from.size(), to);
        EXPECT_NE(Build(broken, output), 0) << c.name << "\n" << output;
        // The message is checked along with the exit status, so that a step failing for another
        // reason, such as a tool that does not start, is not taken for a refusal.
        EXPECT_NE(output.find("de.po does not pass msgfmt --check"), std::string::npos) << c.name << "\n" << output;
    }
}

} // namespace
