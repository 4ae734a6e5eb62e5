#include "net/HttpUrl.h"
#include "net/NetInit.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

HttpOptions QuickTimeout()
{
    HttpOptions options;
    options.timeoutSeconds = 1;
    return options;
}

HttpOpenResult OpenResult(const std::string& url, HttpOptions options = QuickTimeout())
{
    NetInitialize();
    return HttpUrl(url).Open(options);
}

std::unique_ptr<HttpInputStream> Open(const std::string& url, HttpOptions options = QuickTimeout())
{
    return OpenResult(url, options).stream;
}

struct Drained
{
    std::string body;
    wxStreamError state = wxSTREAM_NO_ERROR;
};

Drained Drain(wxInputStream& in, size_t block)
{
    Drained result;
    std::vector<char> buffer(block);
    do {
        in.Read(buffer.data(), block);
        result.body.append(buffer.data(), in.LastRead());
    } while (in.GetLastError() == wxSTREAM_NO_ERROR);
    result.state = in.GetLastError();
    return result;
}

struct AnswerCase
{
    const char* name;
    LoopbackServer::Handler serve;
    bool stream;
    size_t size;
    std::string body;
    wxStreamError finalState;
    HttpEnd end = HttpEnd::UNFINISHED; // why there is no stream
    long status = 200;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<AnswerCase> AnswerCases()
{
    const size_t unknown = HttpInputStream::UNKNOWN_SIZE;
    auto send = [](std::string bytes) { return [bytes](Exchange& x) { x.Send(bytes); }; };
    return {
        {"ok", send(HttpAnswer(200, "hello")), true, 5, "hello", wxSTREAM_EOF},
        {"no_content", send("HTTP/1.0 204 No Content\r\n\r\n"), true, unknown, "", wxSTREAM_EOF, HttpEnd::UNFINISHED,
         204},
        {"redirect_body_is_the_answer", send("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved"),
         true, 5, "moved", wxSTREAM_EOF, HttpEnd::UNFINISHED, 302},
        {"not_found", send(HttpAnswer(404, "missing")), false, 0, "", wxSTREAM_NO_ERROR, HttpEnd::REFUSED_STATUS, 404},
        {"server_error", send(HttpAnswer(500, "oops")), false, 0, "", wxSTREAM_NO_ERROR, HttpEnd::REFUSED_STATUS, 500},
        {"garbage_status_line", send("garbage\r\n\r\nbody"), false, 0, "", wxSTREAM_NO_ERROR, HttpEnd::TRANSPORT, 0},
        {"closed_without_answer", [](Exchange&) {}, false, 0, "", wxSTREAM_NO_ERROR, HttpEnd::TRANSPORT, 0},
        {"no_content_length", send(HttpAnswer(200, "until close", false)), true, unknown, "until close", wxSTREAM_EOF},
        {"length_header_in_any_case", send("HTTP/1.0 200 OK\r\ncontent-LENGTH:  5 \r\n\r\nhello"), true, 5, "hello",
         wxSTREAM_EOF},
        // curl refuses a garbled length outright: no usable answer.
        {"length_not_a_number", send("HTTP/1.0 200 OK\r\nContent-Length: five\r\n\r\nhello"), false, 0, "",
         wxSTREAM_NO_ERROR, HttpEnd::TRANSPORT, 0},
        {"body_broken_off", send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly part"), true, 100, "only part",
         wxSTREAM_READ_ERROR},
        // The size is the final answer's: an interim answer's headers are not.
        {"interim_answer_headers_forgotten",
         send("HTTP/1.1 100 Continue\r\nContent-Length: 999\r\n\r\nHTTP/1.0 200 OK\r\n\r\nbody"), true, unknown,
         "body", wxSTREAM_EOF},
        {"headers_never_come", [](Exchange& x) { x.Stall(20s); }, false, 0, "", wxSTREAM_NO_ERROR, HttpEnd::TIMED_OUT, 0},
        {"body_stalls", [](Exchange& x) {
             x.Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nstart");
             x.Stall(20s);
         },
         true, 100, "start", wxSTREAM_READ_ERROR},
    };
}

class TransportAnswers : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(TransportAnswers, GiveTheStreamSizeAndBodyOfTheAnswer)
{
    const AnswerCase& c = GetParam();
    LoopbackServer server(c.serve);
    const auto started = std::chrono::steady_clock::now();

