/*
 * Checks the two stages by which an installer is accepted, using signatures made with test keys.
 * First the lookup answer becomes a ReleaseRecord, and CheckRelease judges its URL, signature and
 * signed comment against a policy without seeing the file. Only an accepted verdict supplies the
 * signature that the file's digest is then verified against. Most refusal rows start from a
 * properly signed release and change one thing, so that the expected reason is the one reported.
 * Keys, versions, expiry times and the parsing of the lookup answer are also tested alone.
 */
#include "release/LookupAnswer.h"
#include "release/ReleaseCheck.h"
#include "release/ReleaseMetadata.h"
#include "release/Signature.h"
#include "support/Processes.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <sstream>

namespace {

// Inverse of Raw; together they let a test decode a key or signature line, change one byte and
// encode it again.
std::string Base64(const std::vector<unsigned char>& raw)
{
    return MinisigBase64(std::string(raw.begin(), raw.end()));
}

std::vector<unsigned char> Raw(const std::string& base64)
{
    const std::string text = MinisigText(base64);
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The file's bytes against a signature, as the program checks what it wrote.
bool VerifyInstallerFile(const std::string& path, const InstallerSignature& signature)
{
    // A missing file has to count as unverified, so this is settled before anything is read.
    if (!FileExists(path))
        return false;
    const std::string bytes = ReadFile(path);
    DigestBuilder digest;
    digest.Update(bytes.data(), bytes.size());
    return VerifyDigest(digest.Finish(), signature);
}

// The program's own policy in these tests: both keys of the test build, a
// release run, the floor 1.9, a fixed "now", and a transport that fetches
// http URLs only.
constexpr std::int64_t NOW = 1900000000; // 2030-03-17
ReleasePolicy Policy(bool developer = false)
{
    ReleasePolicy policy;
    // Both keys are passed as one comma-separated list, in the form DecodePublicKeys expects, so
    // releases signed with either are accepted.
    policy.keys = DecodePublicKeys(TestPublicKeyLine() + "," + NextPublicKeyLine());
    policy.developer = developer;
    policy.minimumVersion = "1.9";
    // With a fixed time the expiry rows give the same result on any day. The value is 17:46:40 UTC
    // on its date, so midnight of that day has passed and midnight of the next is still ahead.
    policy.now = NOW;
    policy.fetchable = [](const std::string& url) { return url.rfind("http://", 0) == 0; };
    return policy;
}

// The signature arrives in Base64, as a lookup answer carries it, but the record holds the decoded
// text of the .minisig file.
ReleaseRecord Record(const std::string& url, const std::string& minisigBase64)
{
    ReleaseRecord record;
    record.installerUrl = url;
    record.minisig = MinisigText(minisigBase64);
    return record;
}

// The lines of a .minisig file, to change one and put it back together.
std::vector<std::string> Lines(const std::string& minisigBase64)
{
    // A .minisig file has four lines, and the tests below address them by index: 0 is the
    // untrusted comment, 1 the signature, 2 the trusted comment and 3 the global signature.
    std::vector<std::string> lines;
    std::istringstream in(MinisigText(minisigBase64));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    // getline removed the line ends, so each line gets its own back, the last one included.
    for (const std::string& line : lines)
        text += line + "\n";
    return MinisigBase64(text);
}

TEST(PublicKeyLine, DecodesOnlyAMinisignEd25519Key)
{
    EXPECT_TRUE(DecodePublicKey(TestPublicKeyLine()).has_value());
    EXPECT_FALSE(DecodePublicKey("").has_value());
    EXPECT_FALSE(DecodePublicKey("not base64 at all!").has_value());
    // Four Base64 characters are three bytes, so what remains still decodes cleanly. It has to be
    // refused for its length and contents, not for its encoding.
    EXPECT_FALSE(DecodePublicKey(TestPublicKeyLine().substr(4)).has_value());
    std::vector<unsigned char> wrongAlgorithm = Raw(TestPublicKeyLine());
    // A key starts with the algorithm letters "Ed". This makes them "ED", which minisign uses for
    // prehashed signatures and not for keys.
    wrongAlgorithm[1] = 'D';
    EXPECT_FALSE(DecodePublicKey(Base64(wrongAlgorithm)).has_value());
}

TEST(PublicKeyLine, ListTakesTheCurrentAndTheNextKey)
{
    const std::string current = TestPublicKeyLine();
    const std::string next = NextPublicKeyLine();
    // The list is all or nothing. A trailing comma adds an empty entry, and that alone empties the
    // result although the first key is good.
    EXPECT_EQ(DecodePublicKeys(current).size(), 1u);
    EXPECT_EQ(DecodePublicKeys(current + "," + next).size(), 2u);
    EXPECT_TRUE(DecodePublicKeys(current + ",").empty());
    EXPECT_TRUE(DecodePublicKeys(current + ",x" + next).empty()) << "one bad entry spoils the list";
    EXPECT_TRUE(DecodePublicKeys("").empty());
}

TEST(PublicKeyLine, TheKeyIdReadsAsMinisignPrintsIt)
{
    // The bytes are printed from last to first in capital hex, without leading zeros. Zeros go
    // digit by digit and not by whole bytes: a lowest byte of 0x01 with nothing above it prints as
    // "1", not "01".
    const struct
    {
        std::array<std::uint8_t, 8> id; // as stored: little-endian
        const char* text;
    } cases[] = {
        {{0x00, 0x2F, 0x0B, 0x28, 0x5B, 0x23, 0x01, 0x1F}, "1F01235B280B2F00"},
        {{0x31, 0x14, 0x52, 0x68, 0x90, 0xC5, 0xBB, 0x00}, "BBC59068521431"}, // no leading zeros
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& c : cases) {
        PublicKey key;
        key.keyId = c.id;
        EXPECT_EQ(KeyIdText(key), c.text);
    }
    // And as minisign wrote it into the test key's file.
    const std::optional<PublicKey> test = DecodePublicKey(TestPublicKeyLine());
    ASSERT_TRUE(test.has_value());
    const std::string comment = ReadFile(std::string(TEST_KEY_DIR) + "/installer.pub");
    // Only the first line of the public key file is compared; the key itself follows on the next
    // line.
    EXPECT_EQ(comment.substr(0, comment.find('\n')), "untrusted comment: minisign public key " + KeyIdText(*test));
}

// One row of the release table. The record is built by a function because the signature can be
// made only once the file exists, and the refusal NONE means that the release must be accepted.
struct ReleaseCase
{
    const char* name;
    // Makes the lookup's record from the installer file (named as the URL).
    std::function<ReleaseRecord(const std::string& file)> record;
    bool developerRun;
    ReleaseRefusal refusal;
};

// The URL every row names; the file is signed under that name.
const std::string URL = "http://127.0.0.1/files/ReruruvDriver.exe";

// The record always names the common URL, so a row using this helper varies only the signed
// comment or the key.
ReleaseRecord Signed(const std::string& file, const std::string& comment, const std::string& key = "test")
{
    return Record(URL, SignRelease(file, comment, key));
}

// The extra text is appended as it is, so it has to begin with the space that separates it from
// the previous field.
std::string Comment(const std::string& file, const std::string& channel, const std::string& version,
                    const std::string& more = "")
{
    return ReleaseComment(file, channel, version) + more;
}

TEST(ReleaseCheck, AcceptsOnlyThisProductsSignedCurrentReleaseForThisKindOfRun)
{
    using R = ReleaseRefusal;
    // The floor of 1.9 is inclusive, and versions compare number by number, so 1.10 passes and
    // 1.8.99 does not. The channel has to match the kind of run in both directions: a developer
    // run refuses a release build too. A field given twice, or a size of 2147483648, one more than
    // the largest allowed, makes the whole comment unusable instead of being skipped like an
    // unknown field.
    const ReleaseCase cases[] = {
        {"release, above the floor", [](auto& f) { return Signed(f, Comment(f, "release", "2.0")); }, false, R::NONE},
        {"equal to the floor", [](auto& f) { return Signed(f, Comment(f, "release", "1.9")); }, false, R::NONE},
        {"equal to the floor, padded", [](auto& f) { return Signed(f, Comment(f, "release", "1.9.0")); }, false,
         R::NONE},
        {"1.10 is above 1.9", [](auto& f) { return Signed(f, Comment(f, "release", "1.10")); }, false, R::NONE},
        {"below the floor", [](auto& f) { return Signed(f, Comment(f, "release", "1.8.99")); }, false, R::TOO_OLD},
        {"developer build in a release run", [](auto& f) { return Signed(f, Comment(f, "developer", "2.0")); },
         false, R::OTHER_CHANNEL},
        {"developer build in a developer run", [](auto& f) { return Signed(f, Comment(f, "developer", "2.0")); },
         true, R::NONE},
        {"release build in a developer run", [](auto& f) { return Signed(f, Comment(f, "release", "2.0")); }, true,
         R::OTHER_CHANNEL},
        {"another product",
         [](auto& f) {
             std::string comment = Comment(f, "release", "2.0");
             // The name is changed before signing, so the signature itself is good and only the
             // product is left to object to.
             comment.replace(comment.find("reruruv-driver"), 14, "reruruv-tools");
             return Signed(f, comment);
         },
         false, R::OTHER_PRODUCT},
        {"signed for another file name",
         [](auto& f) { return Record("http://127.0.0.1/files/Other.exe", SignWithTestKey(f)); }, false,
         R::OTHER_FILE},
        {"a URL the transport does not fetch",
         [](auto& f) { return Record("ftp://127.0.0.1/files/ReruruvDriver.exe", SignWithTestKey(f)); }, false,
         R::UNFETCHABLE_URL},
        {"expired", [](auto& f) { return Signed(f, Comment(f, "release", "2.0", " expires=2030-03-17T00:00:00Z")); },
         false, R::EXPIRED},
        {"not yet expired",
         [](auto& f) { return Signed(f, Comment(f, "release", "2.0", " expires=2030-03-18T00:00:00Z")); }, false,
         R::NONE},
        {"unknown keys are ignored", [](auto& f) { return Signed(f, Comment(f, "release", "2.0", " notes=x")); },
         false, R::NONE},
        {"a key given twice",
         [](auto& f) { return Signed(f, Comment(f, "release", "2.0", " channel=release")); }, false,
         R::NO_METADATA},
        {"size past 2^31 - 1",
         [](auto& f) { return Signed(f, "product=reruruv-driver channel=release version=2.0 size=2147483648 "
                                        "file=ReruruvDriver.exe"); },
         false, R::NO_METADATA},
        {"the default minisign comment",
         [](auto& f) {
             const std::string sig = f + ".minisig";
             // Called without a trusted comment of its own, minisign writes a default one. The
             // signature is valid, but the comment lacks the fields a release needs.
             RunCommand({"minisign", "-S", "-q", "-s", std::string(TEST_KEY_DIR) + "/installer.key", "-m", f, "-x",
                         sig});
             return Record(URL, MinisigBase64(ReadFile(sig)));
         },
         false, R::NO_METADATA},
        {"trusted comment altered after signing",
         [](auto& f) {
             std::vector<std::string> lines = Lines(SignRelease(f, Comment(f, "release", "1.0")));
             // The file was signed as 1.0, below the floor, and the edit lifts it to 2.0. The
             // global signature covers the trusted comment, so the answer must be COMMENT_ALTERED
             // and the forged version must not be believed.
             lines[2].replace(lines[2].find("version=1.0"), 11, "version=2.0");
             return Record(URL, Joined(lines));
         },
         false, R::COMMENT_ALTERED},
        {"global signature from another key",
         [](auto& f) {
             std::vector<std::string> lines = Lines(SignWithTestKey(f));
             lines[3] = Lines(SignRelease(f, ReleaseComment(f), "stranger"))[3];
             return Record(URL, Joined(lines));
         },
         false, R::COMMENT_ALTERED},
        {"signed by the next key", [](auto& f) { return Signed(f, Comment(f, "release", "2.0"), "next"); }, false,
         R::NONE},
        {"signed by a stranger", [](auto& f) { return Signed(f, Comment(f, "release", "2.0"), "stranger"); }, false,
         R::UNKNOWN_KEY},
        {"legacy Ed signature",
         [](auto& f) {
             std::vector<std::string> lines = Lines(SignWithTestKey(f));
             std::vector<unsigned char> raw = Raw(lines[1]);
             // The algorithm letters go from "ED", for a prehashed signature, to "Ed", the older
             // form. The key id stays as it was, yet the refusal is UNKNOWN_KEY, the same as for a
             // stranger's signature.
             raw[1] = 'd';
             lines[1] = Base64(raw);
             return Record(URL, Joined(lines));
         },
         false, R::UNKNOWN_KEY},
        {"no minisig field", [](auto&) { return ReleaseRecord{URL, std::nullopt}; },
         false, R::NO_SIGNATURE},
        {"a bare signature line",
         [](auto& f) { return Record(URL, MinisigBase64(Lines(SignWithTestKey(f))[1])); }, false,
         R::NO_SIGNATURE},
    };
    TempDir dir;
    // The name has to equal the last part of the URL, because it is signed as the file name and
    // compared with what the record points to.
    const std::string file = dir / "ReruruvDriver.exe";
    WriteFile(file, "installer bytes");
    for (const ReleaseCase& c : cases) {
        const ReleaseVerdict verdict = CheckRelease(c.record(file), Policy(c.developerRun));
        EXPECT_EQ(verdict.refusal, c.refusal) << c.name;
        if (c.refusal == ReleaseRefusal::NONE) {
            // "installer bytes" has 15 characters. CheckRelease never receives the file, so this
            // number can only come from the signed comment.
            EXPECT_EQ(verdict.release.size, 15) << c.name;
        }
    }
}

// Once the metadata passed, the bytes decide: every row must end unverified.
TEST(InstallerSignatureCheck, RefusesEveryTamperedFile)
{
    TempDir dir;
    const std::string original = std::string(300000, 'a') + "installer";
    const std::string file = dir / "ReruruvDriver.exe";
    WriteFile(file, original);
    const ReleaseVerdict verdict = CheckRelease(Record(URL, SignWithTestKey(file)), Policy());
    // The signature used below is taken from this verdict, so going on after a refusal would make
    // the later checks meaningless.
    ASSERT_EQ(verdict.refusal, ReleaseRefusal::NONE);
    // One flipped bit in the middle, one byte missing at the end, and one or two bytes added. The
    // flip keeps the length, so only the digest can notice it.
    const std::function<std::string(std::string)> tampers[] = {
        [](std::string bytes) { return bytes.replace(1234, 1, 1, static_cast<char>(bytes[1234] ^ 0x01)); },
        [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); },
        [](std::string bytes) { return bytes + "!"; },
        [](std::string bytes) { return bytes + "v2"; },
    };
    for (const auto& tamper : tampers) {
        // The altered copy has another name than the signed file. That plays no part here, since
        // VerifyInstallerFile hashes the bytes and looks at no name.
        WriteFile(dir / "online.exe", tamper(original));
        EXPECT_FALSE(VerifyInstallerFile(dir / "online.exe", verdict.release.signature));
    }
    EXPECT_FALSE(VerifyInstallerFile(dir / "missing.exe", verdict.release.signature));
}

TEST(InstallerSignatureCheck, AcceptsWhatTheMinisignToolSigns)
{
    TempDir dir;
    // Covers the empty file, a single byte, exactly one mebibyte and one byte beyond it. An empty
    // installer is a valid case here: its size is 0 and its signature verifies.
    for (size_t size : {size_t(0), size_t(1), size_t(1 << 20), size_t((1 << 20) + 1)}) {
        const std::string file = dir / "ReruruvDriver.exe";
        WriteFile(file, std::string(size, '\x5a'));
        const ReleaseVerdict verdict = CheckRelease(Record(URL, SignWithTestKey(file)), Policy());
        ASSERT_EQ(verdict.refusal, ReleaseRefusal::NONE) << size;
        EXPECT_EQ(verdict.release.size, static_cast<std::int64_t>(size));
        EXPECT_TRUE(VerifyInstallerFile(file, verdict.release.signature)) << size;
    }
}

TEST(ReleaseMetadata, VersionsCompareNumberByNumber)
{
    // Compared as text, "1.10.0" would sort before "1.9.0". Missing parts count as zero and
    // leading zeros are ignored, so "1.1" equals "1.1.0" and "01.2" equals "1.2".
    EXPECT_GT(CompareVersions("1.10.0", "1.9.0"), 0);
    EXPECT_EQ(CompareVersions("1.1", "1.1.0"), 0);
    EXPECT_EQ(CompareVersions("01.2", "1.2"), 0);
    EXPECT_LT(CompareVersions("0", "0.0.1"), 0);
    // These numbers have more digits than a 64-bit integer can hold and differ only in the last
    // one, so converting them to such an integer could not tell them apart.
    EXPECT_GT(CompareVersions("99999999999999999999999", "99999999999999999999998"), 0);
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2a", "-1", "v1"})
        EXPECT_FALSE(IsVersion(bad)) << bad;
}

TEST(ReleaseMetadata, ExpiryIsExactlyAnIsoUtcTime)
{
    EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime("2027-06-30T00:00:00Z"), 1814313600);
    // The last second of a leap day, one short of a multiple of 86400. The same day in 2023 is
    // among the refused dates, so the day is checked against the month and year.
    EXPECT_EQ(ParseUtcTime("2024-02-29T23:59:59Z"), 1709251199);
    // Only the full form with a final "Z" is read. A bare date, a missing zone, a space for the
    // "T" and a numeric offset are refused, and so is hour 24.
    for (const char* bad : {"2027-06-30", "2027-06-30T00:00:00", "2027-06-30 00:00:00Z", "2023-02-29T00:00:00Z",
                            "2027-13-01T00:00:00Z", "2027-06-30T24:00:00Z", "2027-06-30T00:00:00+02:00"})
        EXPECT_FALSE(ParseUtcTime(bad).has_value()) << bad;
}

