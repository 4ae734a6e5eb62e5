// The run log: whole, stamped, printable lines from any thread, and no
// credentials in what it is given to record.
#include "log/RunLog.h"
#include "support/Processes.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

TEST(RunLog, WritesOneStampedPrintableLinePerCall)
{
    TempDir dir;
    const std::string path = dir / "run.log";
    WriteFile(path, "an earlier run's log\n");
    ASSERT_TRUE(runlog::Open(path));
    EXPECT_TRUE(runlog::IsOpen());
    runlog::Line("two\nlines");
    runlog::Line("bad \xff byte, control \x01, UTF-8 \xc3\xa9 kept, overlong \xc0\xaf");
    runlog::Line("");
    runlog::Close();
    EXPECT_FALSE(runlog::IsOpen());
    runlog::Line("after the close");

    const std::vector<std::string> lines = LinesOf(ReadFile(path));
    ASSERT_EQ(lines.size(), 3u) << ReadFile(path);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z .*)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    EXPECT_EQ(lines[0].substr(25), "two\\nlines");
    EXPECT_EQ(lines[1].substr(25), "bad \\xFF byte, control \\x01, UTF-8 \xc3\xa9 kept, overlong \\xC0\\xAF");
    EXPECT_EQ(lines[2].substr(24), " ");
}

TEST(RunLog, LinesFromManyThreadsStayWhole)
{
    TempDir dir;
    ASSERT_TRUE(runlog::Open(dir / "run.log"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                runlog::Line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
        });
    for (std::thread& thread : threads)
        thread.join();
    runlog::Close();
    const std::vector<std::string> lines = LinesOf(ReadFile(dir / "run.log"));
    ASSERT_EQ(lines.size(), 1000u);
    const std::regex whole(R"(^\S+Z thread [0-3] line \d+ x{200}$)");
    for (const std::string& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(RunLog, AFileThatCannotBeWrittenIsRefused)
{
    TempDir dir;
    EXPECT_FALSE(runlog::Open(dir / "missing-directory/run.log"));
    EXPECT_FALSE(runlog::Open(dir.Path()));
    EXPECT_FALSE(runlog::IsOpen());
}

TEST(RunLog, UserAndPasswordAreTakenOutOfUrls)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://alice:s3cret@proxy.corp:8080", "http://proxy.corp:8080"},
        {"http://alice:s3cret@proxy.corp:8080/", "http://proxy.corp:8080/"},
        {"alice:s3cret@proxy.corp:8080", "proxy.corp:8080"},
        {"socks5h://bob@10.0.0.1:1080", "socks5h://10.0.0.1:1080"},
        {"http://alice:p@ss@proxy:3128", "http://proxy:3128"},
        {"http://proxy:3128", "http://proxy:3128"},
        {"http://host/files/a@b.exe?x=@", "http://host/files/a@b.exe?x=@"},
        {"", ""},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(runlog::WithoutUserInfo(url), expected) << url;
}

TEST(RunLog, NoPartOfAProxyPasswordIsKept)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://alice:pa/ss@proxy.corp:8080", "http://proxy.corp:8080"},
        {"http://alice:a?b#c@proxy.corp:8080", "http://proxy.corp:8080"},
        {"alice:x/y@proxy.corp:8080", "proxy.corp:8080"},
        {"http://alice:p@ss/@proxy:3128/", "http://proxy:3128/"},
        {"http://proxy:3128/", "http://proxy:3128/"},
        {"", ""},
    };
    for (const auto& [proxy, expected] : cases)
        EXPECT_EQ(runlog::WithoutProxyUserInfo(proxy), expected) << proxy;
}

} // namespace
