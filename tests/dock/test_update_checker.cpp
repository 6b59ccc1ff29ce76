// The update checker against a real HTTPS server on 127.0.0.1 with a
// certificate made for the test, and its version rules as tables.

#include "dock/UpdateChecker.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <netdb.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

// Readable failure messages for the lines compared below.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// A DNS server that never answers, for host names ending in ".hangs.test":
// their lookups block until the test lets them go (30 s at most), as
// glibc's do while it retries. Defined in the test executable, which
// exports its symbols, so libcurl's resolver calls it; every other name goes
// to the system's resolver.
namespace hungLookups {
std::mutex mutex;
std::condition_variable changed;
bool released = false; // guarded by mutex
int inFlight = 0;      // guarded by mutex

bool hangs(const char* node)
{
    static constexpr char kSuffix[] = ".hangs.test";
    const size_t n = node ? std::strlen(node) : 0;
    return n >= sizeof kSuffix - 1 && std::strcmp(node + n - (sizeof kSuffix - 1), kSuffix) == 0;
}

// Lets every hung lookup return (with a failure); true once all have.
bool releaseAll()
{
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    return changed.wait_for(lock, std::chrono::seconds(10), [] { return inFlight == 0; });
}
} // namespace hungLookups

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res)
{
    if (hungLookups::hangs(node)) {
        std::unique_lock<std::mutex> lock(hungLookups::mutex);
        ++hungLookups::inFlight;
        hungLookups::changed.wait_for(lock, std::chrono::seconds(30), [] { return hungLookups::released; });
        --hungLookups::inFlight;
        hungLookups::changed.notify_all();
        return EAI_AGAIN;
    }
    using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto system = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, res);
}

namespace {

QCoreApplication* ensureApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_update_checker";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    return QCoreApplication::instance();
}

// The Python server of update_server.py, with a fresh self-signed
// certificate for 127.0.0.1 that only the test trusts.
class UpdateServer {
public:
    bool start()
    {
        if (!dir.isValid())
            return false;
        cert = dir.filePath("cert.pem").toStdString();
        const QString key = dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                  "-out", QString::fromStdString(cert)});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return false;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start("python3", {QL_UPDATE_SERVER, QString::fromStdString(cert), key});
        if (!server.waitForStarted(10000))
            return false;
        while (server.waitForReadyRead(10000)) {
            while (server.canReadLine()) {
                const QByteArray line = server.readLine().trimmed();
                if (line.startsWith("PORT ")) {
                    port = line.mid(5).toInt();
                    return port > 0;
                }
            }
        }
        return false;
    }
    ~UpdateServer()
    {
        server.closeWriteChannel();
        if (!server.waitForFinished(3000))
            server.kill();
        server.waitForFinished(3000);
    }

    // The request lines seen so far ("REQ <path> <user agent>").
    QStringList requests()
    {
        server.waitForReadyRead(50);
        while (server.canReadLine())
            seen.append(QString::fromUtf8(server.readLine().trimmed()));
        return seen.filter("REQ ");
    }

    UpdateEndpoint endpoint(const std::string& path) const { return {"127.0.0.1", path, port}; }
    UpdateCheckConfig config(std::vector<std::string> paths, QString page = "https://example.org/page") const
    {
        UpdateCheckConfig c;
        for (const std::string& p : paths)
            c.endpoints.push_back(endpoint(p));
        c.defaultDownloadPage = std::move(page);
        c.caFile = cert;
        return c;
    }

    int port = 0;
    std::string cert;

