#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One accepted connection, its request head already read.
class Exchange
{
public:
    Exchange(int socket, std::string head, const std::atomic<bool>& stopping);

    const std::string& Head() const { return m_head; }
    std::string RequestLine() const;
    std::string Path() const;

    // Sends raw bytes; false once the peer has gone.
    bool Send(const std::string& bytes);
    // Waits without sending, ending early when the server stops.
    void Stall(std::chrono::milliseconds duration);
    // True once the client has closed its side within the time given.
    bool WaitForClientClose(std::chrono::milliseconds limit);

private:
    int m_socket;
    std::string m_head;
    const std::atomic<bool>& m_stopping;
};

// An HTTP server on 127.0.0.1 whose answers the test writes byte by byte.
// Connections are served one after another on a thread of its own, or each
// on a thread of its own (the handler is then called on several at once);
// the destructor stops and joins them.
class LoopbackServer
{
public:
    using Handler = std::function<void(Exchange&)>;
    enum class Connections
    {
        ONE_AT_A_TIME,
        AT_ONCE,
    };

    // port 0 takes any free port.
    explicit LoopbackServer(Handler handler, int port = 0, Connections connections = Connections::ONE_AT_A_TIME);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    std::vector<std::string> RequestLines() const;
    std::vector<std::string> RequestHeads() const;

private:
    void Serve();
    void ServeConnection(int client);

    Handler m_handler;
    Connections m_connections;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::thread m_thread;
};

// A complete answer: status line, optional Content-Length, body.
std::string HttpAnswer(int status, const std::string& body, bool withLength = true);

// A handler that answers each path from a table and 404 for the rest.
struct Route
{
    std::string pathPrefix;
    std::string answer;
};
LoopbackServer::Handler Routes(std::vector<Route> routes);
