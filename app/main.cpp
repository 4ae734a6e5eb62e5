// The process entry (main, or WinMain on Windows) comes from the toolkit.
#include "app/OnlineInstallerApp.h"

wxIMPLEMENT_APP(OnlineInstallerApp);
