// The process entry.
#include "app/ExitCodes.h"
#include "app/ProgramEntry.h"

#include <wx/init.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// On stdout, for a pipe or a file as much as a terminal; a text that could
// not be written is a failure, as it would be for any tool.
int Print(const std::string& text)
{
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr, "OnlineInstaller: the text could not be written to stdout: %s\n",
                 errno ? std::strerror(errno) : "the write failed");
    return EXIT_FAILED;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareApp(std::vector<std::string>(argv + 1, argv + argc));
    if (const std::optional<std::string> text = AskedText())
        return Print(*text);
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    return ProgramExitStatus(wxEntry(toolkitArgc, toolkitArgv));
}
