/* What a window of another program shows: waits for a top-level window
   whose title is the UTF-8 text of TITLE-FILE, then writes its title and the
   texts of its controls (the heading of the progress window, the message of
   a box), one a line, in UTF-8, to REPORT. With "close" it then closes the
   window, as the title bar's close button would. Writes nothing when no such
   window came within SECONDS.
     window-texts.exe TITLE-FILE REPORT SECONDS [close] */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* report;

static void WriteText(HWND window)
{
    wchar_t text[4096];
    DWORD_PTR length = 0;
    /* WM_GETTEXT crosses processes; GetWindowText does not for controls. */
    if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof text / sizeof text[0], (LPARAM)text, SMTO_ABORTIFHUNG, 2000,
                             &length) ||
        length == 0)
        return;
    char utf8[16384];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, utf8, sizeof utf8 - 1, NULL, NULL);
    utf8[bytes] = '\0';
    /* A box's text keeps its line breaks: one line of the report each. */
    char* kept = utf8;
    for (const char* c = utf8; *c; ++c) {
        if (*c != '\r')
            *kept++ = *c;
    }
    *kept = '\0';
    fprintf(report, "%s\n", utf8);
}

static BOOL CALLBACK EachControl(HWND control, LPARAM unused)
{
    (void)unused;
    if (IsWindowVisible(control))
        WriteText(control);
    return TRUE;
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    FILE* titleFile = fopen(argv[1], "rb");
    if (!titleFile)
        return 2;
    char titleUtf8[1024] = {0};
    const size_t read = fread(titleUtf8, 1, sizeof titleUtf8 - 1, titleFile);
    fclose(titleFile);
    titleUtf8[read] = '\0';
    titleUtf8[strcspn(titleUtf8, "\r\n")] = '\0';
    wchar_t title[1024];
    if (!MultiByteToWideChar(CP_UTF8, 0, titleUtf8, -1, title, 1024))
        return 2;

    HWND window = NULL;
    for (int waited = 0; waited < atoi(argv[3]) * 10 && !window; ++waited) {
        window = FindWindowW(NULL, title);
        if (window && !IsWindowVisible(window))
            window = NULL;
        if (!window)
            Sleep(100);
    }
    if (!window)
        return 1;
    /* Drawn and filled in. */
    Sleep(500);
    report = fopen(argv[2], "wb");
    if (!report)
        return 2;
    WriteText(window);
    EnumChildWindows(window, EachControl, 0);
    fclose(report);
    if (argc > 4 && strcmp(argv[4], "close") == 0)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}