TEST(LookupRecord, MinisigIsTheFirstFieldAfterTheUrlsExe)
{
    // Made-up contents in the shape of a .minisig file are enough, because parsing only decodes
    // the field and verifies nothing.
    const std::string file = MinisigBase64("untrusted comment: x\nRUQ\ntrusted comment: y\nZZ\n");
    struct Case
    {
        std::string answer;
        bool hasMinisig;
    };
    // The field is looked for only after the ".exe" that ends the URL, so an earlier
    // "minisig=AAAA" is passed over. The value runs as far as Base64 characters do: a quote ends
    // it, and with "*" in front nothing is left.
    const Case cases[] = {
        {"v url=\"http://d/R.exe\" minisig=" + file, true},
        {"v url=\"http://d/R.exe\" minisig=" + file + "\"tail", true},
        {"minisig=AAAA v url=\"http://d/R.exe\" minisig=" + file, true},
        {"v url=\"http://d/R.exe\" sig=RUQab+/9=", false},       // the old field is not read
        {"v url=\"http://d/setup\" minisig=" + file, false},     // no .exe ends the URL
        {"a.exe minisig=" + file + " url=\"http://d/R\"", false}, // .exe before url=
        {"v url=\"http://d/R.exe\" minisig=*" + file, false},    // not base64
        {"v url=\"http://d/R.exe\" minisig=", false},
    };
    for (const Case& c : cases) {
        const std::optional<ReleaseRecord> record = ParseLookupAnswer(c.answer);
        // A missing or unreadable signature still gives a record, only without a minisig. Refusing
        // it is left to CheckRelease, which reports NO_SIGNATURE for such a record.
        ASSERT_TRUE(record.has_value()) << c.answer;
        EXPECT_EQ(record->minisig.has_value(), c.hasMinisig) << c.answer;
        if (c.hasMinisig) {
            EXPECT_EQ(*record->minisig, MinisigText(file)) << c.answer;
        }
    }
    // A "url=" at the very start of the answer does not count as found, and without a URL there is
    // no record, however good the signature field is.
    EXPECT_FALSE(ParseLookupAnswer("url=\"http://d/R.exe\" minisig=" + file).has_value()) << "no URL at all";
}

} // namespace
