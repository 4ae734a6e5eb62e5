// The real program, end to end: a fake USB bus, an update server on the port
// the program was built for, its message boxes answered on the X display.
#include "server/LookupPath.h"
#include "support/FakeUsb.h"
#include "support/PoFile.h"
#include "support/Scenario.h"
#include "support/Signing.h"
#include "ui/Messages.h"
#include "ui/ProgressModel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Flattens the boxes to the "caption|text" form that BoxText builds, so that one comparison covers
// their number, order and words.
std::vector<std::string> Captions(const ProgramRunResult& run)
{
    std::vector<std::string> captions;
    for (const MessageBoxSeen& box : run.boxes)
        captions.push_back(box.caption + "|" + box.text);
    return captions;
}

const std::string LIST_REQUEST = "GET /onlineinstaller_list HTTP/1.0";

// The path depends on the machine's current UTC offset, so the expected line is built by the
// program's own BuildLookupPath when it is needed and cannot be a constant like LIST_REQUEST.
std::string LookupRequest(bool developer)
{
    return "GET " + BuildLookupPath(developer, CurrentUtcOffsetHours()) + " HTTP/1.0";
}

// Each test gets two fresh directories. m_temp is the program's temporary directory and is shared
// by the runs within one test, so a later run finds what an earlier one left: the stale installer
// test relies on that, and tables that start installers have to clean up between cases. m_files
// holds what the test itself prepares or captures.
class Program : public testing::Test
{
protected:
    // Whatever a test is about, its runs must end by themselves with status 0, without a signal
    // and without a toolkit assert. These are EXPECTs, so a failure is recorded and the result
    // still goes back to the test's own checks. A tempDir set by the caller is overwritten.
    ProgramRunResult Run(ProgramRunOptions options)
    {
        options.tempDir = m_temp.Path();
        ProgramRunResult run = RunProgram(options);
        EXPECT_FALSE(run.timedOut) << run.stderrText;
        EXPECT_EQ(run.signal, 0) << run.stderrText;
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_EQ(run.stderrText.find("WXASSERT"), std::string::npos) << run.stderrText;
        return run;
    }

    // Tests of a missing device start from here too: they serve a list that names other ids, so
    // the device is on the bus but not supported.
    ProgramRunOptions WithDevice()
    {
        ProgramRunOptions options;
        options.usbDevices = {ReruruvDevice()};
        return options;
    }

    std::string InstallerPath() const { return InstallerPathUnder(m_temp.Path()); }
    // A started installer stays with its marker; the next run of a table
    // must not find them.
    void RemoveInstallerLeftovers() const
    {
        std::remove(InstallerPath().c_str());
        std::remove((InstallerPath() + ".started").c_str());
    }

    TempDir m_temp;
    TempDir m_files;
};

// An empty list with status 200 is treated like a 404 and like a refused connection: one warning,
// then the end. The single request line also shows that the program neither tries again nor goes
// on to the lookup.
TEST_F(Program, UnavailableDeviceListReportsTheServerAndEndsWithoutPrompt)
{
    struct Case
    {
        const char* name;
        std::string answer;
    };
    for (const Case& c : {Case{"empty body", HttpAnswer(200, "")}, Case{"not found", HttpAnswer(404, "x")}}) {
        // Lives for one pass of the loop. Its end frees the fixed port for the next case and
        // leaves nobody listening for the run after the loop.
        LoopbackServer server([&](Exchange& x) { x.Send(c.answer); }, UPDATE_SERVER_PORT);
        const ProgramRunResult run = Run(WithDevice());
        EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(msg::WARNING, msg::SERVER_PROBLEMS)}) << c.name;
        EXPECT_EQ(server.RequestLines(), std::vector<std::string>{LIST_REQUEST}) << c.name;
    }
    // And with no server at all.
    const ProgramRunResult run = Run(WithDevice());
    EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(msg::WARNING, msg::SERVER_PROBLEMS)});
}

TEST_F(Program, MissingDevicePromptsUntilCancelAndAsksTheServerEachTime)
{
    LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, "VID=1&PID=1")}}), UPDATE_SERVER_PORT);
    ProgramRunOptions options = WithDevice();
    // Boxes 0 and 1 are answered OK and box 2 Cancel, which makes three prompts. The list is
    // requested once before the first prompt and once after each OK, so three times as well.
    options.answer = [](const MessageBoxSeen&, int index) { return index < 2 ? Answer::OK : Answer::CANCEL; };
    const ProgramRunResult run = Run(options);

    const std::string prompt = BoxText(msg::CONFIRM, msg::CONNECT_DEVICE);
    EXPECT_EQ(Captions(run), std::vector<std::string>(3, prompt));
    // Two re-checks after OK; Cancel sends no lookup.
    EXPECT_EQ(server.RequestLines(), std::vector<std::string>(3, LIST_REQUEST));
}

