#include "install/Layout.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>

namespace {

constexpr size_t MAX_SIGNATURES = 64;
constexpr wxFileOffset MAX_SIGNATURE_BYTES = 8 * 1024;
constexpr wxFileOffset MAX_DEVICE_LIST_BYTES = 64 * 1024;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A small file read whole; none when it is larger than limit.
std::optional<std::string> ReadSmall(const wxString& path, wxFileOffset limit)
{
    wxLogNull quiet;
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path) || file.Length() < 0 || file.Length() > limit)
        return std::nullopt;
    std::string text(static_cast<size_t>(file.Length()), '\0');
    if (!text.empty() && file.Read(&text[0], text.size()) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    return text;
}

// Written whole under a name of its own, then renamed over name.
bool WriteInPlace(const wxString& dir, const std::string& name,
                  const std::function<bool(wxFile& file)>& write, LayoutWritten& result)
{
    const wxString final = LayoutPath(dir, name);
    const wxString temporary = LayoutPath(dir, "." + name + ".part-" + std::to_string(std::time(nullptr)) + "-" +
                                                   std::to_string(wxGetProcessId()));
    wxFile file;
    bool ok = file.Create(temporary, false, wxS_IRUSR | wxS_IWUSR | wxS_IRGRP | wxS_IROTH);
    if (ok)
        ok = write(file);
    const int error = ok ? 0 : wxSysErrorCode();
    ok = file.Close() && ok;
    if (ok && !wxRenameFile(temporary, final, true)) {
        ok = false;
        result.error = {static_cast<int>(wxSysErrorCode())};
        result.why = "rename to " + std::string(final.utf8_str());
    } else if (!ok) {
        result.error = {error ? error : static_cast<int>(wxSysErrorCode())};
        result.why = "write " + std::string(final.utf8_str());
    }
    if (!ok)
        wxRemoveFile(temporary);
    return ok;
}

bool WriteText(wxFile& file, const std::string& text)
{
    return text.empty() || file.Write(text.data(), text.size()) == text.size();
}

} // namespace

bool IsLayoutFileName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name[0] == '.' || name.back() == ' ' || name.back() == '.')
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string("/\\:*?\"<>|").find(c) != std::string::npos)
            return false;
    // Names Windows keeps for devices, with or without an extension.
    std::string stem = name.substr(0, name.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (stem == device)
            return false;
    return !((stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem.size() == 4 && std::isdigit(stem[3]));
}

wxString LayoutPath(const wxString& dir, const std::string& name)
{
    return wxFileName(dir, wxString::FromUTF8(name.c_str())).GetFullPath();
}

std::vector<LayoutSignature> ReadLayoutSignatures(const wxString& dir)
{
    wxLogNull quiet;
    std::vector<std::string> names;
    wxDir listing;
    if (!wxDir::Exists(dir) || !listing.Open(dir))
        return {};
    wxString entry;
    for (bool more = listing.GetFirst(&entry, "*" + wxString(LAYOUT_SIGNATURE_SUFFIX), wxDIR_FILES); more;
         more = listing.GetNext(&entry)) {
        const std::string name(entry.utf8_str());
        if (IsLayoutFileName(name) && EndsWith(name, LAYOUT_SIGNATURE_SUFFIX))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.resize(std::min(names.size(), MAX_SIGNATURES));
    std::vector<LayoutSignature> signatures;
    for (const std::string& name : names)
        if (const std::optional<std::string> text = ReadSmall(LayoutPath(dir, name), MAX_SIGNATURE_BYTES))
            signatures.push_back({name, *text});
    return signatures;
}

std::optional<std::string> ReadLayoutDeviceList(const wxString& dir)
{
    return ReadSmall(LayoutPath(dir, LAYOUT_DEVICE_LIST), MAX_DEVICE_LIST_BYTES);
}

std::unique_ptr<wxInputStream> OpenLayoutFile(const wxString& dir, const std::string& name)
{
    wxLogNull quiet;
    const wxString path = LayoutPath(dir, name);
    if (!IsLayoutFileName(name) || !wxFileName::FileExists(path))
        return nullptr;
    auto stream = std::make_unique<wxFileInputStream>(path);
    return stream->IsOk() ? std::move(stream) : nullptr;
}

LayoutWritten WriteLayout(const wxString& dir, const InstallerFile& installer, const InstallerDigest& digest,
                          const std::string& fileName, const std::string& signature, const std::string& deviceList)
{
    wxLogNull quiet;
    LayoutWritten result;
    if (!IsLayoutFileName(fileName)) {
        result.why = "the signed file name \"" + fileName + "\" is no name for a file in the folder";
        return result;
    }
    if (!wxDir::Exists(dir) && !wxFileName::Mkdir(dir, wxS_DIR_DEFAULT)) {
        result.error = {static_cast<int>(wxSysErrorCode())};
        result.why = "make " + std::string(dir.utf8_str());
        return result;
    }
    // The very bytes verified go into the folder: hashed again as they are
    // copied, from the handle held since they were written.
    const bool installerWritten = WriteInPlace(
        dir, fileName,
        [&](wxFile& file) {
            DigestBuilder copied;
            bool written = true;
            const bool read = installer.ReadAll([&](const void* data, size_t size) {
                copied.Update(data, size);
                written = written && file.Write(data, size) == size;
            });
            return read && written && copied.Finish() == digest;
        },
        result);
    result.ok = installerWritten &&
                WriteInPlace(dir, LAYOUT_DEVICE_LIST, [&](wxFile& file) { return WriteText(file, deviceList); }, result) &&
                WriteInPlace(dir, fileName + LAYOUT_SIGNATURE_SUFFIX,
                             [&](wxFile& file) { return WriteText(file, signature); }, result);
    return result;
}
