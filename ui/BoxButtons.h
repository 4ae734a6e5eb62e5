#pragma once

class wxMessageDialog;

// Gives a box's buttons the catalog's words where the toolkit would not:
// GTK draws its stock labels in the process's C locale, Windows draws its own
// buttons in the user's UI language.
void LabelBoxButtons(wxMessageDialog& box);
