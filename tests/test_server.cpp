/*
 * Runs the client side of the update server against a loopback server that plays scripted raw HTTP
 * answers. A typical test builds a table of answers, starts a fresh LoopbackServer for a row,
 * turns it into an endpoint with At, and sends a device list or installer lookup request through
 * the real network code. The outcome is then compared as a ServerAnswer kind plus text, where a
 * refused answer carries empty text. Path building, URL extraction and page detection are tested
 * directly on strings, and time zones in forked children.
 */
#include "net/HttpUrl.h"
#include "net/NetInit.h"
#include "net/WebPage.h"
#include "release/LookupAnswer.h"
#include "server/LookupPath.h"
#include "server/UpdateServerClient.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <chrono>
#include <ctime>

namespace {

using namespace std::chrono_literals;

// Network setup happens here, so a test that goes through At need not call NetInitialize itself;
// one that opens an HttpUrl directly must. The two-second time-out keeps rows with a stalling
// server short.
ServerEndpoint At(const LoopbackServer& server)
{
    NetInitialize();
    ServerEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = server.Port();
    endpoint.http.timeoutSeconds = 2;
    return endpoint;
}

TEST(LookupPath, CarriesTheFixedParametersTheOffsetAndTheDeveloperFlag)
{
    // The plus sign is fixed text in front of the number, so an offset of -5 reads "UTC+-5" and
    // zero reads "UTC+0". The developer flag adds a parameter at the end and changes nothing
    // before it.
    EXPECT_EQ(BuildLookupPath(false, 1), "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+1&brand=QTX");
    EXPECT_EQ(BuildLookupPath(true, -5),
              "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+-5&brand=QTX&devel=1");
    EXPECT_EQ(BuildLookupPath(false, 0), "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+0&brand=QTX");
}

// The toolkit caches the zone once per process, so each zone gets a child.
int OffsetInZone(const char* zone)
{
    // The child's result comes back through this pipe. 99 stands for failure throughout, since no
    // zone is that many hours from UTC and the comparison in the calling test then fails with the
    // zone's name.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 99;
    // A failed fork returns -1 and takes the parent's path: with no writer left, the read meets
    // end of file and the result is 99.
    const pid_t child = fork();
    if (child == 0) {
        // Changing TZ in the child leaves the parent's zone alone, so the other tests in this
        // process keep the offset they started with.
        setenv("TZ", zone, 1);
        tzset();
        const int hours = CurrentUtcOffsetHours();
        (void)!write(pipeFds[1], &hours, sizeof hours);
        // Leaving through _exit skips exit handlers and the flushing of stdio buffers copied from
        // the parent, which could otherwise print the test output twice. It also keeps the child
        // from running on into the remaining tests.
        _exit(0);
    }
    // The parent must drop its own write end before reading. While it stayed open, a child that
    // died without writing would leave the read waiting forever instead of at end of file.
    close(pipeFds[1]);
    int hours = 99;
    if (read(pipeFds[0], &hours, sizeof hours) != sizeof hours)
        hours = 99;
    close(pipeFds[0]);
    // Reaps the child, so the table's many calls leave no zombies behind.
    waitpid(child, nullptr, 0);
    return hours;
}

TEST(LookupPath, OffsetIsWholeHoursTruncatedTowardZero)
{
    // POSIX strings count hours west of Greenwich, so the sign is the reverse of the usual one:
    // "EST5" is UTC-5 and "IST-5:30" is UTC+5:30. The half-hour zones west of Greenwich tell
    // truncation from rounding down: "NST3:30" is -3.5 and must give -3, not -4, and "YYY0:30"
    // must give 0, not -1.
    struct Case
    {
        const char* zone;
        int hours;
    };
    // POSIX zone strings without daylight saving keep the table true all year.
    for (const Case& c : {Case{"UTC0", 0}, Case{"EST5", -5}, Case{"IST-5:30", 5}, Case{"NPT-5:45", 5},
                          Case{"NST3:30", -3}, Case{"MART9:30", -9}, Case{"XXX-0:30", 0}, Case{"YYY0:30", 0},
                          Case{"CET-1", 1}}) {
        EXPECT_EQ(OffsetInZone(c.zone), c.hours) << c.zone;
    }
}

TEST(LookupPath, NamedZonesFollowTheSystemRules)
{
    // Without the database the C library may treat a zone name as UTC, and the expectations below
    // would fail for a reason that has nothing to do with the code under test.
    if (access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) != 0)
        GTEST_SKIP() << "no time zone database";
    EXPECT_EQ(OffsetInZone("Asia/Kolkata"), 5);
    EXPECT_EQ(OffsetInZone("Etc/UTC"), 0);
    // New York is -5 in winter and -4 in summer, St John's -3:30 / -2:30.
    const int newYork = OffsetInZone("America/New_York");
    // Both seasonal values are accepted, since the result depends on the day the test runs.
    // Truncation turns St John's -3:30 into -3 and -2:30 into -2.
    EXPECT_TRUE(newYork == -5 || newYork == -4) << newYork;
    const int stJohns = OffsetInZone("America/St_Johns");
    EXPECT_TRUE(stJohns == -3 || stJohns == -2) << stJohns;
}

