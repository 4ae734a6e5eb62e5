// The run log: whole, stamped, printable lines from any thread, a file only
// of this user's, and no credentials or forged lines in what it records.
#include "log/LogText.h"
#include "log/RunLog.h"
#include "support/Planted.h"
#include "support/Processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

namespace {

// Opens the log with a first line of its own.
bool OpenLog(const std::string& path)
{
    std::string why;
    return runlog::Open(path, "first", why);
}

TEST(RunLog, WritesOneStampedPrintableLinePerCall)
{
    TempDir dir;
    const std::string path = dir / "run.log";
    WriteFile(path, "an earlier run's log\n");
    std::string why;
    ASSERT_TRUE(runlog::Open(path, "two\nlines", why)) << why;
    EXPECT_TRUE(runlog::IsOpen());
    runlog::Line("bad \xff byte, control \x01, UTF-8 \xc3\xa9 kept, overlong \xc0\xaf");
    runlog::Line("C:\\Temp\\x \xe2\x80\xa8" "exit status 0");
    runlog::Line("");
    runlog::Close();
    EXPECT_FALSE(runlog::IsOpen());
    runlog::Line("after the close");

    const std::vector<std::string> lines = LinesOf(ReadFile(path));
    ASSERT_EQ(lines.size(), 4u) << ReadFile(path);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z .*)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    EXPECT_EQ(lines[0].substr(25), "two\\nlines");
    EXPECT_EQ(lines[1].substr(25), "bad \\xFF byte, control \\x01, UTF-8 \xc3\xa9 kept, overlong \\xC0\\xAF");
    // The program's own texts keep their backslashes; nothing splits a line.
    EXPECT_EQ(lines[2].substr(25), "C:\\Temp\\x \\u{2028}exit status 0");
    EXPECT_EQ(lines[3].substr(24), " ");
}

TEST(RunLog, LinesFromManyThreadsStayWhole)
{
    TempDir dir;
    std::string why;
    ASSERT_TRUE(runlog::Open(dir / "run.log", "thread 0 line 0 " + std::string(200, 'x'), why));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = t == 0 ? 1 : 0; i < 250; ++i)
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

// Refused with why, for the caller to tell: the log itself says nothing on
// stderr, so that a run says it once.
TEST(RunLog, AFileThatCannotBeWrittenIsRefusedWithWhy)
{
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing-directory/run.log", "No such file or directory"},
        {dir.Path(), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        std::string why;
        EXPECT_FALSE(runlog::Open(path, "first", why)) << path;
        EXPECT_EQ(why.find("the log " + path + " cannot be written: "), 0u) << why;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_FALSE(runlog::IsOpen());
    }
}

// What another local user can put at a log path: each is refused at once,
// and what it leads to is left as it was.
TEST(RunLog, NothingPlantedAtThePathIsFollowedWrittenOrWaitedFor)
{
    for (const Planted& row : PLANTED_AT_A_PATH) {
        if (!CanPlant(row))
            continue;
        TempDir dir;
        const std::string path = dir / "deploy.log";
        const std::string target = dir / "root-only";
        WriteFile(target, "the victim's 24 bytes...", 0600);
        row.make(path, target);
        const std::string before = IsRegularFile(path) ? ReadFile(path) : "";
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(OpenLog(path)) << row.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << row.name;
        runlog::Line("exit status 0 (forged)");
        runlog::Close();
        EXPECT_EQ(ReadFile(target), "the victim's 24 bytes...") << row.name;
        EXPECT_FALSE(FileExists(target + ".new")) << row.name << ": made through the link";
        if (IsRegularFile(path)) {
            EXPECT_EQ(ReadFile(path), before) << row.name;
        }
    }
}

TEST(RunLog, NotAFileAndAFifoWithAReaderAreRefusedToo)
{
    EXPECT_FALSE(OpenLog("/dev/full"));
    EXPECT_FALSE(OpenLog("/dev/null"));
    TempDir dir;
    const std::string fifo = dir / "deploy.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(OpenLog(fifo));
    runlog::Line("into the FIFO");
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << "a line reached the FIFO's reader";
    close(reader);
}