// An empty list at the start of a run gives the server warning. Once the prompt has been shown,
// the same answer must bring the prompt back and not the warning.
TEST_F(Program, InsideThePromptAnUnavailableListPromptsAgain)
{
    std::atomic<int> requests{0};
    // The counter is read before it goes up: the first request sees 0 and gets a list without the
    // device, and later ones see 1 or more and get an empty body.
    LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, requests++ == 0 ? "VID=1&PID=1" : "")); },
                          UPDATE_SERVER_PORT);
    ProgramRunOptions options = WithDevice();
    options.answer = [](const MessageBoxSeen&, int index) { return index == 0 ? Answer::OK : Answer::CANCEL; };
    const ProgramRunResult run = Run(options);
    EXPECT_EQ(Captions(run), std::vector<std::string>(2, BoxText(msg::CONFIRM, msg::CONNECT_DEVICE)));
}

TEST_F(Program, StaleInstallerIsRemovedBeforeAnyNetworkTraffic)
{
    // An ended run's directory, its installer started, and the file of a
    // build that had none.
    TempDir files;
    const ServedRelease release(files);
    {
        // The block ends this server before the second one below is made, since both need the same
        // port.
        LoopbackServer server(
            ServeReleaseWith(release, [&release](Exchange& x) { x.Send(HttpAnswer(200, release.installer)); }),
            UPDATE_SERVER_PORT);
        Run(WithDevice());
    }
    // The marker shows that the installer really ran out of that directory, which is the state the
    // second run has to clean up. Without it the rest would prove nothing, hence the ASSERT.
    ASSERT_EQ(WaitForStartMarker(InstallerPath()), "args=0\n");
    const std::string user = UserDirectoryUnder(m_temp.Path());
    // Kept before the second run, so that the checks below ask about the first run's directory
    // whatever InstallerPath() yields later.
    const std::string run = InstallerPath().substr(0, InstallerPath().rfind('/'));
    WriteFile(user + "/online.exe", "stale");
    // Starts as true, so the test also fails when no request arrives at all.
    std::atomic<bool> presentAtFirstRequest{true};
    LoopbackServer server(
        [&](Exchange& x) {
            // Looks at the disk from inside the handler, the one moment that tells a removal
            // before the first request from a later one. The list names another device and the
            // prompt is cancelled, so no second request overwrites the finding.
            presentAtFirstRequest = FileExists(run) || FileExists(user + "/online.exe");
            x.Send(HttpAnswer(200, "VID=1&PID=1"));
        },
        UPDATE_SERVER_PORT);
    ProgramRunOptions options = WithDevice();
    options.answer = [](const MessageBoxSeen&, int) { return Answer::CANCEL; };
    Run(options);
    EXPECT_FALSE(presentAtFirstRequest);
    EXPECT_FALSE(FileExists(run));
    EXPECT_EQ(RunDirectoriesIn(user), std::vector<std::string>{}) << "the run's own directory stays only with its installer";
}

// The argument counts only in first place and only when it matches whole, including case and
// trailing blanks; further arguments after it change nothing.
TEST_F(Program, OnlyAnExactFirstArgumentMakesADeveloperLookup)
{
    struct Case
    {
        std::vector<std::string> args;
        bool developer;
    };
    const Case cases[] = {
        {{}, false},
        {{"-developer"}, true},
        {{"-developer", "x"}, true},
        {{"x", "-developer"}, false},
        {{"-Developer"}, false},
        {{"--developer"}, false},
        {{"-developer "}, false},
    };
    for (const Case& c : cases) {
        // The lookup answer holds no URL, so each run ends right after the lookup with the same
        // box, and the cases differ only in the request line.
        LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                      {"/?", HttpAnswer(200, "no installer today")}}),
                              UPDATE_SERVER_PORT);
        ProgramRunOptions options = WithDevice();
        options.args = c.args;
        const ProgramRunResult run = Run(options);
        EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(msg::WARNING, msg::NO_NEW_VERSION)});
        // The extra parentheses keep the macro from taking the comma inside the braces as the end
        // of its argument.
        EXPECT_EQ(server.RequestLines(), (std::vector<std::string>{LIST_REQUEST, LookupRequest(c.developer)}))
            << (c.args.empty() ? "" : c.args[0]);
    }
}

