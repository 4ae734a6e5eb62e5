/* What a window of another program shows: waits for a top-level window
   whose title is the UTF-8 text of TITLE-FILE, then writes its title and the
   texts of its controls (the heading of the progress window, the message of
   a box), one a line, in UTF-8, to REPORT. Writes nothing when no such
   window came within SECONDS. Options, after SECONDS:
     close     then close the window, as the title bar's close button would
     geometry  a line "control CLASS X Y WIDTH HEIGHT" for each visible
               control, in the window's client pixels
     extents   a line "extent whole" or "extent cut NEEDED in HAS" (WIDTHxHEIGHT)
               for each text control: whether its text, drawn in the system's
               message font as boxes draw it, fits the control, and the
               control the window
     figures   first wait (up to SECONDS) for a control to show the
               megabytes received ("... / ... MB")
     window-texts.exe TITLE-FILE REPORT SECONDS [close] [geometry] [extents] [figures] */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* report;
static HWND shown;
static int geometry, extents;

/* The control's text; 0 when it has none. */
static DWORD_PTR TextOf(HWND window, wchar_t* text, size_t size)
{
    DWORD_PTR length = 0;
    /* WM_GETTEXT crosses processes; GetWindowText does not for controls. */
    if (!SendMessageTimeoutW(window, WM_GETTEXT, size, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, &length))
        return 0;
    return length;
}

static void WriteLayout(HWND control)
{
    RECT rect, client, inside;
    GetWindowRect(control, &rect);
    GetClientRect(shown, &client);
    MapWindowPoints(HWND_DESKTOP, shown, (POINT*)&rect, 2);
    if (geometry) {
        char name[64] = {0};
        GetClassNameA(control, name, sizeof name);
        fprintf(report, "control %s %ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    }
    wchar_t text[4096];
    const DWORD_PTR length = TextOf(control, text, sizeof text / sizeof text[0]);
    if (!extents || length == 0)
        return;
    char name[64] = {0};
    GetClassNameA(control, name, sizeof name);
    if (_stricmp(name, "Static") != 0)
        return;
    NONCLIENTMETRICSW metrics = {sizeof metrics};
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    GetClientRect(control, &inside);
    RECT needed = {0, 0, inside.right, 0};
    DrawTextW(dc, text, (int)length, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    DeleteObject(font);
    const int whole = needed.right <= inside.right && needed.bottom <= inside.bottom && rect.left >= 0 &&
                      rect.top >= 0 && rect.right <= client.right && rect.bottom <= client.bottom;
    if (whole)
        fprintf(report, "extent whole\n");
    else
        fprintf(report, "extent cut %ldx%ld in %ldx%ld at %ld,%ld of %ldx%ld\n", needed.right, needed.bottom,
                inside.right, inside.bottom, rect.left, rect.top, client.right, client.bottom);
}

static void WriteText(HWND window)
{
    wchar_t text[4096];
    const DWORD_PTR length = TextOf(window, text, sizeof text / sizeof text[0]);
    if (length == 0)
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

static BOOL CALLBACK HasFigures(HWND control, LPARAM found)
{
    wchar_t text[256];
    const DWORD_PTR length = TextOf(control, text, sizeof text / sizeof text[0] - 1);
    text[length] = L'\0';
    if (IsWindowVisible(control) && wcsstr(text, L" / "))
        *(int*)found = 1;
    return TRUE;
}

static BOOL CALLBACK EachControl(HWND control, LPARAM unused)
{
    (void)unused;
    if (IsWindowVisible(control)) {
        WriteText(control);
        if (geometry || extents)
            WriteLayout(control);
    }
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
    int close = 0, figures = 0;
    for (int i = 4; i < argc; ++i) {
        close |= strcmp(argv[i], "close") == 0;
        geometry |= strcmp(argv[i], "geometry") == 0;
        extents |= strcmp(argv[i], "extents") == 0;
        figures |= strcmp(argv[i], "figures") == 0;
    }
    shown = window;
    for (int waited = 0, found = 0; figures && !found && waited < atoi(argv[3]) * 10; ++waited) {
        EnumChildWindows(window, HasFigures, (LPARAM)&found);
        if (!found)
            Sleep(100);
    }
    /* Drawn and filled in. */
    Sleep(500);
    report = fopen(argv[2], "wb");
    if (!report)
        return 2;
    WriteText(window);
    EnumChildWindows(window, EachControl, 0);
    fclose(report);
    if (close)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}
