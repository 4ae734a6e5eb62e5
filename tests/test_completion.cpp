#include "install/Completion.h"
#include "install/InstallerChecks.h"
#include "release/ReleaseCheck.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// The release as the lookup check passes it on: signature and signed size of
// the file at signedPath, downloaded as online.exe.
VerifiedRelease ReleaseOf(const std::string& signedPath)
{
    ReleaseRecord record;
    record.installerUrl = "http://127.0.0.1/" + signedPath.substr(signedPath.rfind('/') + 1);
    record.minisig = MinisigText(SignWithTestKey(signedPath));
    ReleasePolicy policy;
    policy.keys = DecodePublicKeys(TestPublicKeyLine());
    const ReleaseVerdict verdict = CheckRelease(record, policy);
    EXPECT_EQ(verdict.refusal, ReleaseRefusal::NONE);
    return verdict.release;
}

TEST(InstallerSize, IsMeasuredAtTheEndOfTheFileInSixtyFourBits)
{
    TempDir dir;
    EXPECT_EQ(MeasureInstallerFile(dir / "missing"), std::nullopt);
    WriteFile(dir / "empty", "");
    EXPECT_EQ(MeasureInstallerFile(dir / "empty"), 0);
    WriteFile(dir / "some", std::string(123457, 'x'));
    EXPECT_EQ(MeasureInstallerFile(dir / "some"), 123457);
    EXPECT_EQ(MeasureInstallerFile(dir.Path()), std::nullopt) << "a directory is no installer";
    // A sparse file past 4 GiB keeps its high bits.
    const std::string big = dir / "big";
    WriteFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), (std::int64_t(1) << 32) + 50), 0);
    EXPECT_EQ(MeasureInstallerFile(big), (std::int64_t(1) << 32) + 50);
}

struct CompletionCase
{
    const char* name;
    std::string bytes;                    // the downloaded file; "<none>" for no file
    std::optional<std::int64_t> announced; // Content-Length; none when the server sent none
    std::string signedBytes;              // what the publisher signed
    bool withRelease;
    InstallerOutcome outcome;
};

TEST(Completion, StartsOnlyACompleteVerifiedInstallerAndRemovesEveryOtherFile)
{
    const std::string script = TestInstallerScript();
    const std::int64_t size = static_cast<std::int64_t>(script.size());
    const CompletionCase cases[] = {
        {"complete and signed", script, size, script, true, InstallerOutcome::STARTED},
        {"complete without a length", script, std::nullopt, script, true, InstallerOutcome::STARTED},
        {"shorter than announced", script.substr(1), size, script, true, InstallerOutcome::INCOMPLETE},
        {"shorter than signed, no length", script.substr(1), std::nullopt, script, true,
         InstallerOutcome::INCOMPLETE},
        {"longer than signed, no length", script + "#", std::nullopt, script, true, InstallerOutcome::NOT_VERIFIED},
        {"announced other than signed", script + "#", size + 1, script, true, InstallerOutcome::NOT_VERIFIED},
        {"missing, announced as signed", "<none>", size, script, true, InstallerOutcome::INCOMPLETE},
        {"missing, no length", "<none>", std::nullopt, script, true, InstallerOutcome::INCOMPLETE},
        {"same size, other bytes", std::string(script.size(), '#'), size, script, true,
         InstallerOutcome::NOT_VERIFIED},
        {"no release", script, size, script, false, InstallerOutcome::NOT_VERIFIED},
        {"signed but not a program", "\x7f" "ELF garbage", 12, "\x7f" "ELF garbage", true,
         InstallerOutcome::NOT_STARTED},
    };
    for (const CompletionCase& c : cases) {
        TempDir dir;
        const std::string installer = dir / "online.exe";
        WriteFile(dir / "ReruruvDriver.exe", c.signedBytes);
        const VerifiedRelease release = ReleaseOf(dir / "ReruruvDriver.exe");
        if (c.bytes != "<none>")
            WriteFile(installer, c.bytes);

        const InstallerOutcome outcome =
            CompleteDownload(installer, c.announced, c.withRelease ? std::optional(release) : std::nullopt);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(FileExists(installer), c.outcome == InstallerOutcome::STARTED) << c.name;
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

TEST(Completion, PathWithBlanksAndQuotesStartsThatVeryFile)
{
    TempDir dir;
    const std::string odd = dir / "my \"temp\" dir; rm -rf x";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    const std::string installer = odd + "/online.exe";
    WriteFile(dir / "ReruruvDriver.exe", TestInstallerScript());
    WriteFile(installer, TestInstallerScript());
    const VerifiedRelease release = ReleaseOf(dir / "ReruruvDriver.exe");
    EXPECT_EQ(CompleteDownload(wxString::FromUTF8(installer.c_str()), release.size, release),
              InstallerOutcome::STARTED);
    EXPECT_EQ(WaitForStartMarker(installer), "args=0\n");
}

} // namespace
