#pragma once

#include "release/LookupAnswer.h"
#include "release/Signature.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What this program accepts, from its build and its command line.
struct ReleasePolicy
{
    std::vector<PublicKey> keys;
    bool developer = false;        // a "-developer" run takes developer builds only
    std::string minimumVersion = "0";
    std::int64_t now = 0;          // seconds since 1970, UTC
    // Whether the download can fetch this URL at all (the transport's own
    // judgement); none takes no URL.
    std::function<bool(const std::string& url)> fetchable;
};

enum class ReleaseRefusal
{
    NONE,
    NO_SIGNATURE,     // no minisig field, or not a minisign signature file
    UNKNOWN_KEY,      // not "ED", or made by a key this program does not trust
    COMMENT_ALTERED,  // the global signature does not cover this trusted comment
    NO_METADATA,      // the trusted comment is not the release metadata
    OTHER_PRODUCT,
    OTHER_CHANNEL,
    OTHER_FILE,       // signed for a file name other than the URL's
    TOO_OLD,          // below the build's minimum version
    EXPIRED,
    UNFETCHABLE_URL,  // a URL the download cannot fetch (another scheme, no host)
};

// The refusal in the log's words; "accepted" for NONE.
const char* RefusalName(ReleaseRefusal refusal);

// A release whose signed metadata passed every check; only the file's bytes
// remain to be checked against signature, and its length against size.
struct VerifiedRelease
{
    std::string installerUrl; // UTF-8
    InstallerSignature signature;
    std::int64_t size = 0;
    std::string version; // dot-separated numbers
    std::string file;    // the file name it was signed for
};

struct ReleaseVerdict
{
    ReleaseRefusal refusal = ReleaseRefusal::NONE;
    VerifiedRelease release; // meaningful when refusal is NONE
};

// Everything about the release that can be checked before downloading it.
ReleaseVerdict CheckRelease(const ReleaseRecord& record, const ReleasePolicy& policy);
