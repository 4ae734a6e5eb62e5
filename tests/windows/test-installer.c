/* A stand-in driver installer for the Wine smoke test: records next to
   itself that it was started, with how many arguments, from which working
   directory, and which build it is (IMPOSTOR: the file another program tries
   to put in its place). EXIT_CODE: records its arguments as the C runtime
   splits them in "<itself>.argv", one a line, and exits with that code. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

#ifndef EXIT_CODE
#define EXIT_CODE 0
#endif

#ifdef IMPOSTOR
#define IDENTITY "impostor"
#else
#define IDENTITY "genuine"
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    wchar_t path[MAX_PATH + 16];
    wchar_t partial[MAX_PATH + 16];
    wchar_t cwd[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || GetCurrentDirectoryW(MAX_PATH, cwd) == 0)
        return 1;
    wcscat(path, L".started");
    /* Written whole under another name, then renamed: whoever waits for the
       marker never reads half of it. */
    wcscpy(partial, path);
    wcscat(partial, L".part");
    FILE* marker = _wfopen(partial, L"w");
    if (!marker)
        return 1;
    fprintf(marker, "args=%s %s cwd=%ls\n", commandLine[0] ? "some" : "none", IDENTITY, cwd);
    if (fclose(marker) != 0 || !MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING))
        return 1;
    if (EXIT_CODE != 0) {
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
        wcscpy(path + length, L".argv");
        FILE* record = _wfopen(path, L"w");
        if (!argv || !record)
            return 1;
        for (int i = 1; i < count; ++i)
            fprintf(record, "%ls\n", argv[i]);
        fclose(record);
    }
    return EXIT_CODE;
}