// Each case stops a run at the lookup: one warning, no progress window and no request for the
// installer, although the server would have handed it out.
TEST_F(Program, LookupFailuresEndBeforeTheWindowIsShown)
{
    struct Case
    {
        const char* name;
        std::string lookup;
        const char* message;
    };
    const ServedRelease release(m_files);
    // The url cases mark the edges of the search. A body that begins with url= counts as having
    // none, even with a good signature behind it. With a space in front, url= is found even when
    // its value is empty, so that run gets as far as the missing signature and ends with the other
    // message.
    const Case cases[] = {
        {"lookup not found", HttpAnswer(404, ""), msg::SERVER_PROBLEMS},
        {"no url", HttpAnswer(200, "nothing"), msg::NO_NEW_VERSION},
        {"url at the start", HttpAnswer(200, "url=\"" + release.url + "\" minisig=" + release.signature),
         msg::NO_NEW_VERSION},
        {"no signature", HttpAnswer(200, LookupAnswer(release.url, "")), msg::NOT_VERIFIED},
        {"empty url has no signature", HttpAnswer(200, " url="), msg::NOT_VERIFIED},
    };
    for (const Case& c : cases) {
        LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                      {"/files/", HttpAnswer(200, release.installer)},
                                      {"/?", c.lookup}}),
                              UPDATE_SERVER_PORT);
        bool windowSeen = false;
        ProgramRunOptions options = WithDevice();
        // One sighting at any poll is remembered. Returning true keeps the polling going, because
        // the window must stay away for the whole run.
        options.whileRunning = [&] {
            windowSeen = windowSeen || ProgressWindowVisible();
            return true;
        };
        const ProgramRunResult run = Run(options);
        EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(msg::WARNING, c.message)}) << c.name;
        EXPECT_FALSE(windowSeen) << c.name;
        // The two requests are the device list and the lookup.
        EXPECT_EQ(server.RequestLines().size(), 2u) << c.name << ": nothing is downloaded";
    }
}

TEST_F(Program, FullRunStartsTheVerifiedInstallerAndExits)
{
    const ServedRelease release(m_files);
    // The supported device comes second, after a "#", so the match has to go past the first entry.
    // The list holds decimal ids: 0x1234 is 4660 and 0x5678 is 22136, as in RERURUV_ID.
    LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, "VID=9&PID=9#" + std::string(RERURUV_ID))},
                                  {"/files/", HttpAnswer(200, release.installer)},
                                  {"/?", HttpAnswer(200, LookupAnswer(release.url, release.signature))}}),
                          UPDATE_SERVER_PORT);
    const ProgramRunResult run = Run(WithDevice());
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    // The installer outlives the program, so its marker may come after Run has returned. The
    // content shows that it was started without arguments.
    EXPECT_EQ(WaitForStartMarker(InstallerPath()), "args=0\n");
    EXPECT_EQ(ReadFile(InstallerPath()), release.installer);
    // The whole conversation in order: one list, one lookup and one download, with nothing asked
    // twice.
    EXPECT_EQ(server.RequestLines(), (std::vector<std::string>{LIST_REQUEST, LookupRequest(false),
                                                               "GET /files/ReruruvDriver.exe HTTP/1.0"}));
}

// The window's total is the size the publisher signed, also when the server
// announces none: the figures never show a length the program does not have.
TEST_F(Program, TheWindowsTotalIsTheSignedSizeWhenTheServerAnnouncesNone)
{
    // The exit keeps the shell from reading the padding as commands. With 1200000 bytes of padding
    // the file passes 524288 and 1048576 but, the script being short, not 1572864, so two full
    // blocks are announced.
    const ServedRelease release(m_files, TestInstallerScript() + "exit 0\n" + std::string(1200000, 'R'));
    // The last argument of HttpAnswer leaves out Content-Length, so the total in the labels can
    // only come from the signed size.
    LoopbackServer server(ServeReleaseWith(release,
                                           [&](Exchange& x) { x.Send(HttpAnswer(200, release.installer, false)); }),
                          UPDATE_SERVER_PORT);
    const ProgramRunResult run = Run(WithDevice());
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    EXPECT_EQ(WaitForStartMarker(InstallerPath()), "args=0\n");
    std::vector<std::string> labels;
    std::istringstream lines(run.stderrText);
    // Picks out the lines that begin with the mark; rfind from position 0 matches only at the
    // start, and 10 is the length of "SIZELABEL " with its space.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SIZELABEL ", 0) == 0)
            labels.push_back(line.substr(10));
    // Each full block is announced; the last one, during which the answer
    // ends, is not.
    const std::int64_t size = static_cast<std::int64_t>(release.installer.size());
    // The expected labels go through the program's own formatter, so this checks which numbers
    // reach the window and not how they are worded.
    const std::vector<std::string> expected = {std::string(FormatSizeLabel(524288, size).utf8_str()),
                                               std::string(FormatSizeLabel(1048576, size).utf8_str())};
    EXPECT_EQ(labels, expected) << run.stderrText;
}

