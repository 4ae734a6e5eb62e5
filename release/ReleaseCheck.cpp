/*
 * Decides, before anything is downloaded, whether the release named by a lookup answer may be
 * used. CheckRelease runs its tests in a fixed order and returns at the first that fails, so a
 * refusal names only the earliest problem. The signature tests come first, so the metadata
 * compared afterwards is signed text. The URL itself is not signed; only its last segment is tied
 * to the signed file name. An accepted verdict carries the signature and size onward for checking
 * the file's bytes.
 */
#include "release/ReleaseCheck.h"

#include "release/Minisig.h"
#include "release/ReleaseMetadata.h"

const char* RefusalName(ReleaseRefusal refusal)
{
    switch (refusal) {
    case ReleaseRefusal::NO_SIGNATURE:
        return "no signature";
    case ReleaseRefusal::UNKNOWN_KEY:
        return "not signed by a trusted key";
    case ReleaseRefusal::COMMENT_ALTERED:
        return "the signed metadata was altered";
    case ReleaseRefusal::NO_METADATA:
        return "the trusted comment is not release metadata";
    case ReleaseRefusal::OTHER_PRODUCT:
        return "another product";
    case ReleaseRefusal::OTHER_CHANNEL:
        return "another channel";
    case ReleaseRefusal::OTHER_FILE:
        return "signed for another file name";
    case ReleaseRefusal::TOO_OLD:
        return "below the version floor";
    case ReleaseRefusal::EXPIRED:
        return "expired";
    case ReleaseRefusal::UNFETCHABLE_URL:
        return "not a URL the download can fetch";
    case ReleaseRefusal::NONE:
        break;
    }
    return "accepted";
}

namespace {

ReleaseVerdict Refused(ReleaseRefusal refusal)
{
    ReleaseVerdict verdict;
    verdict.refusal = refusal;
    return verdict;
}

// The last path segment of a URL ("ReruruvDriver.exe").
std::string UrlFileName(const std::string& url)
{
    const size_t slash = url.rfind('/');
    // Without a slash the whole text is the name, and a URL ending in a slash gives an empty one.
    // A query is not cut off: "a.exe?x=1" stays whole.
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

} // namespace

ReleaseVerdict CheckRelease(const ReleaseRecord& record, const ReleasePolicy& policy)
{
    const std::optional<MinisigFile> minisig = record.minisig ? ParseMinisigFile(*record.minisig) : std::nullopt;
    if (!minisig)
        return Refused(ReleaseRefusal::NO_SIGNATURE);
    const std::optional<InstallerSignature> signature = DecodeSignature(minisig->signatureLine, policy.keys);
    if (!signature)
        return Refused(ReleaseRefusal::UNKNOWN_KEY);
    // Must stay ahead of ParseTrustedComment: until this passes, the comment could be anyone's
    // text.
    if (!VerifyTrustedComment(*signature, minisig->trustedComment, minisig->globalSignatureLine))
        return Refused(ReleaseRefusal::COMMENT_ALTERED);

    const std::optional<ReleaseMetadata> metadata = ParseTrustedComment(minisig->trustedComment);
    if (!metadata)
        return Refused(ReleaseRefusal::NO_METADATA);
    if (metadata->product != "reruruv-driver")
        return Refused(ReleaseRefusal::OTHER_PRODUCT);
    // Exact in both directions: a developer run refuses release builds too.
    if (metadata->channel != (policy.developer ? "developer" : "release"))
        return Refused(ReleaseRefusal::OTHER_CHANNEL);
    if (metadata->file != UrlFileName(record.installerUrl))
        return Refused(ReleaseRefusal::OTHER_FILE);
    // A version equal to the minimum passes; with a minimum of 1.9, 1.10 passes and 1.8 is
    // refused.
    if (CompareVersions(metadata->version, policy.minimumVersion) < 0)
        return Refused(ReleaseRefusal::TOO_OLD);
    // The expiry second itself already counts as expired; metadata without an expiry passes.
    if (metadata->expires && *metadata->expires <= policy.now)
        return Refused(ReleaseRefusal::EXPIRED);
    // The empty function is tested first because calling it would throw std::bad_function_call.
    if (!policy.fetchable || !policy.fetchable(record.installerUrl))
        return Refused(ReleaseRefusal::UNFETCHABLE_URL);

    ReleaseVerdict verdict;
    verdict.release.installerUrl = record.installerUrl;
    verdict.release.signature = *signature;
    verdict.release.size = metadata->size;
    verdict.release.version = metadata->version;
    verdict.release.file = metadata->file;
    return verdict;
}
