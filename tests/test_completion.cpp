/*
 * Runs CompleteDownload on installer files prepared as a finished download would leave them, and
 * checks the outcome, what remains on disk and whether the program really ran. A test first signs
 * a reference file to get a VerifiedRelease, then takes an InstallerFile through Prepare, Create,
 * Write and FinishWriting, and only then asks for completion. The digest passed to FinishWriting
 * is built separately from the writing, which lets a test make the two disagree. A start is proved
 * by the marker that the test script leaves beside itself.
 */
#include "install/Completion.h"
#include "install/InstallerFile.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What was written, what the server announced and what was signed are separate members, so that
// each pair can disagree by itself. The release is made in every case; withRelease only decides
// whether completion gets it.
struct CompletionCase
{
    const char* name;
    std::string bytes;                     // what the worker wrote; "<none>" when it created no file
    std::optional<std::int64_t> announced; // Content-Length; none when the server sent none
    std::string signedBytes;               // what the publisher signed
    bool withRelease;
    InstallerOutcome outcome;
};

// The file as the worker leaves it: created, written, held read-only with the
// digest of what was written.
std::unique_ptr<InstallerFile> Downloaded(const TempDir& temp, const std::string& bytes)
{
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxString(temp.Path().c_str(), *wxConvFileName));
    EXPECT_NE(file, nullptr);
    if (file && bytes != "<none>") {
        DigestBuilder written;
        written.Update(bytes.data(), bytes.size());
        EXPECT_TRUE(file->Create() && file->Write(bytes.data(), bytes.size()) && file->FinishWriting(written.Finish()));
    }
    return file;
}

TEST(Completion, StartsOnlyACompleteVerifiedInstallerAndRemovesEveryOtherFile)
{
    const std::string script = TestInstallerScript();
    const std::int64_t size = static_cast<std::int64_t>(script.size());
    // Too few bytes give INCOMPLETE, anything else that differs from the signed file NOT_VERIFIED.
    // With script + "#" and size + 1 announced, the file matches the server's length but not the
    // signed one, so the announced length alone is not enough. In the last row \x7f stands in a
    // literal of its own because the E after it would be read as another hex digit; the 12 is that
    // byte and the 11 behind it.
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
        TempDir temp;
        WriteFile(temp / "ReruruvDriver.exe", c.signedBytes);
        const VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
        const std::unique_ptr<InstallerFile> file = Downloaded(temp, c.bytes);
        ASSERT_NE(file, nullptr);
        const std::string path(file->Path().fn_str());

        const InstallerOutcome outcome =
            CompleteDownload(*file, c.announced, c.withRelease ? std::optional(release) : std::nullopt);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // Only a started installer may stay on disk; after any other outcome the file must be
        // gone.
        EXPECT_EQ(FileExists(path), c.outcome == InstallerOutcome::STARTED) << c.name;
        if (c.outcome == InstallerOutcome::STARTED) {
            // The installer runs as a process of its own, so the test waits for its marker.
            // "args=0" shows that it was started without arguments.
            EXPECT_EQ(WaitForStartMarker(path), "args=0\n") << c.name;
            struct stat info;
            stat(path.c_str(), &info);
            // The mask drops the file type bits from st_mode and leaves the permissions.
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name << ": only the owner may run it";
        } else {
            EXPECT_FALSE(FileExists(path + ".started")) << c.name;
        }
    }
}

// The end checks the digest the writer handed over; it does not read the
// file a second time.
TEST(Completion, ChecksTheDigestOfWhatWasWritten)
{
    TempDir temp;
    const std::string script = TestInstallerScript();
    WriteFile(temp / "ReruruvDriver.exe", script);
    const VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxString(temp.Path().c_str(), *wxConvFileName));
    ASSERT_NE(file, nullptr);
    // Same length as the script, so the size check cannot decide. The right bytes go to disk with
    // the digest of these others: reading the file again would find it good, so NOT_VERIFIED shows
    // that the handed-over digest counts.
    const std::string other(script.size(), '#');
    DigestBuilder written;
    written.Update(other.data(), other.size());
    ASSERT_TRUE(file->Create() && file->Write(script.data(), script.size()) && file->FinishWriting(written.Finish()));
    EXPECT_EQ(CompleteDownload(*file, release.size, release), InstallerOutcome::NOT_VERIFIED);
}

TEST(Completion, PathWithBlanksAndQuotesStartsThatVeryFile)
{
    TempDir temp;
    // Were the path put into a shell command without quoting, the blanks, quotes and semicolon
    // would break it into other words and commands. The marker is looked for beside this very
    // path.
    const std::string odd = temp / "my \"temp\" dir; rm -rf x";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    WriteFile(temp / "ReruruvDriver.exe", TestInstallerScript());
    const VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxString::FromUTF8(odd.c_str()));
    ASSERT_NE(file, nullptr);
    const std::string script = TestInstallerScript();
    DigestBuilder written;
    written.Update(script.data(), script.size());
    ASSERT_TRUE(file->Create() && file->Write(script.data(), script.size()) && file->FinishWriting(written.Finish()));
    EXPECT_EQ(CompleteDownload(*file, release.size, release), InstallerOutcome::STARTED);
    EXPECT_EQ(WaitForStartMarker(std::string(file->Path().utf8_str())), "args=0\n");
}

} // namespace
