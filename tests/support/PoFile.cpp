#include "PoFile.h"

#include "Processes.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

bool PoEntry::HasFlag(const std::string& flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

const PoEntry* PoFile::Find(const std::string& msgid) const
{
    // The first match wins. The pointer leads into entries, so it is good only while this PoFile
    // lives and its entries are left alone.
    for (const PoEntry& entry : entries) {
        if (entry.msgid == msgid)
            return &entry;
    }
    return nullptr;
}

namespace {

// The text of one quoted string, escapes resolved; false when it is not one.
bool Unquote(const std::string& quoted, std::string& text)
{
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return false;
    // Runs between the outer quotes only, so a bare quote met here means that two strings share
    // the line.
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"')
            return false;
        if (c == '\\') {
            // A backslash just before the closing quote has nothing to escape: in the four
            // characters "a\" it stands at i = 2, and 2 + 2 reaches the size.
            if (i + 2 >= quoted.size())
                return false;
            switch (quoted[++i]) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            default: return false;
            }
        }
        text.push_back(c);
    }
    return true;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// nplurals of a header's "Plural-Forms: nplurals=N; plural=...;" line; 0 without one.
int PluralFormsOf(const std::string& header)
{
    const std::string field = "Plural-Forms:";
    const size_t at = header.find(field);
    if (at == std::string::npos)
        return 0;
    const size_t count = header.find("nplurals=", at);
    if (count == std::string::npos || count > header.find('\n', at))
        return 0;
    return std::atoi(header.c_str() + count + 9);
}

} // namespace

PoFile ReadPoFile(const std::string& path)
{
    PoFile file;
    std::istringstream lines(ReadFile(path));
    if (lines.str().empty()) {
        file.error = path + ": missing or empty";
        return file;
    }
    PoEntry entry;
    std::string* field = nullptr; // what a continuation line adds to
    bool haveId = false, haveStr = false;
    auto finish = [&] {
        if (haveId && haveStr && !entry.msgid.empty())
            file.entries.push_back(entry);
        else if (haveId && haveStr)
            file.pluralForms = PluralFormsOf(entry.msgstr);
        entry = PoEntry();
        field = nullptr;
        haveId = haveStr = false;
    };
    std::string line;
    int number = 0;
    while (std::getline(lines, line) && file.error.empty()) {
        ++number;
        const std::string text = Trim(line);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (text.empty() || text.rfind("#~", 0) == 0) {
            if (haveStr)
                finish();
            continue;
        }
        if (text.rfind("#,", 0) == 0) {
            if (haveStr)
                finish();
            std::istringstream flags(text.substr(2));
            std::string flag;
            while (std::getline(flags, flag, ','))
                entry.flags.push_back(Trim(flag));
            continue;
        }
        if (text[0] == '#') {
            if (haveStr)
                finish();
            continue;
        }
        std::string keyword, quoted = text;
        if (text[0] != '"') {
            const size_t space = text.find(' ');
            keyword = text.substr(0, space);
            quoted = space == std::string::npos ? "" : Trim(text.substr(space));
        }
        std::string value;
        if (!Unquote(quoted, value)) {
            file.error = where + "not a quoted string: " + text;
            break;
        }
        if (keyword.empty()) {
            if (!field)
                file.error = where + "a string that continues nothing";
            else
                *field += value;
        } else if (keyword == "msgid") {
            if (haveStr)
                finish();
            if (haveId)
                file.error = where + "a second msgid";
            haveId = true;
            entry.line = number;
            entry.msgid = value;
            field = &entry.msgid;
        } else if (keyword == "msgid_plural" && haveId && !haveStr && !entry.IsPlural()) {
            entry.msgidPlural = value;
            field = &entry.msgidPlural;
        } else if (keyword == "msgstr" && haveId && !haveStr && !entry.IsPlural()) {
            haveStr = true;
            entry.msgstr = value;
            field = &entry.msgstr;
        } else if (keyword == "msgstr[" + std::to_string(entry.forms.size()) + "]" && entry.IsPlural()) {
            haveStr = true;
            entry.forms.push_back(value);
            field = &entry.forms.back();
        } else {
            // Contexts, and forms out of order: none of the program's texts has them.
            file.error = where + "unexpected " + keyword;
        }
    }
    if (file.error.empty())
        finish();
    return file;
}

std::vector<std::string> SourceCatalogs()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(SOURCE_PO_DIR)) {
        while (const dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".po") == 0)
                names.push_back(name.substr(0, name.size() - 3));
        }
        closedir(dir);
    }
    // readdir promises no order, so sorting keeps the result the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string SourceCatalogPath(const std::string& name)
{
    return std::string(SOURCE_PO_DIR) + "/" + name + ".po";
}

std::string Translation(const std::string& catalog, const std::string& english)
{
    if (catalog.empty())
        return english;
    const PoFile file = ReadPoFile(SourceCatalogPath(catalog));
    const PoEntry* entry = file.Find(english);
    // An empty msgstr counts as untranslated. file.error goes into the message because an
    // unreadable catalog ends up here as well.
    if (!entry || entry->msgstr.empty()) {
        ADD_FAILURE() << catalog << ".po has no translation of \"" << english << "\" " << file.error;
        return english;
    }
    return entry->msgstr;
}

std::vector<std::string> CatalogProblems(const std::string& name, const PoFile& catalog, const PoFile& pot)
{
    std::vector<std::string> problems;
    auto at = [&](const PoEntry& entry) { return name + ".po:" + std::to_string(entry.line); };
    for (const PoEntry& english : pot.entries) {
        const PoEntry* entry = catalog.Find(english.msgid);
        if (!entry) {
            problems.push_back(name + ".po has no entry for \"" + english.msgid + "\"");
            continue;
        }
        // The build leaves fuzzy entries out: the user would see English.
        if (entry->HasFlag("fuzzy"))
            problems.push_back(at(*entry) + " is marked fuzzy");
        if (english.IsPlural() != entry->IsPlural() || english.msgidPlural != entry->msgidPlural) {
            problems.push_back(at(*entry) + (english.IsPlural() ? " has no plural \"" + english.msgidPlural + "\""
                                                                 : " has a plural the English has not"));
            continue;
        }
        if (!entry->IsPlural()) {
            if (entry->msgstr.empty())
                problems.push_back(at(*entry) + " is not translated");
            continue;
        }
        if (catalog.pluralForms > 0 && static_cast<int>(entry->forms.size()) != catalog.pluralForms)
            problems.push_back(at(*entry) + " has " + std::to_string(entry->forms.size()) +
                               " plural forms, its language " + std::to_string(catalog.pluralForms) +
                               " (the header's Plural-Forms)");
        for (size_t form = 0; form < entry->forms.size(); ++form) {
            if (entry->forms[form].empty())
                problems.push_back(at(*entry) + " has no translation in form " + std::to_string(form));
        }
    }
    for (const PoEntry& entry : catalog.entries) {
        if (!pot.Find(entry.msgid))
            problems.push_back(at(entry) + " translates \"" + entry.msgid + "\", which is no longer a text of ui/Messages.h");
    }
    if (catalog.pluralForms < 1)
        problems.push_back(name + ".po has no Plural-Forms in its header");
    return problems;
}