private:
    QTemporaryDir dir;
    QProcess server;
    QStringList seen;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApp();
        server = std::make_unique<UpdateServer>();
        ASSERT_TRUE(server->start()) << "the local HTTPS server did not start (python3 and openssl are needed)";
    }
    static void TearDownTestSuite() { server.reset(); }

    // Runs one check to its end; the signal's arguments, if it came.
    struct Outcome {
        bool signalled = false;
        QString version;
        QString url;
        QStringList lines;
    };
    // Done once the expected lines are written and the expected signal has
    // come; then a short settle catches anything unexpected.
    static Outcome check(UpdateCheckConfig config, int expectedLines, bool expectSignal)
    {
        LogCapture log;
        Outcome out;
        {
            UpdateChecker checker(std::move(config), nullptr);
            QObject::connect(&checker, &UpdateChecker::updateAvailable, [&](QString v, QString u) {
                out.signalled = true;
                out.version = v;
                out.url = u;
            });
            checker.start();
            waitUntil([&] { return log.count("[QL-Update]") >= expectedLines && (out.signalled || !expectSignal); },
                      10000);
            settle(100);
        }
        out.lines = log.linesContaining("[QL-Update]");
        return out;
    }

    static std::unique_ptr<UpdateServer> server;
};

std::unique_ptr<UpdateServer> UpdateCheckerTest::server;

TEST(UpdateVersionTest, ParsesLeadingDigitsOfEachPart)
{
    const struct {
        const char* text;
        QList<int> parts;
    } cases[] = {
        {"0.9.2", {0, 9, 2}},
        {" 1.0-beta ", {1, 0}},
        {"v1.0", {0, 0}},
        {"1..2", {1, 0, 2}},
        {"", {0}},
        {"99999999999.1", {INT_MAX, 1}},
        {"\u0661.2", {0, 2}}, // an Arabic-Indic one is not a digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::parseVersion(QString::fromUtf8(c.text)), c.parts) << c.text;
}

TEST(UpdateVersionTest, ComparesNumericallyPerComponent)
{
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"0.9.2", "0.9.2", false},   {"0.9.2.0", "0.9.2", false}, {"0.9.10", "0.9.2", true},
        {"0.10", "0.9.2", true},     {"0.9", "0.9.2", false},     {"1.0-beta", "0.9.2", true},
        {"v1.0", "0.9.2", false},    {"0.9.2.1", "0.9.2", true},  {"0.9.1", "0.9.2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateVersionTest, OffersOnlyWebPagesWithAHost)
{
    const QString fallback = "https://example.org/page";
    const struct {
        const char* download;
        const char* offered;
    } cases[] = {
        {"https://example.org/get", "https://example.org/get"},
        {"HTTP://example.org/get", "HTTP://example.org/get"},
        {"", "https://example.org/page"},
        {"file:///etc/passwd", "https://example.org/page"},
        {"ftp://example.org/get", "https://example.org/page"},
        {"javascript:alert(1)", "https://example.org/page"},
        {"https:get", "https://example.org/page"},
        {"not a url at all", "https://example.org/page"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::chooseDownloadPage(c.download, fallback), c.offered) << c.download;
}

TEST_F(UpdateCheckerTest, AnswersDecideTheOutcome)
{
    const QString upToDate = "[QL-Update] up to date (this build 0.9.2, latest %1)";
    const QString available = "[QL-Update] update available: %1 (this build 0.9.2) via 127.0.0.1";
    const QString nonJson = QString::fromUtf8("[QL-Update] non-JSON from 127.0.0.1 — trying next");
    const QString failed = QString::fromUtf8("[QL-Update] check failed on 127.0.0.1 (network) — trying next");
    const struct {
        const char* path;
        const char* version; // signalled version, or null for no signal
        const char* url;
        QString line; // the one line expected, or empty for none
    } cases[] = {
        {"/newer", "0.9.3", "https://example.org/get", available.arg("0.9.3")},
        {"/equal", nullptr, nullptr, upToDate.arg("0.9.2")},
        {"/v0.9.2.0", nullptr, nullptr, upToDate.arg("0.9.2.0")},
        {"/v0.9.10", "0.9.10", "https://example.org/get", available.arg("0.9.10")},
        {"/v0.10", "0.10", "https://example.org/get", available.arg("0.10")},
        {"/v0.9", nullptr, nullptr, upToDate.arg("0.9")},
        {"/beta", "1.0-beta", "https://example.org/get", available.arg("1.0-beta")},
        {"/letter", nullptr, nullptr, upToDate.arg("v1.0")},
        {"/error-newer", "0.9.3", "https://example.org/get", available.arg("0.9.3")},
        {"/nonjson", nullptr, nullptr, nonJson},
        {"/array", nullptr, nullptr, nonJson},
        {"/no-version", nullptr, nullptr, QString()},
        {"/empty-version", nullptr, nullptr, QString()},
        {"/no-download", "1.0", "https://example.org/page", available.arg("1.0")},
        {"/file-download", "1.0", "https://example.org/page", available.arg("1.0")},
        {"/ftp-download", "1.0", "https://example.org/page", available.arg("1.0")},
        {"/hostless-download", "1.0", "https://example.org/page", available.arg("1.0")},
        {"/big", nullptr, nullptr, nonJson},
        {"/empty-body", nullptr, nullptr, failed},
        {"/redirect-https", "0.9.3", "https://example.org/get", available.arg("0.9.3")},
        {"/redirect-http", nullptr, nullptr, failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome out = check(server->config({c.path}), c.line.isEmpty() ? 0 : 1, c.version != nullptr);
        EXPECT_EQ(out.signalled, c.version != nullptr);
        if (c.version) {
            EXPECT_EQ(out.version, c.version);
            EXPECT_EQ(out.url, c.url);
        }
        if (c.line.isEmpty())
            EXPECT_TRUE(out.lines.isEmpty()) << out.lines.join("\n").toStdString();
        else
            EXPECT_EQ(out.lines, QStringList{c.line});
    }
}

TEST_F(UpdateCheckerTest, SendsOneGetWithItsUserAgent)
{
    server->requests();
    const int before = int(server->requests().size());
    UpdateChecker checker(server->config({"/equal"}), nullptr);
    checker.start();
    checker.start();
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() > before; }));
    settle(300);
    const QStringList seen = server->requests().mid(before);
    EXPECT_EQ(seen, QStringList{"REQ /equal QuenlarkZari"});
}

TEST_F(UpdateCheckerTest, AnUnreachableFirstEndpointFallsThroughToTheSecond)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    UpdateCheckConfig config = server->config({"/newer"});
    config.endpoints.insert(config.endpoints.begin(), UpdateEndpoint{"127.0.0.1", "/newer", closedPort});
    const Outcome out = check(config, 2, true);
    EXPECT_TRUE(out.signalled);
    EXPECT_EQ(out.lines,
              (QStringList{QString::fromUtf8("[QL-Update] check failed on 127.0.0.1 (network) — trying next"),
                           "[QL-Update] update available: 0.9.3 (this build 0.9.2) via 127.0.0.1"}));
}

