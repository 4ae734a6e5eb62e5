/* A stand-in driver installer for the Wine smoke test: records next to
   itself that it was started, with how many arguments, from which working
   directory, and which build it is (IMPOSTOR: the file another program tries
   to put in its place). */
#include <windows.h>
#include <stdio.h>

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
    return 0;
}
