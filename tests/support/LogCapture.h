#pragma once
// A capture of the lines libobs logs (blog) while it lives, shared by the
// tests. libobs logs from its own threads too (graphics, audio, video), so
// every access is guarded. The handler that was installed before is put
// back on destruction; captures nest, the inner one sees the lines.

#include <util/base.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

class LogCapture {
public:
    LogCapture()
    {
        base_get_log_handler(&previous, &previousParam);
        base_set_log_handler(&LogCapture::handle, this);
    }
    ~LogCapture() { base_set_log_handler(previous, previousParam); }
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
    static void handle(int level, const char* format, va_list args, void* param)
    {
        char text[8192];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        auto* self = static_cast<LogCapture*>(param);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->captured.append({level, QString::fromUtf8(text)});
    }

    log_handler_t previous = nullptr;
    void* previousParam = nullptr;
    mutable std::mutex mutex;
    QList<QPair<int, QString>> captured; // guarded by mutex
};
