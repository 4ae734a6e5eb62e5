#include "ui/TextRendering.h"

#include <cctype>
#include <cstdlib>

// Fontconfig picks the font for characters Arial lacks by the language it is
// told, else by LC_CTYPE or LANG, which may name another language than the
// one the texts are in (LANGUAGE=zh_CN with LANG=en_US.UTF-8 drew Chinese
// with a Japanese font). It reads FC_LANG when the first text is drawn.
void SetTextLanguage(const std::string& catalog)
{
    if (catalog.empty())
        return;
    std::string language;
    for (const char c : catalog)
        language.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    setenv("FC_LANG", language.c_str(), 1);
}

wxString WindowTextFace()
{
    return "Arial";
}
