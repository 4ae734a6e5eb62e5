/*
 * Signs files for the tests with the minisign tool, carries the signature files as base64, and
 * turns a signed file into a checked release. SignRelease leaves a .minisig file beside its input,
 * reads it back and encodes it; VerifiedReleaseOf decodes that text again and passes it through
 * CheckRelease with the test key. A failed tool run or a refusal is thrown, so a test stops there
 * instead of going on with a bad signature.
 */
#include "Signing.h"

#include "Processes.h"

#include <sodium.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

std::string SecretKey(const std::string& key)
{
    if (key == "test")
        return std::string(TEST_KEY_DIR) + "/installer.key";
    if (key == "next")
        return std::string(TEST_KEY_DIR) + "/next.key";
    // Both are statics, so one pair is made per process, at the first call with a name other than
    // the two above, and later calls reuse it. -W leaves the key without a password, so signing
    // does not prompt.
    static TempDir keys;
    static const bool made = RunCommand({"minisign", "-G", "-W", "-q", "-p", keys / "stranger.pub", "-s",
                                         keys / "stranger.key"}) == 0;
    if (!made)
        throw std::runtime_error("minisign could not make a key pair");
    return keys / "stranger.key";
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string ReleaseComment(const std::string& file, const std::string& channel, const std::string& version)
{
    // With the default arguments, a 2048-byte /tmp/a/Setup.exe gives "product=reruruv-driver
    // channel=release version=2.0 size=2048 file=Setup.exe".
    return "product=reruruv-driver channel=" + channel + " version=" + version +
           " size=" + std::to_string(ReadFile(file).size()) + " file=" + BaseName(file);
}

std::string SignRelease(const std::string& file, const std::string& trustedComment, const std::string& key)
{
    const std::string signature = file + ".minisig";
    if (RunCommand({"minisign", "-S", "-q", "-s", SecretKey(key), "-m", file, "-x", signature, "-t",
                    trustedComment}) != 0)
        throw std::runtime_error("minisign could not sign " + file);
    return MinisigBase64(ReadFile(signature));
}

std::string SignWithTestKey(const std::string& file)
{
    return SignRelease(file, ReleaseComment(file));
}

std::string MinisigText(const std::string& base64)
{
    std::vector<unsigned char> raw(base64.size());
    size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // Decoded bytes are fewer than base64 characters, so the buffer is cut to the length reported.
    return std::string(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
}

std::string MinisigBase64(const std::string& text)
{
    std::string encoded(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL, which must not end up in the string.
    encoded.resize(encoded.size() - 1);
    return encoded;
}

namespace {

std::string PublicKeyLine(const std::string& name)
{
    std::istringstream lines(ReadFile(std::string(TEST_KEY_DIR) + "/" + name + ".pub"));
    std::string line;
    std::getline(lines, line);
    // Overwrites the comment on the first line; the key is on the second.
    std::getline(lines, line);
    return line;
}

} // namespace

std::string TestPublicKeyLine()
{
    return PublicKeyLine("installer");
}

std::string NextPublicKeyLine()
{
    return PublicKeyLine("next");
}

VerifiedRelease VerifiedReleaseOf(const std::string& file)
{
    ReleaseRecord record;
    record.installerUrl = "http://127.0.0.1/" + BaseName(file);
    record.minisig = MinisigText(SignWithTestKey(file));
    ReleasePolicy policy;
    policy.keys = DecodePublicKeys(TestPublicKeyLine());
    // Accepts every URL, so the made-up one above cannot cause a refusal.
    policy.fetchable = [](const std::string&) { return true; };
    const ReleaseVerdict verdict = CheckRelease(record, policy);
    if (verdict.refusal != ReleaseRefusal::NONE)
        throw std::runtime_error("the test key's signature of " + file + " was refused");
    return verdict.release;
}