TEST(InstallerUrl, FollowsTheUrlAndExeRule)
{
    // Where found is false the url column is not compared; it only fills the row.
    struct Case
    {
        const char* answer;
        bool found;
        const char* url;
    };
    // The rows pin down a purely positional rule. The URL starts five characters after the start
    // of "url=", whatever the fifth is, so " url=x.exe" yields ".exe". It ends with the first
    // ".exe" of the whole answer; if that is absent or lies before "url=", everything to the end
    // is taken, closing quote and newline included.
    const Case cases[] = {
        {"x url=\"http://d.example/R.exe\" sig=RUQ", true, "http://d.example/R.exe"},
        {"url=\"http://d.example/R.exe\"", false, ""},              // at position 0
        {"url=x url=\"http://d.example/R.exe\"", false, ""},        // first occurrence counts
        {"no link here", false, ""},
        {" URL=\"http://d.example/R.exe\"", false, ""},            // case-sensitive
        {" url=\"http://d.example/R.EXE\"\n", true, "http://d.example/R.EXE\"\n"},
        {" url=\"http://d.example/setup\"\n", true, "http://d.example/setup\"\n"},
        {"a.exe url=\"http://d.example/R.exe\"", true, "http://d.example/R.exe\""}, // .exe before url=
        {" url=", true, ""},
        {" url=\"", true, ""},
        {" url=\"h", true, "h"},
        {" url=\"http://d.example/R.exe\" url=\"http://other/x.exe\"", true, "http://d.example/R.exe"},
        {" url=x.exe", true, ".exe"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> url = ExtractInstallerUrl(c.answer);
        // A mismatch here ends the whole test, so later rows are not tried; the comparison of the
        // URL below lets the loop go on.
        ASSERT_EQ(url.has_value(), c.found) << c.answer;
        if (url) {
            EXPECT_EQ(*url, c.url) << c.answer;
        }
    }
}

// Takes the bytes on a full round trip: served as a 200 body, requested as a lookup and read with
// ReadAnswer. The handler refers to the caller's string, which outlives the server.
std::string ReadAll(const std::string& bytes)
{
    LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, bytes)); });
    std::unique_ptr<HttpInputStream> answer = RequestInstallerLookup(At(server), false);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // string. The check is therefore recorded here and the null case handled by hand before the
    // stream is dereferenced.
    EXPECT_NE(answer, nullptr);
    if (!answer)
        return std::string();
    const ServerAnswer read = ReadAnswer(*answer);
    EXPECT_EQ(read.kind, ServerAnswer::Kind::TEXT);
    return read.text;
}

