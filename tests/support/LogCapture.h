#pragma once
// A capture of the lines libobs logs (blog) while it lives, shared by the
// tests. libobs logs from its own threads too (graphics, audio, video, the
// destroy thread), so every access is guarded. Captures nest: the newest one
// alive sees the lines; with none alive they go to the handler that was
// installed before the first capture.
//
// libobs calls its handler without a lock and keeps the handler and its
// parameter as two separate words, so a capture never swaps them: one
// router is installed once for the process and stays, and a capture only
// joins and leaves its list. A capture that ends waits for a line being
// handed to it on another thread, and gets none afterwards.

#include <util/base.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

class LogCapture {
public:
    LogCapture()
    {
        Router& router = Router::installed();
        std::lock_guard<std::mutex> lock(router.mutex);
        router.captures.push_back(this);
    }
    ~LogCapture()
    {
        Router& router = Router::installed();
        std::lock_guard<std::mutex> lock(router.mutex);
        router.captures.erase(std::find(router.captures.begin(), router.captures.end(), this));
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, oldest first; with a level (LOG_INFO, ...) only
    // the lines of that level.
    QStringList lines(int level = -1) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out;
        for (const auto& [lineLevel, text] : captured)
            if (level < 0 || lineLevel == level)
                out.append(text);
        return out;
    }
    // The lines that contain part.
    QStringList linesContaining(const QString& part) const { return lines().filter(part); }
    // How many lines contain part.
    int count(const QString& part) const { return int(linesContaining(part).size()); }
    // Every line so far, and forgets them.
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out;
        for (const auto& entry : std::exchange(captured, {}))
            out.append(entry.second);
        return out;
    }

private:
    // Never destroyed: libobs's threads may still log while the process
    // tears down its statics.
    struct Router {
        std::mutex mutex; // guards captures; held while a line is handed over
        std::vector<LogCapture*> captures; // oldest first
        log_handler_t previous = nullptr;
        void* previousParam = nullptr;

        static Router& installed()
        {
            static Router* router = [] {
                auto* r = new Router;
                base_get_log_handler(&r->previous, &r->previousParam);
                // The earlier handler's own parameter: a thread that reads the
                // two words half way through this change still calls either
                // handler with a parameter that suits it.
                base_set_log_handler(&LogCapture::route, r->previousParam);
                return r;
            }();
            return *router;
        }
    };

    static void route(int level, const char* format, va_list args, void* param)
    {
        Router& router = Router::installed();
        {
            std::lock_guard<std::mutex> lock(router.mutex);
            if (!router.captures.empty()) {
                char text[8192];
                va_list copy;
                va_copy(copy, args);
                std::vsnprintf(text, sizeof text, format, copy);
                va_end(copy);
                LogCapture* capture = router.captures.back();
                std::lock_guard<std::mutex> captureLock(capture->mutex);
                capture->captured.append({level, QString::fromUtf8(text)});
                return;
            }
        }
        if (router.previous)
            router.previous(level, format, args, param);
    }

    mutable std::mutex mutex;
    QList<QPair<int, QString>> captured; // guarded by mutex
};
