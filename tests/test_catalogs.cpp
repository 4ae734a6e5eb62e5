// The program's texts in the user's language: which catalog a user gets, and
// the catalogs of res/po against the English of ui/Messages.h and against
// the tables built into the program.
#include "support/PoFile.h"
#include "support/Processes.h"
#include "ui/LanguageChoice.h"
#include "ui/Messages.h"
#include "ui/ProgressModel.h"
#include "ui/Translations.h"

#include <gtest/gtest.h>

#include <wx/translation.h>

#include <algorithm>
#include <climits>

namespace {

struct VariablesCase
{
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> preferred;
};

TEST(LanguageChoice, VariablesAreReadInGettextsOrder)
{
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
    const std::vector<std::string> catalogs = {"de", "es", "fr", "it", "ja", "nl", "pl", "pt_BR", "ru", "zh_CN"};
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
    ~EnglishAfterwards() { UseCatalog(""); }
};

PoFile ReadTemplate()
{
    PoFile pot = ReadPoFile(CATALOG_TEMPLATE);
    EXPECT_EQ(pot.error, "");
    EXPECT_FALSE(pot.entries.empty()) << CATALOG_TEMPLATE;
    return pot;
}

TEST(Catalogs, TheTemplateHoldsEachTextOfMessagesWhole)
{
    const PoFile pot = ReadTemplate();
    // Texts written as more than one literal, and the one format string.
    for (const char* text : {msg::INCOMPLETE, msg::DOWNLOAD_FAILED, msg::SIGN_IN_FIRST, msg::TITLE})
        EXPECT_NE(pot.Find(text), nullptr) << text;
    const PoEntry* size = pot.Find(msg::SIZE_LABEL);
    ASSERT_NE(size, nullptr);
    EXPECT_TRUE(size->HasFlag("c-format")) << "msgfmt --check would not check the figures' format";
}

TEST(Catalogs, EveryTextHasAReviewedTranslationInEveryLanguageAndNoneIsStale)
{
    const PoFile pot = ReadTemplate();
    const std::vector<std::string> catalogs = SourceCatalogs();
    for (const char* required : {"de", "es", "fr", "it", "ja", "nl", "pl", "pt_BR", "ru", "zh_CN"})
        EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), required), catalogs.end()) << required << ".po";
    for (const std::string& catalog : catalogs) {
        const PoFile po = ReadPoFile(SourceCatalogPath(catalog));
        ASSERT_EQ(po.error, "");
        for (const PoEntry& english : pot.entries) {
            const PoEntry* entry = po.Find(english.msgid);
            if (!entry) {
                ADD_FAILURE() << catalog << ".po has no entry for \"" << english.msgid << "\"";
                continue;
            }
            EXPECT_NE(entry->msgstr, "") << catalog << ".po:" << entry->line << " is not translated";
            // The build leaves fuzzy entries out: the user would see English.
            EXPECT_FALSE(entry->HasFlag("fuzzy")) << catalog << ".po:" << entry->line << " is marked fuzzy";
        }
        for (const PoEntry& entry : po.entries) {
            EXPECT_NE(pot.Find(entry.msgid), nullptr)
                << catalog << ".po:" << entry.line << " translates \"" << entry.msgid
                << "\", which is no longer a text of ui/Messages.h";
        }
    }
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(Catalogs, TranslationsKeepTheNamesFiguresAndLineBreaks)
{
    for (const std::string& catalog : SourceCatalogs()) {
        for (const PoEntry& entry : ReadPoFile(SourceCatalogPath(catalog)).entries) {
            const std::string where = catalog + ".po:" + std::to_string(entry.line);
            for (const char* kept : {"Reruruv Driver", "Reruruv", "198"}) {
                EXPECT_EQ(Count(entry.msgstr, kept), Count(entry.msgid, kept)) << where << ": \"" << kept << "\"";
            }
            EXPECT_EQ(Count(entry.msgstr, "\n"), Count(entry.msgid, "\n")) << where << ": the lines of the box";
        }
    }
}

TEST(Catalogs, TheBuiltInTablesAreTheSourceCatalogs)
{
    EnglishAfterwards english;
    EXPECT_EQ(BuiltInCatalogs(), SourceCatalogs());
    for (const std::string& catalog : SourceCatalogs()) {
        ASSERT_TRUE(UseCatalog(catalog)) << catalog;
        EXPECT_EQ(CatalogInUse(), catalog);
        for (const PoEntry& entry : ReadPoFile(SourceCatalogPath(catalog)).entries) {
            EXPECT_EQ(std::string(wxGetTranslation(wxString::FromUTF8(entry.msgid)).utf8_str()), entry.msgstr)
                << catalog << ".po:" << entry.line;
        }
    }
    // English, and a name without a catalog, leave the texts as written.
    for (const std::string& name : {std::string(""), std::string("cy"), std::string("de.po")}) {
        UseCatalog("de");
        EXPECT_EQ(UseCatalog(name), name.empty()) << name;
        EXPECT_EQ(CatalogInUse(), "") << name;
        EXPECT_EQ(wxGetTranslation(msg::WARNING), msg::WARNING) << name;
    }
}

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

// The build's catalog step run on its own, on a copy of one catalog.
class CatalogBuild : public testing::Test
{
protected:
    int Build(const std::string& po, std::string& output)
    {
        WriteFile(m_dir / "po/de.po", po);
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

TEST_F(CatalogBuild, RefusesACatalogWhoseFormatStringsDoNotMatchTheEnglish)
{
    ASSERT_EQ(RunCommand({"mkdir", m_dir / "po"}), 0);
    const std::string german = ReadFile(SourceCatalogPath("de"));
    const std::string translated = "msgstr \"%s,%s / %s,%s MB\"";
    ASSERT_EQ(Count(german, translated), 1u);
    std::string output;
    ASSERT_EQ(Build(german, output), 0) << output;
    EXPECT_NE(ReadFile(m_dir / "out/Catalogs.cpp").find("{\"de\", MO_de, "), std::string::npos);

    struct Case
    {
        const char* name;
        const char* msgstr;
        bool withoutFlag; // the translator dropped "#, c-format"
    };
    const Case cases[] = {
        {"a figure left out", "msgstr \"%s,%s / %s MB\"", false},
        {"a figure too many", "msgstr \"%s,%s / %s,%s MB %s\"", false},
        {"another type", "msgstr \"%d,%s / %s,%s MB\"", false},
        {"a figure left out, the flag dropped", "msgstr \"%s,%s / %s MB\"", true},
    };
    for (const Case& c : cases) {
        std::string broken = german;
        broken.replace(broken.find(translated), translated.size(), c.msgstr);
        if (c.withoutFlag)
            broken.replace(broken.find("#, c-format\n"), 12, "");
        EXPECT_NE(Build(broken, output), 0) << c.name << "\n" << output;
        EXPECT_NE(output.find("de.po does not pass msgfmt --check"), std::string::npos) << c.name << "\n" << output;
    }
}

} // namespace