TEST_F(UpdateCheckerTest, AnUntrustedCertificateIsANetworkFailure)
{
    UpdateCheckConfig config = server->config({"/newer"});
    config.caFile.clear(); // only the system's authorities, which never signed the test's certificate
    const Outcome out = check(config, 1, false);
    EXPECT_FALSE(out.signalled);
    EXPECT_EQ(out.lines, QStringList{QString::fromUtf8("[QL-Update] check failed on 127.0.0.1 (network) — trying next")});
}

TEST_F(UpdateCheckerTest, WithoutAnyPageToOfferNothingIsSignalled)
{
    const Outcome out = check(server->config({"/no-download"}, QString()), 1, false);
    EXPECT_FALSE(out.signalled);
    EXPECT_EQ(out.lines, QStringList{"[QL-Update] update available: 1.0 (this build 0.9.2) via 127.0.0.1"});
}

TEST_F(UpdateCheckerTest, ABuildWithoutEndpointsAsksNothing)
{
    LogCapture log;
    const int before = int(server->requests().size());
    UpdateCheckConfig config;
    config.defaultDownloadPage = "https://example.org/page";
    {
        UpdateChecker checker(config, nullptr);
        checker.start();
        settle(200);
    }
    EXPECT_EQ(log.count("[QL-Update]"), 0);
    EXPECT_EQ(server->requests().size(), before);
    EXPECT_TRUE(UpdateCheckConfig::fromBuild().endpoints.empty()) << "the default build names no update host";
}

