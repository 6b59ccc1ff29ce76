#pragma once
// The one update check per start of the module: a worker thread asks the
// update endpoints in order for a small JSON answer ({"version", "download"})
// and, when a newer version than this build is published, hands it to the
// user-interface thread as updateAvailable. Every outcome is logged with the
// "[QL-Update]" tag. A build with no endpoints configured asks nothing.

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// One place to ask, over HTTPS.
struct UpdateEndpoint {
    std::string host;
    std::string path;
    int port = 443;
};

// What a checker asks and what it offers when the answer names no page.
// fromBuild() is what the module uses; tests build their own (a local
// server's port and a certificate authority of their own).
struct UpdateCheckConfig {
    std::vector<UpdateEndpoint> endpoints;
    QString defaultDownloadPage;
    std::string caFile; // empty: the system's trusted certificates
    static UpdateCheckConfig fromBuild();
};

class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kThisBuild = "0.9.2";
    // Bodies beyond this are cut off; an honest answer is a few dozen bytes.
    static constexpr size_t kMaxBodyBytes = 262144;
    // Time allowed to look the host up and connect, and for each stall of
    // a transfer.
    static constexpr long kTimeoutMs = 4000;

    explicit UpdateChecker(QObject* parent = nullptr);
    UpdateChecker(UpdateCheckConfig config, QObject* parent);
    // Ends a running request promptly (a hanging name lookup included) and
    // joins the worker.
    ~UpdateChecker() override;

    // The first call starts the worker; later calls do nothing.
    void start();

    // Components of a dotted version: each part's leading run of 0-9 in
    // base 10 (saturating at INT_MAX), 0 when it starts with anything else.
    static QList<int> parseVersion(const QString& s);
    // True when a is newer than b, component by component (missing ones 0).
    static bool isNewerVersion(const QString& a, const QString& b);
    // The page to offer for an answer's "download" text: the text when it is
    // an http or https URL with a host, else the fallback.
    static QString chooseDownloadPage(const QString& download, const QString& fallback);

signals:
    void updateAvailable(QString latestVersion, QString downloadUrl);

private:
    void run();
    // One GET; false on any network or TLS failure and on an empty body.
    bool httpsGet(const UpdateEndpoint& endpoint, std::string& body);

    UpdateCheckConfig config;
    std::thread thread;
    std::atomic<bool> stopRequested{false}; // set by the destructor, read by the worker
    bool started = false;                   // user-interface thread only
};
