// The process entry.
#include "app/ProgramEntry.h"

#include <wx/init.h>

int main(int argc, char** argv)
{
    PrepareApp(std::vector<std::string>(argv + 1, argv + argc));
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    return ProgramExitStatus(wxEntry(toolkitArgc, toolkitArgv));
}