// Endpoints that never answer, a name lookup among them; the lookups left
// hanging are let go at the end.
class StallTest : public UpdateCheckerTest {
protected:
    void TearDown() override
    {
        // The abandoned lookups return into libcurl, which cleans up after them.
        EXPECT_TRUE(hungLookups::releaseAll()) << "a hung lookup did not return";
        std::lock_guard<std::mutex> lock(hungLookups::mutex);
        hungLookups::released = false;
    }
    static UpdateEndpoint hanging() { return {"update.hangs.test", "/newer", 443}; }
};

TEST_F(StallTest, DestroyingItDuringAStalledRequestReturnsPromptly)
{
    // A TLS server that never answers the request, a TCP listener that
    // never even completes the handshake, and a host name whose lookup
    // never answers: each would hold the worker for the 4 s time-out of its
    // phase, the lookup for as long as the resolver retries.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            held.emplace_back(s);
    });
    const UpdateEndpoint stalls[] = {server->endpoint("/hang"), UpdateEndpoint{"127.0.0.1", "/x", silent.serverPort()},
                                     hanging()};
    for (const UpdateEndpoint& stall : stalls) {
        SCOPED_TRACE(stall.host + stall.path);
        LogCapture log;
        auto checker = std::make_unique<UpdateChecker>(UpdateCheckConfig{{stall, server->endpoint("/newer")}, "", server->cert}, nullptr);
        int emitted = 0;
        QObject::connect(checker.get(), &UpdateChecker::updateAvailable, [&] { ++emitted; });
        checker->start();
        settle(500); // the request is under way and stalled
        QElapsedTimer clock;
        clock.start();
        checker.reset();
        // A liveness bound far below the 4 s a stalled phase may last.
        EXPECT_LT(clock.elapsed(), 1500);
        settle(100);
        EXPECT_EQ(emitted, 0);
        EXPECT_EQ(log.count("[QL-Update]"), 0) << "no endpoint is asked once stopping";
    }
}

TEST_F(StallTest, ANameLookupIsBoundedByTheConnectTimeOut)
{
    UpdateCheckConfig config = server->config({"/newer"});
    config.endpoints.insert(config.endpoints.begin(), hanging());
    LogCapture log;
    bool signalled = false;
    UpdateChecker checker(std::move(config), nullptr);
    QObject::connect(&checker, &UpdateChecker::updateAvailable, [&] { signalled = true; });
    checker.start();
    // 4 s allowed for the lookup; the bound is far above it and far below
    // the 30 s the resolver would hold the worker.
    EXPECT_TRUE(waitUntil([&] { return signalled; }, 12000));
    EXPECT_EQ(log.linesContaining("[QL-Update]"),
              (QStringList{QString::fromUtf8("[QL-Update] check failed on update.hangs.test (network) — trying next"),
                           "[QL-Update] update available: 0.9.3 (this build 0.9.2) via 127.0.0.1"}));
}

TEST_F(UpdateCheckerTest, ASignalQueuedForADestroyedCheckerIsDropped)
{
    LogCapture log;
    bool signalled = false;
    {
        UpdateChecker checker(server->config({"/newer"}), nullptr);
        QObject::connect(&checker, &UpdateChecker::updateAvailable, [&] { signalled = true; });
        checker.start();
        // Wait for the decision without turning the event loop.
        for (int i = 0; i < 2000 && log.count("update available") == 0; ++i)
            QThread::msleep(5);
        ASSERT_EQ(log.count("update available"), 1);
    }
    settle(100);
    EXPECT_FALSE(signalled);
}

} // namespace
