#pragma once
// The host's main window, standing in for OBS Studio's: a preview of the
// current scene rendered through libobs about 30 times a second, and the
// "Docks" menu where the modules' docks are listed. The demo hands it to the
// front end with hostSetMainWindow before it loads the module.

#include <QImage>
#include <QMainWindow>
#include <QTimer>

class ObsHost;

// The scene as libobs composes it, fitted into the widget over a
// checkerboard so that transparency shows.
class ScenePreview : public QWidget {
    Q_OBJECT
public:
    explicit ScenePreview(QWidget* parent = nullptr);

    // The frame to show; its pixels are premultiplied, as libobs renders them.
    void setFrame(const QImage& frame);
    const QImage& frame() const { return shown; }
    // Where a base-sized frame of `frameSize` is drawn in the widget.
    QRect frameRect(const QSize& frameSize) const;

    QSize sizeHint() const override { return QSize(640, 360); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage shown;
};

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    // `host` must be running before the window is shown and outlive it.
    explicit HostWindow(ObsHost& host, QWidget* parent = nullptr);

    ScenePreview* preview() const { return scenePreview; }
    // Renders the current scene into the preview now (the timer does it
    // while the window is visible).
    void refreshPreview();

private:
    ObsHost& host;
    ScenePreview* scenePreview;
    QTimer frameTimer;
};
