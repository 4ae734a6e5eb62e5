/*
 * Measures, verifies and removes an installer file by its path. The functions share no state, and
 * no handle stays open from one call to the next.
 */
#include "install/InstallerChecks.h"

#include "install/NativePath.h"
#include "release/Digest.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <fstream>
#include <vector>

std::optional<std::int64_t> MeasureInstallerFile(const wxString& path)
{
    // Opening for reading and writing without truncation fails on a missing file instead of
    // creating one, and leaves the contents alone.
    std::fstream file(NativePath(path), std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open())
        return std::nullopt;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (!file || end < 0)
        return std::nullopt;
    return static_cast<std::int64_t>(end);
}

bool VerifyInstallerFile(const wxString& path, const InstallerSignature& signature)
{
    std::ifstream file(NativePath(path), std::ios::binary);
    if (!file)
        return false;
    DigestBuilder digest;
    std::vector<char> block(1 << 20);
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and ends the loop, but gcount still counts its
        // bytes: a file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB.
        digest.Update(block.data(), static_cast<std::size_t>(file.gcount()));
    }
    // A read error ends the loop too; the digest would then cover only part of the file.
    if (!file.eof())
        return false;
    return VerifyDigest(digest.Finish(), signature);
}

void RemoveInstallerFile(const wxString& path)
{
    // Mutes the toolkit's log until the function returns, so a failed removal shows no message.
    wxLogNull quiet;
    if (wxFileExists(path))
        wxRemoveFile(path);
}
