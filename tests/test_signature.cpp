#include "install/InstallerChecks.h"
#include "release/LookupAnswer.h"
#include "release/Signature.h"
#include "support/Processes.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace {

PublicKey TestKey()
{
    const std::optional<PublicKey> key = DecodePublicKey(TestPublicKeyLine());
    EXPECT_TRUE(key.has_value());
    return key.value_or(PublicKey());
}

std::string Base64(const std::vector<unsigned char>& raw)
{
    std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

std::vector<unsigned char> Raw(const std::string& base64)
{
    std::vector<unsigned char> raw(base64.size());
    size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    raw.resize(length);
    return raw;
}

TEST(PublicKeyLine, DecodesOnlyAMinisignEd25519Key)
{
    EXPECT_TRUE(DecodePublicKey(TestPublicKeyLine()).has_value());
    EXPECT_FALSE(DecodePublicKey("").has_value());
    EXPECT_FALSE(DecodePublicKey("not base64 at all!").has_value());
    EXPECT_FALSE(DecodePublicKey(TestPublicKeyLine().substr(4)).has_value());
    std::vector<unsigned char> wrongAlgorithm = Raw(TestPublicKeyLine());
    wrongAlgorithm[1] = 'D';
    EXPECT_FALSE(DecodePublicKey(Base64(wrongAlgorithm)).has_value());
}

struct TamperCase
{
    const char* name;
    std::function<std::string(const std::string& file, const std::string& signature)> prepare;
};

// Every row must end unverified, whether at decoding or at the check.
TEST(InstallerSignatureCheck, RefusesEveryTamperedFileOrSignature)
{
    TempDir dir;
    const std::string original = std::string(300000, 'a') + "installer";
    const TamperCase cases[] = {
        {"one flipped byte", [](const std::string& file, const std::string& sig) {
             std::string bytes = ReadFile(file);
             bytes[1234] ^= 0x01;
             WriteFile(file, bytes);
             return sig;
         }},
        {"one byte short", [](const std::string& file, const std::string& sig) {
             std::string bytes = ReadFile(file);
             WriteFile(file, bytes.substr(0, bytes.size() - 1));
             return sig;
         }},
        {"one byte appended", [](const std::string& file, const std::string& sig) {
             WriteFile(file, ReadFile(file) + "!");
             return sig;
         }},
        {"signed by another key", [](const std::string& file, const std::string&) {
             return SignWithStrangerKey(file);
         }},
        {"garbled base64", [](const std::string&, const std::string& sig) { return "*" + sig.substr(1); }},
        {"cut short", [](const std::string&, const std::string& sig) { return sig.substr(0, sig.size() - 8); }},
        {"legacy Ed", [](const std::string&, const std::string& sig) {
             std::vector<unsigned char> raw = Raw(sig);
             raw[1] = 'd';
             return Base64(raw);
         }},
        {"key id of another key", [](const std::string&, const std::string& sig) {
             std::vector<unsigned char> raw = Raw(sig);
             raw[2] ^= 0xff;
             return Base64(raw);
         }},
        {"signature of a different file", [&](const std::string& file, const std::string&) {
             const std::string other = file + ".other";
             WriteFile(other, original + "v2");
             return SignWithTestKey(other);
         }},
        {"empty", [](const std::string&, const std::string&) { return std::string(); }},
    };
    for (const TamperCase& c : cases) {
        const std::string file = dir / "ReruruvDriver.exe";
        WriteFile(file, original);
        const std::string signature = c.prepare(file, SignWithTestKey(file));
        const std::optional<InstallerSignature> decoded = DecodeSignature(signature, TestKey());
        EXPECT_FALSE(decoded && VerifyInstallerFile(file, *decoded)) << c.name;
    }
}

TEST(InstallerSignatureCheck, AcceptsWhatTheMinisignToolSigns)
{
    TempDir dir;
    for (size_t size : {size_t(0), size_t(1), size_t(1 << 20), size_t((1 << 20) + 1)}) {
        const std::string file = dir / "ReruruvDriver.exe";
        WriteFile(file, std::string(size, '\x5a'));
        const std::optional<InstallerSignature> decoded = DecodeSignature(SignWithTestKey(file), TestKey());
        ASSERT_TRUE(decoded.has_value()) << size;
        EXPECT_TRUE(VerifyInstallerFile(file, *decoded)) << size;
        EXPECT_FALSE(VerifyInstallerFile(dir / "missing.exe", *decoded));
    }
}

TEST(SignatureField, IsTheFirstSigAfterTheUrlsExe)
{
    struct Case
    {
        const char* answer;
        const char* field; // nullptr: none
    };
    const Case cases[] = {
        {"v url=\"http://d/R.exe\" sig=RUQab+/9=", "RUQab+/9="},
        {"v url=\"http://d/R.exe\" sig=RUQab\"tail", "RUQab"},
        {"v url=\"http://d/R.exe\"\nsig=RUQ1\nsig=RUQ2", "RUQ1"},
        {"sig=RUQ0 v url=\"http://d/R.exe\" sig=RUQ1", "RUQ1"},
        {"v url=\"http://d/R.exe\"", nullptr},
        {"v url=\"http://d/setup\" sig=RUQ1", nullptr},  // no .exe ends the URL
        {"a.exe sig=RUQ1 url=\"http://d/R\"", nullptr}, // .exe before url=
        {"url=\"http://d/R.exe\" sig=RUQ1", nullptr},   // no URL at all
        {"v url=\"http://d/R.exe\" sig=", ""},
    };
    for (const Case& c : cases) {
        const std::optional<ReleaseRecord> release = ParseLookupAnswer(c.answer);
        const std::optional<wxString> field = release ? release->signature : std::nullopt;
        ASSERT_EQ(field.has_value(), c.field != nullptr) << c.answer;
        if (field) {
            EXPECT_EQ(*field, c.field) << c.answer;
        }
    }
}

} // namespace
