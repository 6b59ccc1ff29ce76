#pragma once
// The process's one shared co-op drawing: strokes drawn here and strokes from
// the other participants are painted into one RGBA8888 image. The co-op OBS
// source reads it from OBS's rendering thread; everything else runs on the
// Qt user-interface thread.

#include "canvas/Stroke.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class CoopCanvas : public QObject {
    Q_OBJECT

public:
    static CoopCanvas* instance();
    ~CoopCanvas() override;

    // A copy that never changes after it was taken (implicitly shared).
    QImage snapshot() const;

    void applyLocalStroke(const Stroke& s, int fillTolerance);
    void clearLocal();

    int width() const { return canvasWidth; }
    int height() const { return canvasHeight; }
    quint64 revision() const { return revisionCount.load(); }

    bool jitterEnabled() const { return jitterOn.load(); }
    float jitterAmount() const { return jitterAmountPx.load(); }
    float jitterInterval() const { return jitterIntervalSeconds.load(); }
    void setJitterEnabled(bool on) { jitterOn.store(on); }
    void setJitterAmount(float px) { jitterAmountPx.store(px); }
    void setJitterInterval(float seconds);

signals:
    void changed();

private slots:
    void onRemoteStroke(Stroke s, QString fromNick);
    void onRemoteClear(QString fromNick);
    void onCanvasStateReceived(QImage img);
    void onSessionEnded();
    void onConnectedToHost();
    void onRoleChanged();

private:
    explicit CoopCanvas(QObject* parent = nullptr);

    // One local edit made while the client waits for the host's welcome.
    struct PendingEdit {
        bool clear = false;
        Stroke stroke;
        int fillTolerance = 0;
    };

    void clearImage();
    void markChanged();
    // Paints into a copy taken under the mutex and swaps it in under the
    // mutex, so the rendering thread never waits for a paint.
    void paintShared(const Stroke& s, int tolerance);
    void rememberIfConnecting(const PendingEdit& edit);

    mutable QMutex mutex;
    QImage image; // guarded by mutex
    int canvasWidth = 1920;
    int canvasHeight = 1080;
    std::atomic<quint64> revisionCount{1};
    int fillTolerance = 200;
    std::atomic<bool> jitterOn{false};
    std::atomic<float> jitterAmountPx{2.5f};
    std::atomic<float> jitterIntervalSeconds{1.0f / 6.0f};

    // User-interface thread only: replayed over the host's image on adoption.
    QList<PendingEdit> pendingEdits;
};