// The lookup answer states its exact length, so the program has all of it while the connection is
// still open and must close it of its own accord. If it held on during the download, the wait in
// the handler would run out after 10 s and lookupClosed would stay false.
TEST_F(Program, LookupConnectionIsClosedBeforeTheDownloadStarts)
{
    const ServedRelease release(m_files);
    std::atomic<bool> lookupClosed{false};
    LoopbackServer server(
        [&](Exchange& x) {
            if (x.Path() == "/onlineinstaller_list") {
                x.Send(HttpAnswer(200, RERURUV_ID));
            } else if (x.Path().rfind("/?", 0) == 0) {
                // This server serves one connection at a time: the download
                // can only start once the program has closed this one.
                x.Send("HTTP/1.0 200 OK\r\nContent-Length: " +
                       std::to_string(LookupAnswer(release.url, release.signature).size()) + "\r\n\r\n" +
                       LookupAnswer(release.url, release.signature));
                lookupClosed = x.WaitForClientClose(10s);
            } else {
                x.Send(HttpAnswer(200, release.installer));
            }
        },
        UPDATE_SERVER_PORT);
    const ProgramRunResult run = Run(WithDevice());
    EXPECT_TRUE(lookupClosed);
    EXPECT_EQ(WaitForStartMarker(InstallerPath()), "args=0\n");
    EXPECT_EQ(server.RequestLines().size(), 3u);
}

TEST_F(Program, WindowIsShownCentredWhileTheDownloadWaits)
{
    const ServedRelease release(m_files);
    LoopbackServer server(ServeReleaseWith(release,
                                           [](Exchange& x) {
                                               x.Stall(1500ms); // the download has not answered yet
                                               x.Send(HttpAnswer(404, ""));
                                           }),
                          UPDATE_SERVER_PORT);
    std::string geometry;
    ProgramRunOptions options = WithDevice();
    // Asks xdotool at each poll until the window is found. The polling then stops, so that a later
    // poll, after the window has gone, cannot replace the geometry with an empty string.
    options.whileRunning = [&] {
        TempDir out;
        const std::string file = out / "geometry";
        // The title is anchored at both ends, so a window that merely contains it is not taken for
        // this one.
        const int found = RunCommand({"sh", "-c",
                                      std::string("xdotool search --onlyvisible --name '^") + msg::TITLE +
                                          "$' getwindowgeometry --shell > " + file});
        geometry = found == 0 ? ReadFile(file) : std::string();
        return geometry.empty();
    };
    const ProgramRunResult run = Run(options);
    ASSERT_FALSE(geometry.empty()) << "the progress window never became visible";
    int x = -1, y = -1, width = 0, height = 0;
    // xdotool prints one KEY=value per line, with WINDOW= first, so each key wanted here follows a
    // line break. For "\nX=440" the number starts 1 + 2 characters after the match, and stoi stops
    // at the end of that line. The four keys differ in their first letter, which is enough to sort
    // the values.
    for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
        const size_t at = geometry.find(std::string("\n") + key);
        const int value = std::stoi(geometry.substr(at + 1 + std::strlen(key)));
        if (key[0] == 'X') x = value;
        if (key[0] == 'Y') y = value;
        if (key[0] == 'W') width = value;
        if (key[0] == 'H') height = value;
    }
    // Centred on the 1280x1024 test screen, give or take the frame decorations.
    EXPECT_NEAR(x + width / 2, 640, 20) << geometry;
    // A window 200 high that is exactly centred has y=412, and 412 + 200 / 2 gives 512.
    EXPECT_NEAR(y + height / 2, 512, 40) << geometry;
    // The download that failed to start is reported with the worker's text.
    EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(msg::WARNING,
        "There was a problem while trying to download latest Reruruv driver.\n"
        "Please check your internet connection and run the installer again.")});
}

