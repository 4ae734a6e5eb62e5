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

void NTAPI OnProcessAttach(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        RestrictDllSearch();
}

// Without SetDefaultDllDirectories a delay-loaded DLL is loaded by its full
// System32 path instead of by name.
FARPROC WINAPI OnDelayLoad(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary || g_systemOnly || !info || !info->szDll)
        return nullptr;
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    const size_t nameLength = lstrlenA(info->szDll);
    if (length == 0 || length + 1 + nameLength >= MAX_PATH)
        return nullptr;
    path[length] = '\\';
    lstrcpyA(path + length + 1, info->szDll);
    return reinterpret_cast<FARPROC>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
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
