#pragma once

#include <wx/icon.h>

// The product icon for the frame: the executable's "mainicon" resource on
// Windows, an image built into the program elsewhere.
wxIcon LoadAppIcon();
