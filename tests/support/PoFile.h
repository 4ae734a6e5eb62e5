#pragma once

#include <string>
#include <vector>

// A catalog as its .po file holds it, read here on its own rather than
// through the build's tools, so the tests can hold the built-in catalogs
// against what the translators wrote.
struct PoEntry
{
    std::string msgid;
    std::string msgidPlural;        // "" for a text without a count
    std::string msgstr;             // of a text without a count
    std::vector<std::string> forms; // msgstr[0], msgstr[1], ... of a text with one
    std::vector<std::string> flags; // "fuzzy", "c-format", ...
    int line = 0;                   // where its msgid starts
    bool HasFlag(const std::string& flag) const;
    bool IsPlural() const { return !msgidPlural.empty(); }
};

struct PoFile
{
    std::vector<PoEntry> entries; // without the header and obsolete (#~) entries
    int pluralForms = 0;          // nplurals of the header's Plural-Forms; 0 without one
    std::string error;            // what could not be read, with its line; "" when all was read
    const PoEntry* Find(const std::string& msgid) const;
};

PoFile ReadPoFile(const std::string& path);

// What keeps a catalog from showing every text of the template pot in its
// language, one line each ("de.po:12 is not translated"): a text missing,
// untranslated or marked fuzzy (the build leaves those out), a text that is
// gone from the template, a text with a count without its plural or with
// another number of forms than the header's Plural-Forms. Empty when none.
std::vector<std::string> CatalogProblems(const std::string& name, const PoFile& catalog, const PoFile& pot);

// The catalogs the source tree holds, by name ("de", "pt_BR"), sorted.
std::vector<std::string> SourceCatalogs();
// res/po/<name>.po
std::string SourceCatalogPath(const std::string& name);

// The translation of an English text in a catalog of the source tree; the
// English itself for "". A test fails when the catalog has none.
std::string Translation(const std::string& catalog, const std::string& english);