// The signed metadata agrees with what the server sends, so this run passes the lookup and the
// length check. Only the check of the downloaded bytes can refuse it, which is why three requests
// are expected and the file must be gone afterwards.
TEST_F(Program, WrongSignatureIsRefusedAfterTheDownloadAndTheFileRemoved)
{
    const ServedRelease release(m_files);
    // Another build of the same length: only its bytes give it away.
    std::string otherBuild = TestInstallerScript();
    otherBuild.back() = ' ';
    // Made only for its signature; the server hands out the bytes of the first release.
    const ServedRelease otherRelease(m_files, otherBuild);
    LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                  {"/files/", HttpAnswer(200, release.installer)},
                                  {"/?", HttpAnswer(200, LookupAnswer(release.url, otherRelease.signature))}}),
                          UPDATE_SERVER_PORT);
    const ProgramRunResult run = Run(WithDevice());
    EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(msg::WARNING, msg::NOT_VERIFIED)});
    EXPECT_EQ(server.RequestLines().size(), 3u) << "the file was downloaded";
    EXPECT_FALSE(FileExists(InstallerPath()));
    EXPECT_FALSE(FileExists(InstallerPath() + ".started"));
}

// What the publisher signed about the release decides, before and during the
// download: which runs may take it, and how long it may be.
TEST_F(Program, SignedReleaseMetadataDecidesWhatIsDownloadedAndStarted)
{
    // sign gets the path of the installer file and returns its signature in base64. download gets
    // the installer's bytes and returns the complete HTTP answer, so a case can change the length,
    // the header or both. requests tells where a run stopped: 2 when the lookup was refused, 3
    // when the download was asked for.
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::function<std::string(const std::string& file)> sign;
        std::function<std::string(const std::string& installer)> download;
        const char* message; // nullptr: the installer is started
        size_t requests;
    };
    // Copies both pointers into the function it returns. They point to string literals, so they
    // are still good when the loop calls it.
    auto comment = [](const char* channel, const char* version) {
        return [=](const std::string& file) { return SignRelease(file, ReleaseComment(file, channel, version)); };
    };
    auto withLength = [](const std::string& bytes) { return HttpAnswer(200, bytes); };
    // Version and channel are known from the lookup, so those refusals cost two requests, and the
    // channel has to fit the kind of run in both directions. A wrong size shows only with the
    // download: for a signed size of n, one case announces n + 1, and another announces nothing
    // and sends 100000 bytes too many.
    const Case cases[] = {
        {"below the build's floor", {}, comment("release", "1.8"), withLength, msg::NOT_VERIFIED, 2},
        {"developer build offered to a release run", {}, comment("developer", "2.0"), withLength, msg::NOT_VERIFIED,
         2},
        {"developer build in a developer run", {"-developer"}, comment("developer", "2.0"), withLength, nullptr, 3},
        {"release build offered to a developer run", {"-developer"}, comment("release", "2.0"), withLength,
         msg::NOT_VERIFIED, 2},
        {"signed by the build's second key",
         {},
         [](const std::string& file) { return SignRelease(file, ReleaseComment(file), "next"); },
         withLength,
         nullptr,
         3},
        {"Content-Length other than the signed size", {}, comment("release", "2.0"),
         [](const std::string& bytes) { return HttpAnswer(200, bytes + "#"); }, msg::NOT_VERIFIED, 3},
        {"no Content-Length, longer than signed", {}, comment("release", "2.0"),
         [](const std::string& bytes) { return HttpAnswer(200, bytes + std::string(100000, '#'), false); },
         msg::NOT_VERIFIED, 3},
        {"no Content-Length, exactly as signed", {}, comment("release", "2.0"),
         [](const std::string& bytes) { return HttpAnswer(200, bytes, false); }, nullptr, 3},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so no signature file of an earlier case is lying beside
        // the installer when it is signed.
        TempDir files;
        const std::string file = files / "ReruruvDriver.exe";
        WriteFile(file, TestInstallerScript());
        const std::string url = UpdateServerUrl("/files/ReruruvDriver.exe");
        LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                      {"/files/", c.download(TestInstallerScript())},
                                      {"/?", HttpAnswer(200, LookupAnswer(url, c.sign(file)))}}),
                              UPDATE_SERVER_PORT);
        ProgramRunOptions options = WithDevice();
        options.args = c.args;
        const ProgramRunResult run = Run(options);
        const std::vector<std::string> boxes =
            c.message ? std::vector<std::string>{BoxText(msg::WARNING, c.message)} : std::vector<std::string>{};
        EXPECT_EQ(Captions(run), boxes) << c.name;
        EXPECT_EQ(server.RequestLines().size(), c.requests) << c.name;
        if (c.message) {
            EXPECT_FALSE(FileExists(InstallerPath())) << c.name << ": nothing unchecked is left";
        } else {
            EXPECT_EQ(WaitForStartMarker(InstallerPath()), "args=0\n") << c.name;
            // Otherwise the next started case could find this marker and pass without its own
            // installer having run.
            RemoveInstallerLeftovers();
        }
    }
}

