#pragma once

#include <wx/string.h>

#include <string>

// How the window's texts are drawn in the language of a catalog: the same
// Chinese characters are drawn differently in Japanese and in Chinese, and
// Arial has neither.

// Tells the text renderer the language of the texts ("" English).
void SetTextLanguage(const std::string& catalog);

// The typeface of the window's heading and figures in that language.
wxString WindowTextFace();
