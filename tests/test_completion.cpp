#include "install/Completion.h"
#include "install/InstallerFile.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

InstallerDigest DigestOf(const std::string& bytes)
{
    DigestBuilder digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Finish();
}

// The file as the worker leaves a whole download: created, written, held
// read-only.
std::unique_ptr<InstallerFile> Downloaded(const std::string& tempDir, const std::string& bytes)
{
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxString::FromUTF8(tempDir.c_str()));
    EXPECT_NE(file, nullptr);
    if (file) {
        EXPECT_TRUE(file->Create().Ok() && file->Write(bytes.data(), bytes.size()).Ok() && file->FinishWriting());
    }
    return file;
}

// Only a file whose written bytes the signature covers starts, as that very
// file; every other one is removed. The digest handed over is what is
// checked: the file is not read again.
TEST(Completion, StartsOnlyTheSignedBytesWrittenAndRemovesEveryOtherFile)
{
    const std::string script = TestInstallerScript();
    struct Case
    {
        const char* name;
        std::string written;   // the file's bytes
        std::string digested;  // what the worker hashed
        std::string signedBytes;
        InstallerOutcome outcome;
        int launchError = 0; // what the system said when it refused to start it
    };
    const Case cases[] = {
        {"signed bytes written", script, script, script, InstallerOutcome::STARTED},
        {"same size, other bytes", std::string(script.size(), '#'), std::string(script.size(), '#'), script,
         InstallerOutcome::NOT_VERIFIED},
        {"the digest is of other bytes than the file's", script, std::string(script.size(), '#'), script,
         InstallerOutcome::NOT_VERIFIED},
        {"signed but not a program", "\x7f" "ELF garbage", "\x7f" "ELF garbage", "\x7f" "ELF garbage",
         InstallerOutcome::NOT_STARTED, ENOEXEC},
    };
    for (const Case& c : cases) {
        TempDir temp;
        WriteFile(temp / "ReruruvDriver.exe", c.signedBytes);
        const VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
        const std::unique_ptr<InstallerFile> file = Downloaded(temp.Path(), c.written);
        ASSERT_NE(file, nullptr);
        const std::string path(file->Path().fn_str());

        const CompletionResult completed = CompleteDownload(*file, DigestOf(c.digested), release);
        EXPECT_EQ(completed.outcome, c.outcome) << c.name;
        EXPECT_EQ(completed.launch.error, c.launchError) << c.name << ": " << completed.launch.Describe();
        EXPECT_EQ(FileExists(path), c.outcome == InstallerOutcome::STARTED) << c.name;
        if (c.outcome == InstallerOutcome::STARTED) {
            EXPECT_EQ(WaitForStartMarker(path), "args=0\n") << c.name;
            struct stat info;
            stat(path.c_str(), &info);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name << ": only the owner may run it";
        } else {
            EXPECT_FALSE(FileExists(path + ".started")) << c.name;
        }
    }
}

TEST(Completion, PathWithBlanksAndQuotesStartsThatVeryFile)
{
    TempDir temp;
    const std::string odd = temp / "my \"temp\" dir; rm -rf x";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    const std::string script = TestInstallerScript();
    WriteFile(temp / "ReruruvDriver.exe", script);
    const VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
    std::unique_ptr<InstallerFile> file = Downloaded(odd, script);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CompleteDownload(*file, DigestOf(script), release).outcome, InstallerOutcome::STARTED);
    EXPECT_EQ(WaitForStartMarker(std::string(file->Path().utf8_str())), "args=0\n");
}

} // namespace