// An installer long enough to be still arriving when the window closes.
std::string LongInstaller()
{
    // The signed size covers the padding, so a server may announce this length and the run accepts
    // it. The tests below send only a small part of it, and the download can never be complete
    // when the window closes.
    return TestInstallerScript() + "exit 0\n" + std::string(100000000, 'L');
}

TEST_F(Program, ClosingTheWindowDuringTheDownloadEndsCleanly)
{
    const ServedRelease release(m_files, LongInstaller());
    LoopbackServer server(ServeReleaseWith(release,
                                           [&](Exchange& x) {
                                               // Announces the signed length, since another one
                                               // would end the run with a box before the window
                                               // could be closed. The body is filler: 400 pieces of
                                               // 20000 bytes with 50 ms between them are 8 MB in
                                               // about 20 s, out of the 100 MB announced. A failed
                                               // Send ends the loop once the program has hung up.
                                               if (!x.Send("HTTP/1.0 200 OK\r\nContent-Length: " +
                                                           std::to_string(release.installer.size()) + "\r\n\r\n"))
                                                   return;
                                               // Trickle, so the worker keeps posting while the window closes.
                                               for (int i = 0; i < 400 && x.Send(std::string(20000, 'x')); ++i)
                                                   x.Stall(50ms);
                                           }),
                          UPDATE_SERVER_PORT);
    // Tells a run that was really closed from one that ended for another reason, which could pass
    // the checks below as well.
    bool closed = false;
    ProgramRunOptions options = WithDevice();
    options.whileRunning = CloseProgressWindowOnceShown(closed);
    const ProgramRunResult run = Run(options);
    EXPECT_TRUE(closed);
    // Closing the window is the user's choice and not a failure, so no box may follow it, and the
    // installer must not be started.
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    EXPECT_FALSE(FileExists(InstallerPath() + ".started"));
}

// The worker is stopped, not abandoned: the process waits for it, and it must
// not sit out the download to end. The download crawls on for a minute, never
// so slowly that the silence limit would end it, so only the stop ends the run
// within 10 s of the close (a healthy one takes well under one).
TEST_F(Program, ClosingTheWindowDuringACrawlingDownloadEndsWithinTenSeconds)
{
    const ServedRelease release(m_files, LongInstaller());
    LoopbackServer server(ServeReleaseWith(release,
                                           [&](Exchange& x) {
                                               if (!x.Send("HTTP/1.0 200 OK\r\nContent-Length: " +
                                                           std::to_string(release.installer.size()) + "\r\n\r\n") ||
                                                   !x.Send(std::string(100000, 'x')))
                                                   return;
                                               // 120 pieces of 2048 bytes, 500 ms apart, add 245760
                                               // bytes in 60 s, so the announced length stays far
                                               // out of reach.
                                               for (int i = 0; i < 120 && x.Send(std::string(2048, 'x')); ++i)
                                                   x.Stall(500ms);
                                           }),
                          UPDATE_SERVER_PORT);
    bool closed = false;
    std::chrono::steady_clock::time_point closedAt;
    ProgramRunOptions options = WithDevice();
    // Wraps the closing function to note the time. close() has to run first, because it is what
    // sets closed, and its result is passed on unchanged so that the polling goes on or stops as
    // it would without the wrapper.
    options.whileRunning = [close = CloseProgressWindowOnceShown(closed), &closed, &closedAt] {
        const bool goOn = close();
        if (closed)
            closedAt = std::chrono::steady_clock::now();
        return goOn;
    };
    const ProgramRunResult run = Run(options);
    // An ASSERT, because closedAt is set only after a close; without one the time difference below
    // would mean nothing.
    ASSERT_TRUE(closed);
    // Run returns only when the program has ended, so this span covers the stop of the worker and
    // the exit of the process.
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 10s);
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    EXPECT_FALSE(FileExists(InstallerPath())) << "the partial download was left behind";
}

