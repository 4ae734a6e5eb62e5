#pragma once

#include <wx/string.h>

#include <filesystem>

namespace detail {
inline const char* FileNameChars(const wxCharBuffer& narrow) { return narrow.data(); }
inline const wchar_t* FileNameChars(const wchar_t* wide) { return wide; }
} // namespace detail

// A toolkit path as the C++ library's: fn_str() is narrow (in the file name
// encoding) on POSIX and wide on Windows.
inline std::filesystem::path NativePath(const wxString& path)
{
    return std::filesystem::path(detail::FileNameChars(path.fn_str()));
}
