#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

Exchange::Exchange(int socket, std::string head, const std::atomic<bool>& stopping)
    : m_socket(socket), m_head(std::move(head)), m_stopping(stopping)
{
}

std::string Exchange::RequestLine() const
{
    return m_head.substr(0, m_head.find("\r\n"));
}

std::string Exchange::Path() const
{
    const std::string line = RequestLine();
    const size_t start = line.find(' ');
    const size_t end = line.find(' ', start + 1);
    // For "GET /a HTTP/1.0" start is 3 and end is 6, which gives "/a". Without a second space the
    // rest of the line is taken.
    return start == std::string::npos ? std::string() : line.substr(start + 1, end - start - 1);
}

bool Exchange::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error instead of a SIGPIPE that would kill the test.
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void Exchange::Stall(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!m_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool Exchange::WaitForClientClose(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    char ignored[4096];
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
        pollfd readable{m_socket, POLLIN, 0};
        // recv gives 0 when the client has closed and -1 on a reset; both count as closed. Bytes
        // that still arrive are dropped.
        if (::poll(&readable, 1, 20) > 0 && ::recv(m_socket, ignored, sizeof ignored, 0) <= 0)
            return true;
    }
    return false;
}

LoopbackServer::LoopbackServer(Handler handler, int port, Connections connections)
    : m_handler(std::move(handler)), m_connections(connections)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below finds out which one.
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because Serve uses the listener at once.
    m_thread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer()
{
    m_stopping = true;
    // The listener may be closed only after the join, as Serve still polls it. The join also waits
    // for handlers that are still running.
    m_thread.join();
    ::close(m_listener);
}

std::string LoopbackServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> LoopbackServer::RequestHeads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heads;
}

std::vector<std::string> LoopbackServer::RequestLines() const
{
    std::vector<std::string> lines;
    for (const std::string& head : RequestHeads())
        lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
}

void LoopbackServer::Serve()
{
    std::vector<std::thread> connections;
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms limit bounds how long a stop request goes unnoticed while no client connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        // With AT_ONCE the handler can run on several threads at the same time and must allow for
        // that; otherwise the next client waits until this one is done.
        if (m_connections == Connections::AT_ONCE)
            connections.emplace_back([this, client] { ServeConnection(client); });
        else
            ServeConnection(client);
    }
    // These threads use this object, so they have to end before Serve does.
    for (std::thread& connection : connections)
        connection.join();
}

void LoopbackServer::ServeConnection(int client)
{
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !m_stopping) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        head.append(chunk, static_cast<size_t>(n));
    }
    // A client that leaves before the blank line is neither recorded nor answered.
    if (head.find("\r\n\r\n") != std::string::npos) {
        {
            // The lock is released before the handler runs, so a slow handler does not block
            // RequestHeads.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heads.push_back(head);
        }
        Exchange exchange(client, head, m_stopping);
        m_handler(exchange);
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

std::string HttpAnswer(int status, const std::string& body, bool withLength)
{
    std::string answer = "HTTP/1.0 " + std::to_string(status) + " Status\r\n";
    // Without a length, the closing of the connection marks the end of the body, so a client
    // cannot tell a cut transfer from a whole one.
    if (withLength)
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return answer + "\r\n" + body;
}

LoopbackServer::Handler Routes(std::vector<Route> routes)
{
    return [routes = std::move(routes)](Exchange& exchange) {
        const std::string path = exchange.Path();
        for (const Route& route : routes) {
            // The first matching prefix wins: a route for "/" placed first would hide those after
            // it.
            if (path.compare(0, route.pathPrefix.size(), route.pathPrefix) == 0) {
                exchange.Send(route.answer);
                return;
            }
        }
        exchange.Send(HttpAnswer(404, "not here"));
    };
}