TEST(AnswerText, KeepsItsBytesAcrossBlocksAndAfterABadByte)
{
    // A three-byte character straddling the copy's block boundaries, and a
    // byte that is no UTF-8: the text is the bytes as they came.
    std::string long_(4095, 'a');
    // The character occupies bytes 4095 to 4097, so a cut at 4096 leaves its first byte in one
    // block and two in the next. The literal is split before "end" because the "e" would otherwise
    // be read as another digit of the hex escape.
    long_ += "\xE2\x82\xAC" "end";
    EXPECT_EQ(ReadAll(long_), long_);

    const std::string damaged = ReadAll("url=\xFF\"http://d.example/R.exe\"");
    EXPECT_EQ(damaged, "url=\xFF\"http://d.example/R.exe\"");
}

// Whatever the server sends, an answer costs at most 64 KiB and the time-out.
TEST(AnswerText, IsRefusedWhenTooLongOrTooSlow)
{
    // Each row brings a whole handler rather than a string, because the slow and endless answers
    // have to be produced while the client is reading.
    struct Case
    {
        const char* name;
        LoopbackServer::Handler serve;
        bool accepted;
    };
    // The limit is inclusive: a body of exactly this size is accepted, and one more byte loses the
    // whole answer rather than only its tail.
    const std::string full(MAX_ANSWER_BYTES, 'a');
    const Case cases[] = {
        {"exactly 64 KiB", [&](Exchange& x) { x.Send(HttpAnswer(200, full)); }, true},
        {"one byte more", [&](Exchange& x) { x.Send(HttpAnswer(200, full + "a")); }, false},
        {"endless", [](Exchange& x) {
             // The loop stops at the first Send that reports failure, which is how the handler
             // learns that the client has given up. The count is only a ceiling, so that the
             // handler ends even if that never happens.
             if (x.Send("HTTP/1.0 200 OK\r\n\r\n"))
                 for (int i = 0; i < 100000 && x.Send(std::string(65536, 'e')); ++i) {
                 }
         }, false},
        {"a byte every half second for a minute", [](Exchange& x) {
             // 120 bytes at half-second intervals make a minute. The gap stays well under the
             // two-second time-out, so a limit on silence alone would never fire; only one on the
             // whole answer stops this.
             if (x.Send("HTTP/1.0 200 OK\r\n\r\n"))
                 for (int i = 0; i < 120 && x.Send("b"); ++i)
                     x.Stall(500ms);
         }, false},
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.serve);
        ServerEndpoint endpoint = At(server);
        endpoint.http.timeoutSeconds = 2;
        // Started before the request, so connecting and waiting for headers count towards the
        // bound as well. The steady clock is not moved by changes to the system time.
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<HttpInputStream> answer = RequestInstallerLookup(endpoint, false);
        // Even the rows to be refused must deliver a stream: the status is fine, and length and
        // slowness only come to light in ReadAnswer while the body is read.
        ASSERT_NE(answer, nullptr) << c.name;
        const ServerAnswer read = ReadAnswer(*answer);
        EXPECT_EQ(read.kind, c.accepted ? ServerAnswer::Kind::TEXT : ServerAnswer::Kind::NONE) << c.name;
        EXPECT_EQ(read.text.length(), c.accepted ? full.size() : 0u) << c.name;
        // 2 s for the whole answer; a trickle must not keep it going.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.name;
    }
}

