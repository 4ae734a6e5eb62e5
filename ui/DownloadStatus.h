#pragma once

#include <wx/string.h>

// The line the progress window shows for an EVT_OI_STATUS payload; empty
// for "" and for a payload it does not know.
wxString DownloadStatusText(const wxString& payload);
