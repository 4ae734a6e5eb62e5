// HTTPS: the transport refuses a server whose certificate the system does not
// trust, while the very same server answers a client that trusts it.
#include "net/HttpUrl.h"
#include "net/NetInit.h"
#include "support/Processes.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

bool Listening(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// tests/windows/tls-file-server.py serving dir with the given certificate,
// ended with the object.
class TlsServer
{
public:
    TlsServer(const std::string& dir, const std::string& certificate, const std::string& key)
        : m_port(FreePort())
    {
        std::vector<std::string> argv = {PYTHON3,          TLS_FILE_SERVER, "--port", std::to_string(m_port),
                                         "--cert",         certificate,     "--key",  key,
                                         "--log",          dir + ".log",    dir};
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            m_pid = 0;
        for (int i = 0; m_pid && i < 200 && !Listening(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TlsServer()
    {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    bool Up() const { return m_pid && Listening(m_port); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/installer.exe"; }

private:
    int m_port;
    pid_t m_pid = 0;
};

// The body a client that trusts caFile gets from url, or "" when it gets none.
std::string FetchTrusting(const std::string& url, const std::string& caFile)
{
    std::string body;
    const int status = RunCommand({PYTHON3, "-c",
                                   "import ssl, sys, urllib.request\n"
                                   "context = ssl.create_default_context(cafile=sys.argv[2])\n"
                                   "sys.stdout.write(urllib.request.urlopen(sys.argv[1], context=context).read().decode())",
                                   url, caFile},
                                  &body);
    return status == 0 ? body : std::string();
}

int OpenSsl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string ignored;
    return RunCommand(argv, &ignored);
}

struct CertificateCase
{
    const char* name;
    bool signedByCa; // else self-signed
};

void PrintTo(const CertificateCase& c, std::ostream* os)
{
    *os << c.name;
}

class UntrustedCertificate : public ::testing::TestWithParam<CertificateCase>
{
};

// Each certificate is good for 127.0.0.1 to a client that trusts its issuer,
// which the system does not: the transport gives no answer at all.
TEST_P(UntrustedCertificate, IsRefusedThoughTheServerAnswersWhoTrustsIt)
{
    const CertificateCase& c = GetParam();
    TempDir work;
    const std::string key = work / "server.key";
    const std::string certificate = work / "server.pem";
    std::string issuer = certificate;
    if (c.signedByCa) {
        issuer = work / "ca.pem";
        ASSERT_EQ(OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=OnlineInstaller test CA", "-keyout", work / "ca.key", "-out", issuer}),
                  0);
        ASSERT_EQ(OpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out",
                           work / "server.csr"}),
                  0);
        WriteFile(work / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
        ASSERT_EQ(OpenSsl({"x509", "-req", "-in", work / "server.csr", "-CA", issuer, "-CAkey", work / "ca.key",
                           "-CAcreateserial", "-days", "2", "-extfile", work / "ext.cnf", "-out", certificate}),
                  0);
    } else {
        ASSERT_EQ(OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
                           certificate}),
                  0);
    }
    const std::string served = work / "served";
    std::filesystem::create_directory(served);
    WriteFile(served + "/installer.exe", "the installer's bytes");
    const TlsServer server(served, certificate, key);
    ASSERT_TRUE(server.Up());
    ASSERT_EQ(FetchTrusting(server.Url(), issuer), "the installer's bytes");

    NetInitialize();
    HttpOptions options;
    options.timeoutSeconds = 5;
    long status = -1;
    const bool answered = HttpUrl(wxString::FromUTF8(server.Url().c_str())).Open(options, &status) != nullptr;
    EXPECT_FALSE(answered) << "status " << status;
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Https, UntrustedCertificate,
                         ::testing::Values(CertificateCase{"self-signed", false},
                                           CertificateCase{"from an unknown CA", true}),
                         [](const auto& info) { return info.index == 0 ? "SelfSigned" : "FromAnUnknownCa"; });

} // namespace
