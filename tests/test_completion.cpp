#include "release/Signature.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "support/Signing.h"
#include "install/Completion.h"
#include "install/InstallerChecks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

InstallerSignature SignatureOf(const std::string& file)
{
    const std::optional<PublicKey> key = DecodePublicKey(TestPublicKeyLine());
    const std::optional<InstallerSignature> signature = DecodeSignature(SignWithTestKey(file), *key);
    EXPECT_TRUE(signature.has_value());
    return *signature;
}

TEST(InstallerSize, IsMeasuredAtTheEndOfTheFileOrMinusOne)
{
    TempDir dir;
    EXPECT_EQ(MeasureInstallerFile(dir / "missing"), -1);
    WriteFile(dir / "empty", "");
    EXPECT_EQ(MeasureInstallerFile(dir / "empty"), 0);
    WriteFile(dir / "some", std::string(123457, 'x'));
    EXPECT_EQ(MeasureInstallerFile(dir / "some"), 123457);
    EXPECT_EQ(MeasureInstallerFile(dir.Path()), -1) << "a directory is no installer";
}

struct CompletionCase
{
    const char* name;
    std::string bytes;          // the downloaded file; "<none>" for no file
    int sizeDelta;              // announced total = file size + delta
    std::string signedBytes;    // what the signature was made over
    bool withSignature;
    InstallerOutcome outcome;
    bool fileRemains;
};

TEST(Completion, StartsOnlyACompleteVerifiedInstaller)
{
    const std::string script = TestInstallerScript();
    const CompletionCase cases[] = {
        {"complete and signed", script, 0, script, true, InstallerOutcome::STARTED, true},
        {"one byte short", script, +1, script, true, InstallerOutcome::INCOMPLETE, true},
        {"one byte long", script, -1, script, true, InstallerOutcome::INCOMPLETE, true},
        {"signature of another file", script, 0, script + "#", true, InstallerOutcome::NOT_VERIFIED, false},
        {"no signature", script, 0, script, false, InstallerOutcome::NOT_VERIFIED, false},
        {"signed but not a program", "\x7f" "ELF garbage", 0, "\x7f" "ELF garbage", true,
         InstallerOutcome::NOT_STARTED, true},
        {"empty and announced empty", "", 0, "", true, InstallerOutcome::NOT_STARTED, true},
    };
    for (const CompletionCase& c : cases) {
        TempDir dir;
        const std::string installer = dir / "online.exe";
        WriteFile(dir / "signed", c.signedBytes);
        const InstallerSignature signature = SignatureOf(dir / "signed");
        WriteFile(installer, c.bytes);
        const std::int32_t total = static_cast<std::int32_t>(c.bytes.size()) + c.sizeDelta;

        const InstallerOutcome outcome =
            CompleteDownload(installer, total, c.withSignature ? std::optional(signature) : std::nullopt);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(FileExists(installer), c.fileRemains) << c.name;
        if (c.outcome == InstallerOutcome::STARTED) {
            EXPECT_EQ(WaitForStartMarker(installer), "args=0\n") << c.name;
            struct stat info;
            stat(installer.c_str(), &info);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name << ": only the owner may run it";
        } else {
            EXPECT_FALSE(FileExists(installer + ".started")) << c.name;
        }
    }
}

TEST(Completion, MissingFileIsIncompleteUnlessNoSizeWasAnnounced)
{
    TempDir dir;
    WriteFile(dir / "signed", "x");
    const InstallerSignature signature = SignatureOf(dir / "signed");
    EXPECT_EQ(CompleteDownload(dir / "online.exe", 5, signature), InstallerOutcome::INCOMPLETE);
    EXPECT_EQ(CompleteDownload(dir / "online.exe", 0, signature), InstallerOutcome::INCOMPLETE);
    // -1 equals the size of a missing file, but nothing can be verified.
    EXPECT_EQ(CompleteDownload(dir / "online.exe", -1, signature), InstallerOutcome::NOT_VERIFIED);
}

TEST(Completion, PathWithBlanksAndQuotesStartsThatVeryFile)
{
    TempDir dir;
    const std::string odd = dir / "my \"temp\" dir; rm -rf x";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    const std::string installer = odd + "/online.exe";
    WriteFile(installer, TestInstallerScript());
    const InstallerSignature signature = SignatureOf(installer);
    const std::int32_t size = static_cast<std::int32_t>(TestInstallerScript().size());
    EXPECT_EQ(CompleteDownload(wxString::FromUTF8(installer.c_str()), size, signature), InstallerOutcome::STARTED);
    EXPECT_EQ(WaitForStartMarker(installer), "args=0\n");
}

} // namespace
