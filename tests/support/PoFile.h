#pragma once

#include <string>
#include <vector>

// A catalog as its .po file holds it, read here on its own rather than
// through the build's tools, so the tests can hold the built-in catalogs
// against what the translators wrote.
struct PoEntry
{
    std::string msgid;
    std::string msgstr;
    std::vector<std::string> flags; // "fuzzy", "c-format", ...
    int line = 0;                   // where its msgid starts
    bool HasFlag(const std::string& flag) const;
};

struct PoFile
{
    std::vector<PoEntry> entries; // without the header and obsolete (#~) entries
    std::string error;            // what could not be read, with its line; "" when all was read
    const PoEntry* Find(const std::string& msgid) const;
};

PoFile ReadPoFile(const std::string& path);

// The catalogs the source tree holds, by name ("de", "pt_BR"), sorted.
std::vector<std::string> SourceCatalogs();
// res/po/<name>.po
std::string SourceCatalogPath(const std::string& name);

// The translation of an English text in a catalog of the source tree; the
// English itself for "". A test fails when the catalog has none.
std::string Translation(const std::string& catalog, const std::string& english);
