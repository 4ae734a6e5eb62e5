/* Runs the command line that follows its own name, waits for it and prints
   its process id as Wine's debug output writes it ("pid=0104") and its whole
   exit code ("exit=3010"): a Unix exit status under Wine keeps only the low
   8 bits. */
#include <windows.h>
#include <stdio.h>

int wmain(void)
{
    wchar_t* line = GetCommandLineW();
    /* Past our own name, quoted or not, and the blanks after it. */
    if (*line == L'"') {
        for (++line; *line && *line != L'"'; ++line) {
        }
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("exit=not-started %lu\n", GetLastError());
        return 1;
    }
    printf("pid=%04lx\n", process.dwProcessId);
    fflush(stdout);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("exit=%lu\n", code);
    return 0;
}