// The user's language comes from the locale variables: the window and the
// boxes in the catalog's words, or in English where no catalog fits.
TEST_F(Program, FullRunInTheUsersLanguage)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> environment;
        const char* catalog;
    };
    // de_AT has to fall back to the general German catalog. LANGUAGE is a list in order of
    // preference and goes before LANG, but under the C locale it is ignored, as is usual with
    // gettext.
    const Case cases[] = {
        {"German, by LANG of a region", {"LANG=de_AT.UTF-8"}, "de"},
        {"Japanese, by LANGUAGE over an English locale", {"LANGUAGE=ja:en", "LANG=en_US.UTF-8"}, "ja"},
        {"Welsh, which has no catalog", {"LANG=cy_GB.UTF-8"}, ""},
        {"C, where LANGUAGE is not read", {"LC_ALL=C", "LANGUAGE=de"}, ""},
    };
    const ServedRelease release(m_files);
    for (const Case& c : cases) {
        // The window stays up a moment before the download answers.
        LoopbackServer server(ServeReleaseWith(release,
                                               [&release](Exchange& x) {
                                                   x.Stall(700ms);
                                                   x.Send(HttpAnswer(200, release.installer));
                                               }),
                              UPDATE_SERVER_PORT);
        const std::string title = Translation(c.catalog, msg::TITLE);
        bool windowSeen = false;
        ProgramRunOptions options = WithDevice();
        options.environment = c.environment;
        // Polling stops at the first sighting. The search is for the translated title, so a window
        // in the wrong language counts as not seen.
        options.whileRunning = [&] {
            windowSeen = windowSeen || !VisibleWindowTitled(title).empty();
            return !windowSeen;
        };
        const ProgramRunResult run = Run(options);
        EXPECT_TRUE(windowSeen) << c.name << ": no window titled \"" << title << "\"";
        // The test build prints the window's title and heading on stderr. The line break at the
        // end of the expected text makes the heading match to its last character.
        EXPECT_NE(run.stderrText.find("WINDOW " + title + "|" + Translation(c.catalog, msg::HEADING) + "\n"),
                  std::string::npos)
            << c.name << "\n" << run.stderrText;
        EXPECT_TRUE(run.boxes.empty()) << c.name << "\n" << run.stderrText;
        EXPECT_EQ(WaitForStartMarker(InstallerPath()), "args=0\n") << c.name;
        RemoveInstallerLeftovers();
    }
}

TEST_F(Program, FailureBoxesInTheUsersLanguage)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> environment;
        const char* catalog;
        bool device;           // a Reruruv on the bus
        bool server;           // the update server runs
        const char* caption;
        const char* message;
    };
    // Each case brings about its failure by what it leaves out: the device, the server, the
    // signature, or the toolkit's thread through the preloaded library. Where nothing else is
    // missing, the 404 for the installer is the failure. The prompt case also shows that
    // LC_MESSAGES goes before LANG, with German expected under a French LANG.
    const Case cases[] = {
        {"German: the download cannot start", {"LANG=de_DE.UTF-8"}, "de", true, true, msg::WARNING,
         msg::DOWNLOAD_FAILED},
        {"German: the device prompt", {"LC_MESSAGES=de_CH.UTF-8", "LANG=fr_FR.UTF-8"}, "de", false, true,
         msg::CONFIRM, msg::CONNECT_DEVICE},
        {"Japanese: no update server", {"LANG=ja_JP.UTF-8"}, "ja", true, false, msg::WARNING, msg::SERVER_PROBLEMS},
        {"Japanese: the release cannot be verified", {"LANGUAGE=ja", "LANG=C.UTF-8"}, "ja", true, true, msg::WARNING,
         msg::NOT_VERIFIED},
        {"Welsh: English", {"LANG=cy_GB.UTF-8"}, "", true, false, msg::WARNING, msg::SERVER_PROBLEMS},
        // A box like the others, not the toolkit's error log.
        {"Chinese: no thread for the download", {"LANG=zh_CN.UTF-8", "LD_PRELOAD=" NO_TOOLKIT_THREAD_PRELOAD}, "zh_CN",
         true, true, msg::WARNING, msg::DOWNLOAD_NOT_STARTED},
        {"English: no thread for the download", {"LD_PRELOAD=" NO_TOOLKIT_THREAD_PRELOAD}, "", true, true, msg::WARNING,
         msg::DOWNLOAD_NOT_STARTED},
    };
    const ServedRelease release(m_files);
    for (const Case& c : cases) {
        // Compares pointers and not text, which works because the table holds the msg constant
        // itself.
        const std::string lookup = c.message == msg::NOT_VERIFIED ? LookupAnswer(release.url, "")
                                                                  : LookupAnswer(release.url, release.signature);
        // Filled only in the cases that have a server; in the others nothing listens on the port.
        // It goes with each pass, so the port is free for the next.
        std::optional<LoopbackServer> server;
        if (c.server)
            server.emplace(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                   {"/files/", HttpAnswer(404, "")},
                                   {"/?", HttpAnswer(200, lookup)}}),
                           UPDATE_SERVER_PORT);
        ProgramRunOptions options;
        if (c.device)
            options.usbDevices = {ReruruvDevice()};
        options.environment = c.environment;
        // Cancel ends the device prompt after one box, where OK would check again and bring up
        // another. One answer therefore serves all the cases.
        options.answer = [](const MessageBoxSeen&, int) { return Answer::CANCEL; };
        const ProgramRunResult run = Run(options);
        const std::string caption = Translation(c.catalog, c.caption);
        const std::string message = Translation(c.catalog, c.message);
        EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(caption.c_str(), message.c_str())}) << c.name;
    }
}

