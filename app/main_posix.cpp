// The process entry.
#include "app/ProgramEntry.h"

#include <wx/init.h>

// Gives PrepareApp the arguments without the program name, before wxEntry starts the toolkit.
int main(int argc, char** argv)
{
    PrepareApp(std::vector<std::string>(argv + 1, argv + argc));
    return wxEntry(argc, argv);
}
