/* Another program of the same user, run beside OnlineInstaller in the same
   Wine prefix: it keeps trying to open the downloaded online.exe for writing,
   to rename its own file over it and to delete it, until the installer
   started from there has left its marker. Only what got through while
   OnlineInstaller.exe was still running counts: once it has ended, nothing
   holds the file any more, and Wine does not protect a running image.
   Writes what it managed:
     rounds=<rounds with a file to attack> write=<n> rename=<n> delete=<n>
   swap-attacker.exe IMPOSTOR.exe REPORT SECONDS [FILE]
   FILE: attack that path instead of %TEMP%\OnlineInstaller-*\online.exe. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <wchar.h>

static int FindTarget(const wchar_t* temp, wchar_t* target, wchar_t* marker)
{
    wchar_t pattern[MAX_PATH];
    WIN32_FIND_DATAW entry;
    swprintf(pattern, MAX_PATH, L"%lsOnlineInstaller-*", temp);
    HANDLE find = FindFirstFileW(pattern, &entry);
    int found = 0;
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        swprintf(target, MAX_PATH, L"%ls%ls\\online.exe", temp, entry.cFileName);
        if (GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES) {
            swprintf(marker, MAX_PATH, L"%ls.started", target);
            found = 1;
        }
    } while (!found && FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

static int ProgramRunning(void)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    int running = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !running; more = Process32NextW(snapshot, &entry))
        running = lstrcmpiW(entry.szExeFile, L"OnlineInstaller.exe") == 0;
    CloseHandle(snapshot);
    return running;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    wchar_t temp[MAX_PATH];
    wchar_t target[MAX_PATH];
    wchar_t marker[MAX_PATH];
    wchar_t spare[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    swprintf(spare, MAX_PATH, L"%lsimpostor-spare.exe", temp);
    const DWORD end = GetTickCount() + 1000u * (DWORD)_wtoi(argv[3]);
    long rounds = 0, wrote = 0, renamed = 0, deleted = 0;
    while ((LONG)(end - GetTickCount()) > 0) {
        if (argc == 5) {
            lstrcpynW(target, argv[4], MAX_PATH);
            swprintf(marker, MAX_PATH, L"%ls.started", target);
        }
        if (argc == 5 ? GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES : !FindTarget(temp, target, marker)) {
            Sleep(1);
            continue;
        }
        if (GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES)
            break;
        if (!ProgramRunning())
            break;
        ++rounds;
        int w = 0, r = 0, d = 0;
        HANDLE file = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "MZ", 2, &written, NULL);
            CloseHandle(file);
            w = 1;
        }
        if (CopyFileW(argv[1], spare, FALSE) && MoveFileExW(spare, target, MOVEFILE_REPLACE_EXISTING))
            r = 1;
        if (DeleteFileW(target))
            d = 1;
        // Still running afterwards means it was running throughout.
        if (!ProgramRunning())
            break;
        wrote += w;
        renamed += r;
        deleted += d;
        Sleep(2);
    }
    FILE* report = _wfopen(argv[2], L"w");
    if (!report)
        return 1;
    fprintf(report, "rounds=%ld write=%ld rename=%ld delete=%ld\n", rounds, wrote, renamed, deleted);
    fclose(report);
    return 0;
}