// The same characters are drawn differently in Chinese and in Japanese: the
// box is drawn in the fonts the system has for the catalog's language, also
// when LANGUAGE names it and the locale another one, as when the locale does.
TEST_F(Program, BoxesAreDrawnInTheFontsOfTheirLanguageWhicheverVariableNamesIt)
{
    struct Case
    {
        const char* catalog;
        std::vector<std::string> byLanguage;
        std::vector<std::string> byLocale;
    };
    // The second variable of each LANGUAGE case points to another language on purpose. With
    // LANGUAGE=ja under a Chinese locale, fonts chosen by the locale would draw Japanese text with
    // Chinese shapes, and the two pictures would differ.
    const Case cases[] = {
        {"zh_CN", {"LANGUAGE=zh_CN", "LANG=en_US.UTF-8"}, {"LANG=zh_CN.UTF-8"}},
        {"ja", {"LANGUAGE=ja", "LANG=zh_CN.UTF-8"}, {"LANG=ja_JP.UTF-8"}},
    };
    for (const Case& c : cases) {
        // Index 0 is the box by LANGUAGE and index 1 the box by the locale. The files are named
        // after the catalog, as in zh_CN0.png and zh_CN1.png.
        std::string shots[2];
        for (int i = 0; i < 2; ++i) {
            shots[i] = m_files / (std::string(c.catalog) + std::to_string(i) + ".png");
            ProgramRunOptions options = WithDevice();
            options.environment = i == 0 ? c.byLanguage : c.byLocale;
            // No update server: the box, shot once it is drawn (two shots
            // alike), then answered.
            options.answer = [&](const MessageBoxSeen& box, int) {
                const std::string previous = shots[i] + ".previous.png";
                // Up to 40 tries, each after 100 ms, so a box that never settles is still answered
                // after some seconds and cannot hang the run.
                for (int attempt = 0; attempt < 40; ++attempt) {
                    std::this_thread::sleep_for(100ms);
                    const std::string window = VisibleWindowTitled(box.caption);
                    if (window.empty())
                        continue;
                    // The last shot becomes the one to compare with. On the first try there is
                    // none, so the comparison fails and at least two shots are taken. A half-drawn
                    // box differs from the next shot and goes round again.
                    std::rename(shots[i].c_str(), previous.c_str());
                    if (RunCommand({"import", "-window", window, shots[i]}) == 0 &&
                        RunCommand({"compare", "-metric", "AE", previous, shots[i], "null:"}) == 0)
                        break;
                }
                return Answer::OK;
            };
            const ProgramRunResult run = Run(options);
            EXPECT_EQ(Captions(run), std::vector<std::string>{BoxText(Translation(c.catalog, msg::WARNING).c_str(),
                                                                      Translation(c.catalog, msg::SERVER_PROBLEMS).c_str())});
            // Without a shot there is nothing to compare, so the test stops here and does not
            // report a difference of fonts.
            ASSERT_TRUE(FileExists(shots[i])) << c.catalog << ": the box was not shot";
        }
        std::string difference;
        // compare prints the number of differing pixels on stderr; 2>&1 brings it into the
        // captured output for the message below. The exit status is 0 only when the pictures are
        // alike. The two paths reach the shell as $0 and $1, so they need no quoting inside the
        // command text.
        EXPECT_EQ(RunCommand({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", shots[0], shots[1]}, &difference), 0)
            << c.catalog << ": the box by LANGUAGE differs from the box by the locale in " << difference << " pixels";
    }
}

} // namespace