    HttpOpenResult opened = OpenResult(server.Url("/file"));
    std::unique_ptr<HttpInputStream>& in = opened.stream;
    ASSERT_EQ(in != nullptr, c.stream);
    // Without a stream, the result says why, the transport's error in words.
    EXPECT_EQ(opened.end, c.end) << opened.error;
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.error.empty(), c.stream) << opened.error;
    if (in) {
        EXPECT_EQ(in->GetSize(), c.size);
        EXPECT_EQ(in->ContentLength().value_or(HttpInputStream::UNKNOWN_SIZE), c.size);
        const Drained drained = Drain(*in, 4096);
        EXPECT_EQ(drained.body, c.body);
        EXPECT_EQ(drained.state, c.finalState);
    }
    // A silent server is given up on after the time-out, not after its stall.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

INSTANTIATE_TEST_SUITE_P(Loopback, TransportAnswers, testing::ValuesIn(AnswerCases()),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(Transport, RefusedConnectionGivesNoStream)
{
    int port = 0;
    {
        LoopbackServer closed([](Exchange&) {});
        port = closed.Port();
    }
    const HttpOpenResult opened = OpenResult("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(opened.stream, nullptr);
    EXPECT_EQ(opened.end, HttpEnd::TRANSPORT);
    EXPECT_EQ(opened.error, "Couldn't connect to server");
}

TEST(Transport, UnresolvableHostGivesNoStream)
{
    const HttpOpenResult opened = OpenResult("http://no-such-host.invalid/x.exe");
    EXPECT_EQ(opened.stream, nullptr);
    EXPECT_EQ(opened.end, HttpEnd::TRANSPORT);
    EXPECT_EQ(opened.error, "Couldn't resolve host name");
}

// A cancel ends a request at once, whichever wait it is in: the head that
// does not come, or a body that stalls.
TEST(Transport, ACancelEndsTheWaitAtOnce)
{
    for (const bool inTheBody : {false, true}) {
        SCOPED_TRACE(inTheBody ? "body" : "head");
        LoopbackServer server([&](Exchange& x) {
            if (inTheBody)
                x.Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nstart");
            x.Stall(20s);
        });
        CancelToken cancel;
        HttpOptions options;
        options.timeoutSeconds = 30;
        options.cancel = &cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancel.Cancel();
        });
        const auto started = std::chrono::steady_clock::now();
        HttpOpenResult opened = OpenResult(server.Url("/R.exe"), options);
        if (opened.stream) {
            char buffer[100];
            opened.stream->Read(buffer, sizeof buffer);
            EXPECT_EQ(opened.stream->End(), HttpEnd::CANCELLED);
        } else {
            EXPECT_EQ(opened.end, HttpEnd::CANCELLED);
        }
        canceller.join();
        EXPECT_EQ(opened.stream != nullptr, inTheBody);
        // Long before the stall or the time-out would end it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(Transport, EndOfDataComesWithTheShortRead)
{
    struct Case
    {
        size_t length;
        std::vector<size_t> reads;
    };
    const size_t block = 1000;
    for (const Case& c : {Case{2500, {1000, 1000, 500}}, Case{2000, {1000, 1000, 0}}, Case{0, {0}}}) {
        LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, std::string(c.length, 'x'))); });
        std::unique_ptr<HttpInputStream> in = Open(server.Url("/"));
        ASSERT_NE(in, nullptr);
        std::vector<char> buffer(block);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            in->Read(buffer.data(), block);
            EXPECT_EQ(in->LastRead(), c.reads[i]) << "length " << c.length << " read " << i;
            EXPECT_EQ(in->Eof(), i + 1 == c.reads.size()) << "length " << c.length << " read " << i;
        }
    }
}

