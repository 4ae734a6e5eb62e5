// The process entry of the windowed program.
#include "app/ExitCodes.h"
#include "app/ProgramEntry.h"

#include <wx/init.h>
#include <wx/string.h>

#include <windows.h>
#include <shellapi.h>

namespace {

// The text with Windows' line ends: on a console in UTF-16, elsewhere in UTF-8.
bool WriteTo(HANDLE out, const std::string& text)
{
    // A copy: the toolkit's string hands out a reference to its own.
    const std::wstring lines = wxString::FromUTF8(text).ToStdWstring();
    std::wstring wide;
    for (const wchar_t c : lines)
        wide += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode))
        return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    const std::string bytes(wxString(wide).utf8_str());
    return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// A windowed program has no console of its own. The text goes where its
// caller can read it: to the standard output the caller gave it (a file or
// a pipe: "> version.txt", a deployment tool's capture), else to the console
// of the caller (cmd, PowerShell; they do not wait for a windowed program,
// so the text may come after their prompt), else, started from Explorer or
// a shortcut, into a box.
int Show(const std::string& text)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE)
        return WriteTo(out, text) ? 0 : EXIT_FAILED;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        // After the prompt the caller may have printed meanwhile.
        const bool shown = console != INVALID_HANDLE_VALUE && WriteTo(console, "\n" + text);
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
        FreeConsole();
        if (shown)
            return 0;
    }
    const std::wstring box = wxString::FromUTF8(text).ToStdWstring();
    MessageBoxW(nullptr, box.c_str(), L"OnlineInstaller", MB_OK | MB_ICONINFORMATION);
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    // As the C runtime splits it, in UTF-16, then UTF-8.
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args.emplace_back(wxString(argv[i]).utf8_str());
        LocalFree(argv);
    }
    PrepareApp(args);
    if (const std::optional<std::string> text = AskedText())
        return Show(*text);
    return ProgramExitStatus(wxEntry(instance, nullptr, nullptr, show));
}
