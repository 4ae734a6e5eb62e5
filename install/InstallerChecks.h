#pragma once

#include "release/Signature.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>

// The installer file's size by seeking to its end; none when it cannot be
// opened for reading and writing or the seek fails. Never reads the file.
std::optional<std::int64_t> MeasureInstallerFile(const wxString& path);

// Hashes the file in blocks (memory stays flat) and checks the signature.
bool VerifyInstallerFile(const wxString& path, const InstallerSignature& signature);

// Removes the installer file, if there is one; quietly.
void RemoveInstallerFile(const wxString& path);