TEST(RunLog, ANewFileIsTheUsersAloneAndAnOwnOneIsEmptied)
{
    TempDir dir;
    const mode_t umaskBefore = umask(0);
    const bool opened = OpenLog(dir / "new.log");
    umask(umaskBefore);
    ASSERT_TRUE(opened);
    runlog::Close();
    struct stat info;
    ASSERT_EQ(stat((dir / "new.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    WriteFile(dir / "own.log", std::string(5000, 'o'), 0640);
    ASSERT_TRUE(OpenLog(dir / "own.log"));
    runlog::Line("one");
    runlog::Close();
    EXPECT_EQ(LinesOf(ReadFile(dir / "own.log")).size(), 2u);
    ASSERT_EQ(stat((dir / "own.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "an own file keeps its mode";
}

// body's exit status in a child of its own whose writes fail past limit
// bytes, as on a full disk (a soft limit: the body may lift it); what it
// told on stderr, a line each.
std::pair<int, std::vector<std::string>> InChildWithFileLimit(const TempDir& dir, rlim_t limit,
                                                              const std::function<int()>& body)
{
    const std::string errors = dir / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        signal(SIGXFSZ, SIG_IGN);
        rlimit bound{};
        getrlimit(RLIMIT_FSIZE, &bound);
        bound.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &bound);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return {-1, {}};
    return {WEXITSTATUS(status), LinesOf(ReadFile(errors))};
}

// The first line fits, later ones do not. Told once on stderr, Line says so
// each time, and no part of a line that failed stays in the file.
TEST(RunLog, ALaterWriteFailureIsToldOnceOnStderr)
{
    TempDir dir;
    const std::string path = dir / "run.log";
    const auto [failures, told] = InChildWithFileLimit(dir, 100, [&] {
        if (!OpenLog(path))
            return 10;
        int failed = 0;
        for (int i = 0; i < 3; ++i)
            failed += runlog::Line("a line too long for what is left " + std::string(100, 'x')) ? 0 : 1;
        return failed;
    });
    EXPECT_EQ(failures, 3) << "Line did not say the lines failed";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "OnlineInstaller: the log " + path + " cannot be written: File too large");
    const std::vector<std::string> logged = LinesOf(ReadFile(path));
    ASSERT_EQ(logged.size(), 1u) << ReadFile(path);
    EXPECT_EQ(logged[0].substr(25), "first");
}

// Not even the first line fits: the log is not to be had, why says so, and
// stderr is left to the caller.
TEST(RunLog, ALogWhoseFirstLineCannotBeWrittenIsRefused)
{
    TempDir dir;
    const std::string path = dir / "run.log";
    const std::string whyFile = dir / "why";
    const auto [status, told] = InChildWithFileLimit(dir, 10, [&] {
        std::string why;
        const bool opened = runlog::Open(path, "the first line, longer than ten bytes", why);
        rlimit bound{};
        getrlimit(RLIMIT_FSIZE, &bound);
        bound.rlim_cur = bound.rlim_max;
        setrlimit(RLIMIT_FSIZE, &bound);
        WriteFile(whyFile, why);
        return opened || runlog::IsOpen() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "opened";
    EXPECT_EQ(ReadFile(whyFile), "the log " + path + " cannot be written: File too large");
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(ReadFile(path), "") << "part of a line stayed";
}

// Everything that came from outside is escaped so that it can neither end a
// line, nor start a paragraph, nor turn what follows around on screen, and
// a reader can tell each escape from the characters themselves.
TEST(LogText, EscapesWhatCouldSplitReorderOrHideALine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain, UTF-8 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x81 and a no-break \xc2\xa0 kept",
         "plain, UTF-8 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x81 and a no-break \xc2\xa0 kept"},
        {"two\nlines", "two\\nlines"},
        {"\r\t\x1b[31m\x7f", "\\x0D\\x09\\x1B[31m\\x7F"},
        {"a \\n sent as such, and C:\\dir", "a \\\\n sent as such, and C:\\\\dir"},
        {"next line \xc2\x85 and C1 \xc2\x80\xc2\x9f", "next line \\u{0085} and C1 \\u{0080}\\u{009F}"},
        {"line \xe2\x80\xa8 paragraph \xe2\x80\xa9", "line \\u{2028} paragraph \\u{2029}"},
        {"file\xe2\x80\xae" "exe.txt", "file\\u{202E}exe.txt"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xd8\x9c",
         "\\u{200E}\\u{200F}\\u{202A}\\u{202B}\\u{202C}\\u{202D}\\u{2066}\\u{2067}\\u{2068}\\u{2069}\\u{061C}"},
        {"bad \xff, cut \xe2\x80, overlong \xc0\xaf, surrogate \xed\xa0\x80, last \xf0\x9f",
         "bad \\xFF, cut \\xE2\\x80, overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80, last \\xF0\\x9F"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(runlog::Escaped(text), expected) << text;
    EXPECT_EQ(runlog::Escaped("C:\\dir\n", false), "C:\\dir\\n");
}

TEST(LogText, UrlsKeepNoSecret)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://deploy:S3cretPass@updates.example/files/R.exe?token=abc123&v=2",
         "http://updates.example/files/R.exe?token=...&v=..."},
        {"http://host:80/?a=OnlineInstaller-Master&b=000.000.000.001&tz=UTC+1",
         "http://host:80/?a=...&b=...&tz=..."},
        {"https://cdn.example/R.exe?Signature=x%2Fy&Expires=1", "https://cdn.example/R.exe?Signature=...&Expires=..."},
        {"http://host/R.exe?s3cretToken", "http://host/R.exe?..."},
        {"http://host/R.exe?empty=&&flag", "http://host/R.exe?empty=&&..."},
        {"http://host/R.exe#access_token=x", "http://host/R.exe"},
        {"http://host/R.exe?t=1#x", "http://host/R.exe?t=..."},
        {"http://host/files/R.exe", "http://host/files/R.exe"},
        {"http://host/a\xe2\x80\xa8" "b.exe", "http://host/a\\u{2028}b.exe"},
        {"", ""},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(runlog::RedactedUrl(url), expected) << url;
}

TEST(LogText, ArgumentsAreQuotedUnambiguously)
{
    using Args = std::vector<std::string>;
    const std::pair<Args, std::string> cases[] = {
        {{}, "none"},
        {{""}, "\"\""},
        {{"a", "b", "a\" \"b"}, "\"a\" \"b\" \"a\\\" \\\"b\""},
        {{"a\" \"b"}, "\"a\\\" \\\"b\""},
        {{"C:\\Program Files\\Reruruv\\"}, "\"C:\\\\Program Files\\\\Reruruv\\\\\""},
        {{"--license-key=K\nexit status 0"}, "\"--license-key=K\\nexit status 0\""},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(runlog::QuotedArguments(args), expected) << expected;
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
