/* A stand-in driver installer for the Wine smoke test: records that it was
   started, and with how many arguments, next to itself. */
#include <windows.h>
#include <stdio.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    wcscat(path, L".started");
    FILE* marker = _wfopen(path, L"w");
    if (!marker)
        return 1;
    fprintf(marker, "args=%s\n", commandLine[0] ? "some" : "none");
    fclose(marker);
    return 0;
}
