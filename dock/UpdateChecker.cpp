/*
 * Asks a list of hosts over HTTPS for the newest published version and emits a signal when it is
 * newer than this build. start() launches one worker, which walks the endpoints in run():
 * httpsGet() fetches a body, the JSON is parsed, and the first host that names a version settles
 * the check, even when the answer is that nothing is newer. The worker shares config, which it
 * only reads, and the atomic stopRequested with the owning thread. The destructor sets that flag
 * before it joins, and the transfer loop polls it. The result goes back through a queued call, so
 * the signal is emitted on the thread this object lives in.
 */
#include "dock/UpdateChecker.h"

#include <curl/curl.h>
#include <obs.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QUrl>

#include <climits>
#include <mutex>

#ifndef QL_UPDATE_HOST
#define QL_UPDATE_HOST ""
#endif
#ifndef QL_UPDATE_FALLBACK_HOST
#define QL_UPDATE_FALLBACK_HOST ""
#endif
#ifndef QL_DEFAULT_DOWNLOAD_PAGE
#define QL_DEFAULT_DOWNLOAD_PAGE ""
#endif

namespace {

constexpr const char* kVersionPath = "/api/software/quenlark-zari/version";

// What the write callback needs for one request. The body belongs to httpsGet()'s caller and must
// outlive the transfer.
struct Transfer {
    std::string* body = nullptr;
    bool truncated = false;
};

// Called by libcurl for each chunk received. The chunk is appended before the size is tested, so
// the body can end up past kMaxBodyBytes by part of one chunk. Returning a count other than n
// makes libcurl fail the transfer with a write error, which httpsGet() tells from a real failure
// by the truncated flag.
size_t onBodyBytes(char* data, size_t size, size_t count, void* param)
{
    auto* transfer = static_cast<Transfer*>(param);
    const size_t n = size * count;
    transfer->body->append(data, n);
    if (transfer->body->size() > UpdateChecker::kMaxBodyBytes) {
        transfer->truncated = true;
        return 0; // stops the transfer; the body so far is kept
    }
    return n;
}

void initCurlOnce()
{
    // curl_global_init must run once per process, while several checkers could each have a worker
    // arriving here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

UpdateCheckConfig UpdateCheckConfig::fromBuild()
{
    UpdateCheckConfig config;
    // The order here is the order run() asks in: the fallback host is reached only when the first
    // gave no usable answer. An empty host adds no endpoint, and with none at all start() launches
    // no thread.
    for (const char* host : {QL_UPDATE_HOST, QL_UPDATE_FALLBACK_HOST})
        if (*host)
            config.endpoints.push_back({host, kVersionPath, 443});
    config.defaultDownloadPage = QString::fromUtf8(QL_DEFAULT_DOWNLOAD_PAGE);
    return config;
}

UpdateChecker::UpdateChecker(QObject* parent) : UpdateChecker(UpdateCheckConfig::fromBuild(), parent) {}

UpdateChecker::UpdateChecker(UpdateCheckConfig config, QObject* parent)
    : QObject(parent), config(std::move(config))
{
}

UpdateChecker::~UpdateChecker()
{
    // The flag must be set before the join, or the join would wait for the request to run its
    // course. Members are destroyed only after this body, so the worker can use config until it
    // returns.
    stopRequested = true;
    if (thread.joinable())
        thread.join();
}

void UpdateChecker::start()
{
    if (started)
        return;
    // Set even when there is nothing to ask, so the first call counts whatever it leads to.
    started = true;
    if (config.endpoints.empty())
        return;
    thread = std::thread([this] { run(); });
}

QList<int> UpdateChecker::parseVersion(const QString& s)
{
    QList<int> out;
    // "1.10.0-beta" gives 1, 10, 0 and "v1.2" gives 0, 2. Empty parts are kept as 0, so "1..2"
    // gives 1, 0, 2.
    for (const QString& part : s.trimmed().split(QLatin1Char('.'))) {
        long long value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                break;
            // Clamping at each digit keeps value * 10 within long long however long the run of
            // digits is.
            value = std::min<long long>(value * 10 + (c.unicode() - '0'), INT_MAX);
        }
        out.append(int(value));
    }
    return out;
}

bool UpdateChecker::isNewerVersion(const QString& a, const QString& b)
{
    const QList<int> pa = parseVersion(a);
    const QList<int> pb = parseVersion(b);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const int x = i < pa.size() ? pa[i] : 0;
        const int y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

QString UpdateChecker::chooseDownloadPage(const QString& download, const QString& fallback)
{
    const QUrl url(download);
    const QString scheme = url.scheme().toLower();
    if (!download.isEmpty() && url.isValid() && (scheme == "http" || scheme == "https") &&
        !url.host().isEmpty())
        return download;
    return fallback;
}

void UpdateChecker::run()
{
    const QString thisBuild = QString::fromLatin1(kThisBuild);
    for (const UpdateEndpoint& endpoint : config.endpoints) {
        if (stopRequested)
            return;
        const char* host = endpoint.host.c_str();
        std::string body;
        if (!httpsGet(endpoint, body)) {
            if (stopRequested)
                return; // shutting down: not a network failure worth a line
            blog(LOG_INFO, "[QL-Update] check failed on %s (network) — trying next", host);
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            blog(LOG_INFO, "[QL-Update] non-JSON from %s — trying next", host);
            continue;
        }
        const QJsonObject answer = doc.object();
        // toString() yields an empty string when the field is absent or not a JSON string, so a
        // bare number such as 1.2 also sends the check on to the next host.
        const QString latest = answer.value("version").toString();
        if (latest.isEmpty())
            continue;
        if (!isNewerVersion(latest, thisBuild)) {
            blog(LOG_INFO, "[QL-Update] up to date (this build %s, latest %s)", kThisBuild,
                 latest.toUtf8().constData());
            return;
        }
        const QString url = chooseDownloadPage(answer.value("download").toString(), config.defaultDownloadPage);
        blog(LOG_INFO, "[QL-Update] update available: %s (this build %s) via %s", latest.toUtf8().constData(),
             kThisBuild, host);
        // A prompt whose button opens nothing is worse than none.
        if (url.isEmpty())
            return;
        // Queued because this runs on the worker. The strings are captured by value, since run()
        // has returned or is about to when the lambda executes, and Qt drops the call if this
        // object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, latest, url] { emit updateAvailable(latest, url); }, Qt::QueuedConnection);
        return;
    }
}

// Drives a single easy handle through the multi interface, because curl_easy_perform would block
// until the end with no point at which to look at stopRequested.
bool UpdateChecker::httpsGet(const UpdateEndpoint& endpoint, std::string& body)
{
    initCurlOnce();
    body.clear();
    CURL* easy = curl_easy_init();
    if (!easy)
        return false;
    CURLM* multi = curl_multi_init();
    if (!multi) {
        curl_easy_cleanup(easy);
        return false;
    }

    const std::string url = "https://" + endpoint.host + ":" + std::to_string(endpoint.port) + endpoint.path;
    Transfer transfer{&body};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "QuenlarkZari");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // TLS only, also where a redirect leads; peer and host name are checked
    // (libcurl's defaults, set outright so no environment can loosen them).
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile.c_str());
    // The connect time-out bounds the name lookup too.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A lookup still hanging when the transfer ends (timed out, or stopped
    // by the destructor) is left to finish on its own thread, which then
    // frees what it holds, rather than waited for: a DNS server that never
    // answers would hold the worker, and the destructor, for its retries.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    // A transfer that moves nothing for the time-out is a stall.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This option takes whole seconds, so the division rounds up: 4000 ms gives 4, and 500 ms
    // would give 1 rather than 0, which would turn the stall check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long((kTimeoutMs + 999) / 1000));
    // Keeps libcurl from using signals for its time-outs, which is unsuitable off the main thread
    // of a multi-threaded process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    // The multi loop wakes every few milliseconds, so a destructor that sets
    // stopRequested ends the transfer at once instead of after a time-out.
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        if (stopRequested) {
            // Any code but CURLE_OK would do: it makes this return false, and run() then sees
            // stopRequested and leaves without logging.
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        // Nothing is running and no completion message came: without this the loop would never
        // end.
        if (!finished && running == 0) {
            finished = true;
        }
        if (!finished)
            curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // The easy handle has to leave the multi handle before either is freed.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    // Tested before result, which holds a write error after a cut. The shortened body counts as an
    // answer, and run()'s JSON parse decides whether it is usable.
    if (transfer.truncated)
        return true;
    return result == CURLE_OK && !body.empty();
}
