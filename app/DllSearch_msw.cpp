// The first code of the process. Users start the program from their
// Downloads folder, where a web page may have dropped a DLL under the name of
// one we load: from here on only System32 is searched.
//
// It runs as a TLS callback, which the loader calls before the C runtime's
// start-up, every static constructor and the toolkit. The static import table
// holds only KnownDLLs (and comctl32, bound by the manifest); everything else
// is delay-loaded (import libraries made by dlltool --output-delaylib), so no
// DLL outside the system's own list is loaded before this has run.
#include <windows.h>
#include <delayimp.h>

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

bool g_systemOnly = false;

void RestrictDllSearch()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Windows 7 without KB2533623 lacks it: the delay-load hook below covers that.
    const auto setDirectories = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                             reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                                       : nullptr;
    g_systemOnly = setDirectories && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Takes the current directory out of the search for LoadLibrary calls.
    SetDllDirectoryW(L"");
}

// System DLLs that Windows' own components load by name for the program:
// WinHTTP's proxy auto-detection and PAC script (jsproxy, jscript, dhcpcsvc,
// dnsapi, rasapi32, netapi32), Winsock (mswsock), SSPI's NTLM, Kerberos and
// Negotiate under libcurl (sspicli, msv1_0, kerberos), libusb (hid). A
// component may load with flags of its own that bring the program's folder
// back into the search; a module already loaded is found by its name first,
// so each is loaded here from System32 before any of them runs. A name the
// system lacks stays unloaded.
constexpr const wchar_t* SYSTEM_DLLS[] = {
    L"jsproxy.dll", L"jscript.dll", L"dhcpcsvc.dll", L"dnsapi.dll",  L"rasapi32.dll", L"netapi32.dll",
    L"mswsock.dll", L"sspicli.dll", L"msv1_0.dll",   L"kerberos.dll", L"hid.dll",
};

HMODULE LoadFromSystem32(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameLength = lstrlenW(name);
    if (length == 0 || length + 1 + nameLength >= MAX_PATH)
        return nullptr;
    path[length] = L'\\';
    lstrcpyW(path + length + 1, name);
    // Its own imports from System32 too.
    return LoadLibraryExW(path, nullptr, g_systemOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

void NTAPI OnProcessAttach(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return;
    RestrictDllSearch();
    for (const wchar_t* name : SYSTEM_DLLS)
        LoadFromSystem32(name);
}

// Without SetDefaultDllDirectories a delay-loaded DLL is loaded by its full
// System32 path instead of by name.
FARPROC WINAPI OnDelayLoad(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary || g_systemOnly || !info || !info->szDll)
        return nullptr;
    wchar_t name[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH))
        return nullptr;
    return reinterpret_cast<FARPROC>(LoadFromSystem32(name));
}

} // namespace

extern "C" {
// .CRT$XLB sorts between the runtime's __xl_a and __xl_z: the loader calls it
// through the image's TLS directory (_tls_used, referenced so it is linked).
extern const IMAGE_TLS_DIRECTORY _tls_used;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK oiRestrictDllSearch = OnProcessAttach;
__attribute__((used)) const void* const oiTlsDirectory = &_tls_used;

PfnDliHook __pfnDliNotifyHook2 = OnDelayLoad;
}