// An answer that ends before its end is no answer: the start of a list can
// lack the very id that is attached, the start of a lookup answer its
// signature. One without a length ends when the server closes. Each is
// longer than what the page test reads first, as a list of many ids is.
TEST(AnswerText, IsNoAnswerWhenItBreaksOffBeforeItsEnd)
{
    struct Case
    {
        const char* name;
        std::string sent;
        std::optional<std::string> text; // none: no answer
    };
    // Entries are added until the text is longer than the page test's first read. Using the
    // current length as the PID makes the entries differ: the first is "VID=1&PID=0#", 12
    // characters long, so the next has PID=12.
    std::string ids;
    while (ids.size() <= PAGE_SNIFF_BYTES)
        ids += "VID=1&PID=" + std::to_string(ids.size()) + "#";
    const std::string list = ids + "VID=4660&PID=22136";
    // Dropping three characters turns the last "PID=22136" into "PID=22", which still looks like a
    // complete entry. Only the HTTP framing can tell that something is missing.
    const std::string cut = list.substr(0, list.size() - 3);
    // Chunk sizes are written in hexadecimal on the wire.
    const auto hex = [](size_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    // Chunked framing belongs to HTTP/1.1, hence the different version from the plain rows. The
    // body is complete only after a chunk of size zero, so the row that sends the full list
    // without that chunk must be refused too.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const Case cases[] = {
        {"shorter than its length",
         "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + cut, std::nullopt},
        {"chunked, cut inside a chunk", chunked + hex(list.size()) + "\r\n" + cut, std::nullopt},
        {"chunked, no last chunk", chunked + hex(list.size()) + "\r\n" + list + "\r\n", std::nullopt},
        {"as long as its length", HttpAnswer(200, list), list},
        {"no length, ended by the close", "HTTP/1.0 200 OK\r\n\r\n" + list, list},
    };
    for (const Case& c : cases) {
        // The device list and the lookup are fetched through different calls, and both have to
        // apply the same rule about incomplete answers.
        for (const bool lookup : {false, true}) {
            LoopbackServer server([&](Exchange& x) { x.Send(c.sent); });
            ServerAnswer answer;
            if (lookup) {
                std::unique_ptr<HttpInputStream> stream = RequestInstallerLookup(At(server), false);
                ASSERT_NE(stream, nullptr) << c.name;
                answer = ReadAnswer(*stream);
            }
            else
                answer = FetchDeviceList(At(server));
            const char* const what = lookup ? " (lookup)" : " (device list)";
            EXPECT_EQ(answer.kind, c.text ? ServerAnswer::Kind::TEXT : ServerAnswer::Kind::NONE) << c.name << what;
            EXPECT_EQ(answer.text, wxString(c.text.value_or(""))) << c.name << what;
        }
    }
}

TEST(DeviceList, IsTheBodyOrEmptyWithoutAUsableAnswer)
{
    struct Case
    {
        const char* name;
        std::string answer;
        const char* list;
    };
    // A 404 or 500 loses its body, while a 302 is taken at its word: its body is the list and its
    // Location is not followed. An empty 200 counts as no answer, just like an error.
    const Case cases[] = {
        {"ok", HttpAnswer(200, "VID=123&PID=45#VID=6&PID=7"), "VID=123&PID=45#VID=6&PID=7"},
        {"not_found", HttpAnswer(404, "VID=1&PID=2"), ""},
        {"server_error", HttpAnswer(500, "VID=1&PID=2"), ""},
        {"redirect_body", "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\nVID=9&PID=9", "VID=9&PID=9"},
        {"empty", HttpAnswer(200, ""), ""},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](Exchange& x) { x.Send(c.answer); });
        const ServerAnswer list = FetchDeviceList(At(server));
        // Looks at the first character of the expected list, so a row with an empty string expects
        // NONE.
        EXPECT_EQ(list.kind, *c.list ? ServerAnswer::Kind::TEXT : ServerAnswer::Kind::NONE) << c.name;
        EXPECT_EQ(list.text, c.list) << c.name;
        // Comparing the complete list of requests also shows that the 302 row caused no second
        // request for "/x".
        EXPECT_EQ(server.RequestLines(), std::vector<std::string>{"GET /onlineinstaller_list HTTP/1.0"}) << c.name;
    }
    // The inner scope destroys the server before its port is used, which leaves a number where
    // nothing should be listening. The endpoint is then filled in by hand, as there is no server
    // left to pass to At.
    int port = 0;
    {
        LoopbackServer gone([](Exchange&) {});
        port = gone.Port();
    }
    ServerEndpoint refused;
    refused.host = "127.0.0.1";
    refused.port = port;
    EXPECT_EQ(FetchDeviceList(refused).kind, ServerAnswer::Kind::NONE);
}