TEST(Transport, SendsAPlainHttp10GetWithHostAndPort)
{
    LoopbackServer server([](Exchange& x) { x.Send(HttpAnswer(200, "")); });
    ASSERT_NE(Open(server.Url("/?a=b&tz=UTC+-5")), nullptr);
    const std::vector<std::string> heads = server.RequestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "GET /?a=b&tz=UTC+-5 HTTP/1.0");
    EXPECT_NE(heads[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
}

TEST(Transport, LargeBodyArrivesWhole)
{
    std::string body(3 * 524288 + 17, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, body)); });
    std::unique_ptr<HttpInputStream> in = Open(server.Url("/big"));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(Drain(*in, 524288).body, body);
}

// A download's head is bounded whatever its body's limit: it must be whole
// within the time-out of the request and within MAX_HEAD_BYTES, interim
// answers included, and header bytes keep no transfer alive.
TEST(Transport, ADownloadsHeadHasADeadlineAndASizeBound)
{
    struct Case
    {
        const char* name;
        LoopbackServer::Handler serve;
        bool stream;
        HttpEnd end; // why there is no stream
    };
    const std::string line = "X-Drip: " + std::string(1090, 'd') + "\r\n";
    const Case cases[] = {
        // Four a second: over a KiB in every second of the time-out.
        {"header lines for ever",
         [&](Exchange& x) {
             if (x.Send("HTTP/1.0 200 OK\r\n"))
                 for (int i = 0; i < 120 && x.Send(line); ++i)
                     x.Stall(250ms);
         },
         false, HttpEnd::TIMED_OUT},
        // Faster than a KiB a second, slower than 64 KiB in the time-out.
        {"a 102 answer every 10 ms",
         [](Exchange& x) {
             for (int i = 0; i < 3000 && x.Send("HTTP/1.1 102 Processing\r\n\r\n"); ++i)
                 x.Stall(10ms);
         },
         false, HttpEnd::TIMED_OUT},
        {"one head over 64 KiB, at once",
         [&](Exchange& x) {
             std::string head = "HTTP/1.0 200 OK\r\n";
             while (head.size() <= HttpOptions::MAX_HEAD_BYTES)
                 head += line;
             x.Send(head + "\r\nbody");
             x.Stall(20s);
         },
         false, HttpEnd::HEAD_TOO_LARGE},
        {"a head just under 64 KiB after a 102",
         [&](Exchange& x) {
             std::string head = "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 4\r\n";
             while (head.size() + line.size() + 2 < HttpOptions::MAX_HEAD_BYTES)
                 head += line;
             x.Send(head + "\r\nbody");
         },
         true, HttpEnd::UNFINISHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.serve);
        HttpOptions options = QuickTimeout();
        options.limit = TransferLimit::STEADY_PROGRESS;
        const auto started = std::chrono::steady_clock::now();
        HttpOpenResult opened = OpenResult(server.Url("/R.exe"), options);
        std::unique_ptr<HttpInputStream>& in = opened.stream;
        // The time-out is a second; the servers above go on for 30.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        ASSERT_EQ(in != nullptr, c.stream);
        EXPECT_EQ(opened.end, c.end) << opened.error;
        if (in) {
            EXPECT_EQ(in->GetStatus(), 200);
            EXPECT_EQ(Drain(*in, 4096).body, "body");
        }
    }
}

TEST(UrlLayer, AcceptsOnlyHttpAndHttpsWithAHost)
{
    struct Case
    {
        const char* url;
        bool ok;
    };
    for (const Case& c : {Case{"http://downloads.example/ReruruvDriver.exe", true},
                          Case{"https://downloads.example:8443/x.exe", true},
                          Case{"HTTP://downloads.example/x.exe", true},
                          Case{"online.exe", false},
                          Case{"", false},
                          Case{"http://", false},
                          Case{"ftp://downloads.example/x.exe", false},
                          Case{"file:///etc/passwd", false},
                          Case{"gopher://downloads.example/x", false},
                          Case{"//downloads.example/x.exe", false}}) {
        EXPECT_EQ(HttpUrl(c.url).IsOk(), c.ok) << c.url;
    }
}

} // namespace
