#pragma once

#include "install/InstallerFile.h"
#include "release/Digest.h"

#include <cstdint>
#include <optional>
#include <string>

// How a download ended, handed over once, when nothing of it runs any more:
// the installer file is then held read-only (WHOLE) or gone (any other kind).
struct DownloadResult
{
    enum class Kind
    {
        WHOLE,        // every signed byte is written; digest is of the bytes written
        CANCELLED,
        SIGN_IN_PAGE, // a web page came where the installer (or its rest) should be
        REFUSED,      // an answer, or a body, that cannot be the signed installer: refusal says why
        NETWORK,      // given up: no answer worth reading, or no progress within the budget
        DISK,         // the file could not be created, written or emptied: disk says why
        NO_MEMORY,    // the transfer buffers could not be had
        NO_THREAD,    // a thread of the download could not be started
    };
    enum class Refusal
    {
        NONE,
        TOO_LARGE,   // announced 2 GiB or more
        LENGTH,      // announced another length than signed
        RANGE,       // a rest of another file
        PAST_SIGNED, // more bytes than signed arrived
        NOT_HELD,    // the file written could not be held for reading
        COPY,        // the copy did not match its release, and there was no URL to download from
    };

    Kind kind = Kind::NETWORK;
    Refusal refusal = Refusal::NONE;
    // The last attempt's answer: its status (0 when none came) and how it
    // ended, in the transport's words.
    long status = 0;
    std::string transportError;
    // DISK: the system's error, and what failed: "create", "write" or "empty".
    InstallerFile::FileStatus disk;
    std::string diskStep;

    // How far the download got, for the choice of message and for taking it
    // up again: whether an answer was taken for the installer's, the bytes
    // in the file at the end, the validator If-Range would send back, the
    // attempts made, and for WHOLE the digest of every byte written.
    bool started = false;
    std::int64_t written = 0;
    std::optional<std::string> validator;
    int attempts = 0;
    std::optional<InstallerDigest> digest;
    // WHOLE: the file is the copy's (its release is the copy's), not the URL's.
    bool copied = false;
    // The bytes a kept part gave the file (0 after it was started over).
    std::int64_t resumedFrom = 0;
};