TEST(InstallerLookup, SendsTheLookupPathAndHandsBackTheAnswer)
{
    LoopbackServer server([](Exchange& x) { x.Send(HttpAnswer(200, "x url=\"http://d.example/R.exe\"")); });
    std::unique_ptr<HttpInputStream> answer = RequestInstallerLookup(At(server), true);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ReadAnswer(*answer).text, "x url=\"http://d.example/R.exe\"");
    const std::vector<std::string> lines = server.RequestLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = BuildLookupPath(true, CurrentUtcOffsetHours());
    EXPECT_EQ(lines[0], "GET " + expected + " HTTP/1.0");

    LoopbackServer missing([](Exchange& x) { x.Send(HttpAnswer(404, "")); });
    // An error status yields no stream at all rather than an empty one, so callers have to check
    // for null before handing the result to ReadAnswer.
    EXPECT_EQ(RequestInstallerLookup(At(missing), false), nullptr);
}

TEST(WebPage, IsABodyThatOpensWithAnHtmlTagOrComment)
{
    struct Case
    {
        std::string body;
        bool page;
    };
    // Six less than the window leaves exactly room for "<html>". With one more space in front, the
    // ">" falls just outside the window and the same tag no longer counts.
    const std::string pad(PAGE_SNIFF_BYTES - 6, ' ');
    // A byte order mark and then white space may come first, and letter case is ignored. The tag
    // name must match as a whole, up to white space or ">": "<b" is cut off too early, and
    // "<bogus>" and "<metadata>" merely begin like known tags. An XML declaration counts only if
    // it is closed by "?>" and an HTML doctype or tag follows.
    const Case cases[] = {
        {"<!DOCTYPE html>\n<html>", true},
        {"<!doctype HTML>", true},
        {"\xEF\xBB\xBF<html lang=\"en\">", true},
        {" \t\r\n\f<HEAD>", true},
        {"\r\n<body onload=\"go()\">", true},
        {"<html\nlang=en>", true},
        {"<!-- portal -->", true},
        {"<!--x", true},
        {"<script>location='/login'</script>", true},
        {"<a href=\"/login\">", true},
        {"<p>Sign in", true},
        {"<br>", true},
        {"<TITLE>Guest</TITLE>", true},
        {"<meta http-equiv=\"refresh\" content=\"0; url=/login\">", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">", true},
        {pad + "<html>", true}, // its ">" is the last byte looked at
        {pad + " <html>", false},
        {"", false},
        {"VID=4660&PID=22136#VID=4660&PID=22137", false},
        {"VID=0x1234&PID=0x5678#VID=4660&PID=22136\n", false},
        {"version=1.2.0 url=\"http://d.example/R.exe\" minisig=RWQ", false},
        {"VID=1&PID=2 <html>", false}, // a tag further on is not how a page opens
        {"<b", false},                 // ends before a tag could
        {"<bogus>", false},
        {"<htmlx>", false},
        {"<?xml version=\"1.0\"?><rss>", false},
        {"<?xml version=\"1.0\"> <html>", false}, // no declaration: not how a page opens
        {"<metadata>", false},
        {"MZ\x90", false},
        {"#!/bin/sh\n", false},
        {"\xEF\xBB\xBFVID=1&PID=2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpensAsPage(c.body.data(), c.body.size()), c.page) << '"' << c.body << '"';
}

// What a network that wants a sign-in sends where the device list or the
// lookup answer should be: named, whatever its status, type or size; a 511
// whatever its body. Anything else keeps its reading, 3xx bodies and answers
// labelled text/html included.
TEST(WebPage, IsASignInPageWhereTheListOrTheLookupAnswerShouldBe)
{
    struct Case
    {
        const char* name;
        std::string answer;
        ServerAnswer::Kind kind;
        const char* text;
    };
    const std::string page = "<!DOCTYPE html><html><head><title>Guest Wi-Fi</title></head><body>Sign in</body></html>";
    // The status matters at both ends: a 511 is a sign-in page even with no body, whereas a 500
    // stays NONE even when the login page is its body. For 200 and 302 the opening of the body
    // decides, not the Content-Type. The page of twice the size limit shows that recognition comes
    // before the refusal for length.
    const Case cases[] = {
        {"200, text/html, a body that is no page", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nVID=4660&PID=22136",
         ServerAnswer::Kind::TEXT, "VID=4660&PID=22136"},
        {"200, text/html; charset=UTF-8, a lookup answer",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\nversion=1 url=\"http://d.example/R.exe\"",
         ServerAnswer::Kind::TEXT, "version=1 url=\"http://d.example/R.exe\""},
        {"511, the login page", "HTTP/1.0 511 Network Authentication Required\r\nContent-Type: text/html\r\n\r\n" + page,
         ServerAnswer::Kind::SIGN_IN_PAGE, ""},
        {"511, a body that is no page", HttpAnswer(511, "Please sign in."), ServerAnswer::Kind::SIGN_IN_PAGE, ""},
        {"511, no body", HttpAnswer(511, ""), ServerAnswer::Kind::SIGN_IN_PAGE, ""},
        {"500, the login page", "HTTP/1.0 500 Oops\r\n\r\n" + page, ServerAnswer::Kind::NONE, ""},
        {"302 to another host, the page as body, no type",
         "HTTP/1.0 302 Found\r\nLocation: http://login.portal.example/\r\n\r\n" + page,
         ServerAnswer::Kind::SIGN_IN_PAGE, ""},
        {"200, a page longer than any answer",
         "HTTP/1.0 200 OK\r\n\r\n\xEF\xBB\xBF\r\n<html>" + std::string(MAX_ANSWER_BYTES * 2, 'x'),
         ServerAnswer::Kind::SIGN_IN_PAGE, ""},
        {"200, xhtml", "HTTP/1.0 200 OK\r\nContent-Type: application/xhtml+xml\r\n\r\n" + page,
         ServerAnswer::Kind::SIGN_IN_PAGE, ""},
        {"200, text/plain", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nVID=4660&PID=22136",
         ServerAnswer::Kind::TEXT, "VID=4660&PID=22136"},
        {"302, the list as body", "HTTP/1.0 302 Found\r\nLocation: http://other.example/\r\n\r\nVID=1&PID=2\n#VID=0x3",
         ServerAnswer::Kind::TEXT, "VID=1&PID=2\n#VID=0x3"},
        {"302, a lookup answer as body",
         "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\nversion=1 url=\"http://d.example/R.exe\"",
         ServerAnswer::Kind::TEXT, "version=1 url=\"http://d.example/R.exe\""},
        {"200, a tag after the text", HttpAnswer(200, "x url=\"http://d.example/R.exe\" <html>"),
         ServerAnswer::Kind::TEXT, "x url=\"http://d.example/R.exe\" <html>"},
    };
    for (const Case& c : cases) {
        for (const bool lookup : {false, true}) {
            LoopbackServer server([&](Exchange& x) { x.Send(c.answer); });
            ServerAnswer answer;
            if (lookup) {
                // As the run reads it.
                long status = 0;
                std::unique_ptr<HttpInputStream> stream = RequestInstallerLookup(At(server), false, &status);
                // Without a stream there is no body to look at, so the status filled in by the
                // request is all that is left to tell a demand to sign in from an ordinary
                // failure.
                answer = stream ? ReadAnswer(*stream) : AnswerWithoutBody(status);
            }
            else
                answer = FetchDeviceList(At(server));
            const char* const what = lookup ? " (lookup)" : " (device list)";
            EXPECT_EQ(answer.kind, c.kind) << c.name << what;
            EXPECT_EQ(answer.text, c.text) << c.name << what;
            // One request per row means no retry, and that the redirect to "/x" was not followed
            // back to this server.
            EXPECT_EQ(server.RequestLines().size(), 1u) << c.name << what;
        }
    }
}

// The installer's answer is looked at before anything of it is written;
// the reads that follow still get every byte of the body, once, in order.
TEST(WebPage, LookingAtAnAnswerLeavesItsBodyWhole)
{
    struct Case
    {
        const char* name;
        std::string head;
        size_t bodySize;
        bool page;
    };
    // The sizes surround the number of bytes looked at, because a body that ends inside the
    // window, exactly at its edge or just past it puts the end of the stream in a different place
    // relative to the look ahead.
    const Case cases[] = {
        {"empty", "HTTP/1.0 200 OK\r\n", 0, false},
        {"one byte", "HTTP/1.0 200 OK\r\n", 1, false},
        {"shorter than what is looked at", "HTTP/1.0 200 OK\r\n", 300, false},
        {"as long", "HTTP/1.0 200 OK\r\n", PAGE_SNIFF_BYTES, false},
        {"one byte longer", "HTTP/1.0 200 OK\r\n", PAGE_SNIFF_BYTES + 1, false},
        {"a megabyte, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", 1 << 20, false},
        {"the installer labelled text/html", "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n", 2000, false},
        {"a page by its body", "HTTP/1.0 200 OK\r\n", 2000, true},
    };
    for (const Case& c : cases) {
        std::string body = c.page ? "<html>" : "MZ";
        // The second term shifts the alphabet by one letter every 251 bytes, so neighbouring
        // stretches of the body differ and a misplaced block shows. At i = 251 the letter is "q",
        // where the first term alone would give "p".
        for (size_t i = 0; body.size() < c.bodySize; ++i)
            body += static_cast<char>('a' + (i * 7 + i / 251) % 26);
        // Needed for the sizes 0 and 1, where the opening "MZ" is already too long and the loop
        // above adds nothing.
        body.resize(c.bodySize);
        const bool chunked = c.head.find("chunked") != std::string::npos;
        LoopbackServer server([&](Exchange& x) {
            if (!chunked) {
                x.Send(c.head + "\r\n" + body);
                return;
            }
            std::string framed = c.head + "\r\n";
            // A megabyte splits into ten chunks of 100000 bytes and one of 48576, so chunk ends do
            // not fall on the ends of the blocks read below. The size line of a full chunk is
            // "186a0".
            for (size_t at = 0; at < body.size(); at += 100000) {
                const std::string part = body.substr(at, 100000);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                framed += size + part + "\r\n";
            }
            x.Send(framed + "0\r\n\r\n");
        });
        HttpOptions options;
        options.timeoutSeconds = 2;
        options.limit = TransferLimit::STEADY_PROGRESS;
        NetInitialize();
        std::unique_ptr<HttpInputStream> in = HttpUrl(server.Url("/files/R.exe")).Open(options).stream;
        ASSERT_NE(in, nullptr) << c.name;
        EXPECT_EQ(IsWebPage(*in), c.page) << c.name;
        // Read as the worker reads: blocks until one comes back short.
        std::string read;
        std::vector<char> block(524288);
        // The loop runs only while the stream reports no error. For a 300-byte body the look ahead
        // has already met the end, so IsWebPage must not leave that state showing, or the loop
        // would be skipped and the body come out empty.
        while (in->GetLastError() == wxSTREAM_NO_ERROR) {
            in->Read(block.data(), block.size());
            // Only the count of the last read is appended; the rest of the block still holds bytes
            // from earlier reads.
            read.append(block.data(), in->LastRead());
            if (in->Eof())
                break;
        }
        EXPECT_EQ(in->GetLastError(), wxSTREAM_EOF) << c.name;
        EXPECT_EQ(read.size(), body.size()) << c.name;
        // Compared as a plain truth value, so that a mismatch does not print two bodies of up to a
        // megabyte.
        EXPECT_TRUE(read == body) << c.name;
    }
}

} // namespace
