// HTTPS: the transport refuses a server whose certificate the system does not
// trust, while the very same server answers a client that trusts it.
#include "net/HttpUrl.h"
#include "net/NetInit.h"
#include "support/Ports.h"
#include "support/Processes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// tests/windows/tls-file-server.py serving dir with the given certificate,
// ended with the object.
class TlsServer
{
public:
    // Waits until the port answers, so a client may connect as soon as the object exists. The log
    // goes beside the served directory, not into it.
    TlsServer(const std::string& dir, const std::string& certificate, const std::string& key)
        : m_port(FreePort()),
          m_server({PYTHON3, TLS_FILE_SERVER, "--port", std::to_string(m_port), "--cert", certificate, "--key", key,
                    "--log", dir + ".log", dir})
    {
        // A process that never started would never listen, so there is nothing to wait for; Up()
        // reports that case.
        if (m_server.Started())
            WaitUntilListening(m_port);
    }
    // Asks the port again, since the process may have started and then ended, for example over a
    // bad certificate.
    bool Up() const { return m_server.Started() && Listening(m_port); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/installer.exe"; }

private:
    // Must stay declared before m_server: members are initialised in this order, and the server's
    // arguments contain the port.
    int m_port;
    Background m_server;
};

// The body a client that trusts caFile gets from url, or "" when it gets none.
std::string FetchTrusting(const std::string& url, const std::string& caFile)
{
    std::string body;
    // urlopen raises on a failed handshake or an HTTP error, and Python then exits with a status
    // other than 0.
    const int status = RunCommand({PYTHON3, "-c",
                                   "import ssl, sys, urllib.request\n"
                                   "context = ssl.create_default_context(cafile=sys.argv[2])\n"
                                   "sys.stdout.write(urllib.request.urlopen(sys.argv[1], context=context).read().decode())",
                                   url, caFile},
                                  &body);
    // Output from a failed run is dropped, so a partial body cannot pass for the whole one.
    return status == 0 ? body : std::string();
}

// Returns the exit status, 0 for success; the tool's output is collected only to keep it away from
// the test's own.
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

// GoogleTest finds this by the argument's type, so it must stay in the namespace of
// CertificateCase.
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
    const HttpOpenResult opened = HttpUrl(server.Url()).Open(options);
    EXPECT_EQ(opened.stream, nullptr) << "status " << opened.status;
    EXPECT_EQ(opened.status, 0);
    // The transport's own words say why.
    EXPECT_EQ(opened.end, HttpEnd::TRANSPORT) << opened.error;
}

// Test names may hold only letters, digits and underscores, so the names come from the index and
// not from the case's own text. A third case would need a name here.
INSTANTIATE_TEST_SUITE_P(Https, UntrustedCertificate,
                         ::testing::Values(CertificateCase{"self-signed", false},
                                           CertificateCase{"from an unknown CA", true}),
                         [](const auto& info) { return info.index == 0 ? "SelfSigned" : "FromAnUnknownCa"; });

} // namespace
