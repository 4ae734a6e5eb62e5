#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// What the installer file and the kept part share on Windows: the access
// list that lets the current user alone in, who owns a directory, and their
// handles.
namespace useronly {

// "D:P(A;OICI;FA;;;<user>)": full access for the current user alone,
// inherited by what is made inside, nothing inherited from above. Empty
// when the user's SID cannot be had.
std::wstring CurrentUserOnlyDescriptor();

// Whether the object behind handle is one this user made: owned by the
// token's user or its default owner (Administrators, for an elevated
// administrator and for SYSTEM), which nobody else can give an object.
bool OwnedByUs(HANDLE object);

// A handle kept as std::intptr_t by a class whose header names no Windows type.
inline HANDLE AsHandle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace useronly
