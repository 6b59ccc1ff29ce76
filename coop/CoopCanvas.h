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
#include <QRegion>
#include <QString>

#include <atomic>

class CoopCanvas : public QObject {
    Q_OBJECT

public:
    static CoopCanvas* instance();
    ~CoopCanvas() override;

    // A copy that never changes after it was taken, shared by every caller
    // until the drawing changes. Two copies take turns: the one not handed
    // out last is brought up to date by copying only what changed since it
    // was, unless a caller still holds it (then it is copied whole).
    QImage snapshot() const;

    // Paints a stroke drawn here and sends it, both in the form every
    // receiver paints (fitStrokeToLimits); false, with a "[QL-Coop]" line,
    // when that form refuses it: then nothing is painted or sent.
    bool applyLocalStroke(const Stroke& s, int fillTolerance);
    // While a join still waits for its welcome, the clear applies only to
    // the drawing here, which the host's drawing replaces: nothing is sent,
    // and the edits kept for the host until then are dropped.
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
    // A joining client's drawing became the host's: the image is exactly the
    // one held here (the host's canvas fitted to this size, or a transparent
    // canvas when the welcome carried none, with what was drawn here while
    // connecting painted over it). The co-op editor resets its canvas to it.
    void canvasAdopted(QImage image);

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
        Stroke stroke;
        int fillTolerance = 0;
    };

    void clearImage();
    void markChanged();
    // Paints into the working image in place, then copies the rectangle the
    // stroke may have changed into the published image under the mutex: the
    // rendering thread never waits for a paint, and no piece costs a copy
    // of the whole drawing.
    void paintShared(const Stroke& s, int tolerance);
    void publish(const QRect& rect);
    void adopt(const QImage& fitted);
    void rememberIfConnecting(const PendingEdit& edit);

    // User-interface thread only: the drawing that strokes are painted into.
    QImage work;
    mutable QMutex mutex;
    // Guarded by mutex: the drawing as readers see it, never shared, so
    // writing into it never copies it; publishedVersion counts its changes.
    QImage published;
    quint64 publishedVersion = 0;
    // Guarded by mutex: the two snapshot images, the region in which each
    // differs from `published`, which one was handed out last and the
    // version it shows.
    mutable QImage snapshots[2];
    mutable QRegion stale[2];
    mutable int lastHandedOut = 0;
    mutable quint64 snapshotVersion = ~quint64(0);
    int canvasWidth = 1920;
    int canvasHeight = 1080;
    std::atomic<quint64> revisionCount{1};
    int fillTolerance = 200;
    std::atomic<bool> jitterOn{false};
    std::atomic<float> jitterAmountPx{2.5f};
    std::atomic<float> jitterIntervalSeconds{1.0f / 6.0f};

    // User-interface thread only: replayed over the host's image on adoption.
    QList<PendingEdit> pendingEdits;
    bool adoptedSinceJoin = false;
};
