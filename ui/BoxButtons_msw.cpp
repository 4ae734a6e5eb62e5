#include "ui/BoxButtons.h"

// Windows labels the buttons of its boxes in the user's UI language.
void LabelBoxButtons(wxMessageDialog&) {}
