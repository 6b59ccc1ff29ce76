/*
 * Adds up what ticks and renders cost and turns each finished window into one log line. The
 * callers measure a span with steadyNowNs and pass it to addTick or addRender, which add it to
 * shared atomic counters. A window can close only inside addRender, so ticks without renders keep
 * adding up until a later render finds the window full. That render takes the figures out, and
 * formatCanvasPerfLine makes the text from them.
 */
#include "plugin/SourcePerfStats.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>

namespace {

void raiseMax(std::atomic<int64_t>& max, int64_t value)
{
    // A failed exchange reloads seen with the value another thread stored, so the loop ends as
    // soon as the maximum is at least value and never lowers it.
    int64_t seen = max.load(std::memory_order_relaxed);
    while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SourcePerfStats::addTick(int64_t spentNs)
{
    ++tickCalls;
    tickTotalNs += spentNs;
    raiseMax(tickMaxNs, spentNs);
}

std::optional<CanvasPerfWindow> SourcePerfStats::addRender(int64_t spentNs, int64_t endNs,
                                                           bool wiggle)
{
    ++renderCalls;
    renderTotalNs += spentNs;
    raiseMax(renderMaxNs, spentNs);
    if (perfWindowStartNs == 0)
        perfWindowStartNs = endNs;
    if (endNs - perfWindowStartNs < kPerfWindowNs)
        return std::nullopt;

    CanvasPerfWindow window;
    // Each exchange reads a figure and resets it in one atomic step, so a tick counted meanwhile
    // lands in this window or the next and isn't lost between a read and a reset.
    window.seconds = double(endNs - perfWindowStartNs.exchange(endNs)) / 1e9;
    window.renderCalls = renderCalls.exchange(0);
    window.renderTotalNs = renderTotalNs.exchange(0);
    window.renderMaxNs = renderMaxNs.exchange(0);
    window.tickCalls = tickCalls.exchange(0);
    window.tickTotalNs = tickTotalNs.exchange(0);
    window.tickMaxNs = tickMaxNs.exchange(0);
    window.uploads = uploads.exchange(0);
    window.jitters = jitters.exchange(0);
    window.wiggle = wiggle;
    return window;
}

QString formatCanvasPerfLine(const QString& name, const CanvasPerfWindow& window,
                             const char* label)
{
    const double renderAvgUs =
        window.renderCalls ? double(window.renderTotalNs) / 1000.0 / window.renderCalls : 0.0;
    const double tickAvgUs =
        window.tickCalls ? double(window.tickTotalNs) / 1000.0 / window.tickCalls : 0.0;
    // The C library's printf, as blog's own formatting rounds.
    const QByteArray utf8Name = name.toUtf8();
    const char* format =
        "[QL-Perf] %s'%s' %.1fs | render %d calls, %.1f ms total (avg %.0f us, max %.0f us) | "
        "tick %d calls, %.1f ms total (avg %.0f us, max %.0f us) | uploads %d, jitters %d | "
        "wiggle %s";
    auto print = [&](char* out, size_t size) {
        return std::snprintf(out, size, format, label, utf8Name.constData(), window.seconds,
                             window.renderCalls, double(window.renderTotalNs) / 1e6, renderAvgUs,
                             double(window.renderMaxNs) / 1000.0, window.tickCalls,
                             double(window.tickTotalNs) / 1e6, tickAvgUs,
                             double(window.tickMaxNs) / 1000.0, window.uploads, window.jitters,
                             window.wiggle ? "ON" : "off");
    };
    // With a null buffer and size 0 snprintf writes nothing and returns the length needed, so a
    // long source name is not cut off.
    const int length = print(nullptr, 0);
    if (length < 0)
        return QString();
    QByteArray line(length, '\0');
    // The extra byte is for snprintf's terminating null, which falls on the terminator QByteArray
    // keeps behind its data.
    print(line.data(), size_t(length) + 1);
    return QString::fromUtf8(line);
}
