#pragma once

#include "install/InstallerFile.h"
#include "release/Digest.h"

#include <wx/stream.h>
#include <wx/string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A layout: a verified release in a folder (a share) that many PCs install
// from without each downloading it. /layout writes it, /source takes the
// installer from it: the installer under the file name it was signed for,
// its minisign signature beside it as that name and ".minisig", and the
// device list the update server gave, devices.txt.
constexpr const char* LAYOUT_DEVICE_LIST = "devices.txt";
constexpr const char* LAYOUT_SIGNATURE_SUFFIX = ".minisig";

// A name that stays in the folder: no separator, drive or parent, nothing
// hidden or a device's, no control character.
bool IsLayoutFileName(const std::string& name);

struct LayoutSignature
{
    std::string name; // of the .minisig file, UTF-8
    std::string text; // its contents
};
// The .minisig files at the top of dir, sorted by name: the first 64, each
// of at most 8 KiB (longer ones are no signature). Empty when dir cannot be
// read.
std::vector<LayoutSignature> ReadLayoutSignatures(const wxString& dir);
// devices.txt in dir, at most 64 KiB; none when it cannot be read.
std::optional<std::string> ReadLayoutDeviceList(const wxString& dir);
// The file name in dir, for reading; null when it cannot be opened.
std::unique_ptr<wxInputStream> OpenLayoutFile(const wxString& dir, const std::string& name);
wxString LayoutPath(const wxString& dir, const std::string& name);

struct LayoutWritten
{
    bool ok = false;
    InstallerFile::FileStatus error; // the system's, when not ok
    std::string why;                 // what failed, for the log
};
// Writes the installer (the held file, whose bytes must have digest), its
// signature and the device list into dir, made when missing. Each goes
// under a name of its own first and is renamed into place, the signature
// last, so that a run reading the folder meanwhile finds the release before
// or this one, whole.
LayoutWritten WriteLayout(const wxString& dir, const InstallerFile& installer, const InstallerDigest& digest,
                          const std::string& fileName, const std::string& signature, const std::string& deviceList);
