// The editor window on the real libobs: what is drawn on its canvas reaches
// the canvas source (live while drawing, committed at the release), undo and
// the undo keys, the jitter controls, the scene preview, the popups, the
// closing when the source goes, and the window's construction.

#include "tests/editor/DrawingWindowTestSupport.h"

#include "canvas/CanvasWidget.h"
#include "coop/CoopCanvas.h"
#include "editor/EditorGeometry.h"
#include "editor/LiveUploadThrottle.h"
#include "editor/LongPressButton.h"
#include "host/Frontend.h"
#include "plugin/CanvasDataDir.h"
#include "plugin/CanvasRegistry.h"
#include "plugin/CanvasSource.h"
#include "plugin/ObsCompat.h"
#include "editor/LayerPanel.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Modal.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <future>
#include <thread>

using A = DrawingWindowTestAccess;

namespace {

// Fully opaque, so a stroke drawn with it at full opacity passes isRed below once it has reached
// the source.
const QColor kRed(255, 0, 0);

// Calls the window's slot by name, so a renamed or re-typed slot still compiles and shows up here
// as a failed assertion. ASSERT_TRUE in a void helper leaves just the helper: the calling test
// goes on, with the colour unchanged.
void setDrawingColor(DrawingWindow* w, const QColor& c)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "onColorChanged", Q_ARG(QColor, c)));
}

// A horizontal line at y through x0..x1 in canvas pixels.
QList<QPointF> horizontalLine(double x0, double x1, double y, double step = 4)
{
    // The last point is the last whole step that does not pass x1, so x1 itself is reached just
    // when the distance is a multiple of step: 10 to 46 ends at 46, while 10 to 25 gives 10, 14,
    // 18, 22 and stops there. Probes near the end of a line have to allow for that.
    QList<QPointF> points;
    for (double x = x0; x <= x1; x += step)
        points.append(QPointF(x, y));
    return points;
}

bool isRed(const QColor& c)
{
    // The limits leave room for small rounding on the way through the renderer. A half transparent
    // red fails on its alpha, so isRed is not the opposite of isClear: a blended edge pixel is
    // neither, and a test that probes one fails whichever of the two it expects.
    return c.red() > 200 && c.green() < 40 && c.blue() < 40 && c.alpha() > 200;
}

bool isClear(const QColor& c)
{
    // The colour channels of a fully transparent pixel are ignored, since they carry nothing
    // visible and may hold anything.
    return c.alpha() == 0;
}

} // namespace

// ---- the drawing reaches the source ----

TEST_F(EditorHostTest, StrokeShowsInTheSourceLiveBeforeReleaseAndStaysAfterIt)
{
    // A line drawn at y = 32 is probed on the stroke, above it and beyond its end, so that a
    // picture of the wrong extent fails as well as an absent one.
    auto window = openWindow();
    CanvasWidget* canvas = A::canvas(window.get());
    setDrawingColor(window.get(), kRed);
    // With 6 px the line covers about y = 29 to 35, which keeps the probes at y = 10 well clear of
    // it.
    A::brushSpin(window.get())->setValue(6);
    ASSERT_TRUE(isClear(rendered().pixelColor(40, 32)));

    // The first move goes up, the later ones come too soon; the last one
    // after the interval goes up again.
    letThrottlePass();
    pressAndMove(canvas, horizontalLine(10, 46, 32));
    letThrottlePass();
    moveTo(canvas, QPointF(50, 32));
    // Still held: what the scene shows is the live image, the committed one
    // is untouched.
    EXPECT_TRUE(record->image.pixelColor(30, 32).alpha() == 0);
    // Rendered through libobs while the button is held. The probe at x = 30 lies past the first
    // move (x = 14), so it is red only if a later upload carried the longer stroke.
    const QImage live = rendered();
    EXPECT_TRUE(isRed(live.pixelColor(30, 32))) << live.pixelColor(30, 32).name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(isClear(live.pixelColor(30, 10)));
    // The stroke has got to x = 50, so its round or square end reaches at most a few pixels
    // further and x = 80 has to be empty.
    EXPECT_TRUE(isClear(live.pixelColor(80, 32)));

    releaseAt(canvas, QPointF(50, 32));
    const QImage committed = rendered();
    EXPECT_TRUE(isRed(committed.pixelColor(30, 32)));
    // This point lies on the last segment, 46 to 50: the commit holds the stroke to its very end.
    EXPECT_TRUE(isRed(committed.pixelColor(48, 32)));
    EXPECT_TRUE(isClear(committed.pixelColor(30, 10)));
    // The same pixel of the same image was clear before the release, which is the difference
    // between the live and the committed picture.
    EXPECT_TRUE(isRed(record->image.pixelColor(30, 32)));
    EXPECT_TRUE(A::undoBtn(window.get())->isEnabled());

    // One stroke is one undo step. After a single click nothing is left to undo, and the redo
    // button alone is enabled.
    A::undoBtn(window.get())->click();
    EXPECT_TRUE(isClear(rendered().pixelColor(30, 32)));
    EXPECT_FALSE(A::undoBtn(window.get())->isEnabled());
    EXPECT_TRUE(A::redoBtn(window.get())->isEnabled());
    A::redoBtn(window.get())->click();
    EXPECT_TRUE(isRed(rendered().pixelColor(30, 32)));
}

// The pen moves on within the interval after an upload, then rests: the
// scene must not keep the stroke as it was before the rest.
TEST_F(EditorHostTest, APenRestingMidStrokeReachesTheSceneOnceTheIntervalIsOver)
{
    // The fixture's clock nowMs decides what counts as too soon, so the test can place the moves
    // exactly within the interval, however slowly the machine runs.
    auto window = openWindow();
    CanvasWidget* canvas = A::canvas(window.get());
    setDrawingColor(window.get(), kRed);
    A::brushSpin(window.get())->setValue(6);
    letThrottlePass();
    pressAndMove(canvas, horizontalLine(10, 25, 32)); // the first move goes up
    // These 10 ms have to stay below LiveUploadThrottle::kIntervalMs. With a shorter interval the
    // moves below would be sent at once and the check after them would fail.
    nowMs += 10;
    for (double x = 29; x <= 80; x += 4)
        moveTo(canvas, QPointF(x, 32));
    // The loop ended at x = 77, so x = 76 belongs to the stroke but not to the upload made at its
    // first move.
    EXPECT_TRUE(isClear(record->liveImage.pixelColor(76, 32))) << "sent within the interval";
    nowMs += LiveUploadThrottle::kIntervalMs; // the pen rests; the slot timer comes
    // No further mouse event is sent, so the picture can get there just through the timer, which
    // needs the event loop that waitUntil runs. The 3000 ms are real time, unlike nowMs.
    EXPECT_TRUE(waitUntil([&] { return isRed(record->liveImage.pixelColor(76, 32)); }, 3000));
    EXPECT_TRUE(isRed(rendered().pixelColor(76, 32)));
    EXPECT_TRUE(isClear(record->image.pixelColor(76, 32))) << "still live, not committed";
}

// The throttle is one object shared by the editors, so an upload from one window uses up the
// interval for the others too. The test walks the fixture's clock to both sides of that limit.
TEST_F(EditorHostTest, LiveUpdatesCloserThanTheThrottleAcrossWindowsAreSentLateAndCommitsAtOnce)
{
    // This source belongs to the test, which releases it at the end. The block below destroys both
    // windows before that.
    obs_source_t* otherSource = createCanvas("other");
    CanvasSource* other = findCanvasSource(otherSource);
    {
        auto first = openWindow();
        auto second = openWindow(other);
        setDrawingColor(first.get(), kRed);
        setDrawingColor(second.get(), kRed);

        letThrottlePass();
        // The interval has passed, so the first window's first move is sent at once and starts the
        // interval that the second window then runs into.
        pressAndMove(A::canvas(first.get()), horizontalLine(10, 30, 20));
        EXPECT_FALSE(record->liveImage.isNull());
        releaseAt(A::canvas(first.get()), QPointF(30, 20)); // the commit goes up at once
        EXPECT_TRUE(isRed(host.renderSource(source).pixelColor(20, 20)));
        // The commit also drops the live image. Were it kept, the source would have two pictures
        // of the stroke, and the older live one could hide the committed one.
        EXPECT_TRUE(record->liveImage.isNull());

        // The clock has stood still since the first window's upload, so this puts the second
        // window exactly one millisecond short of the interval: the last moment at which it still
        // has to wait.
        nowMs += LiveUploadThrottle::kIntervalMs - 1;
        pressAndMove(A::canvas(second.get()), horizontalLine(10, 30, 40));
        EXPECT_TRUE(other->liveImage.isNull()) << "second window uploaded within the interval";
        // Waiting is kept per window, with the window's pointer as the key.
        EXPECT_TRUE(LiveUploadThrottle::shared().isWaiting(second.get()));
        nowMs += 1; // the interval is over: the second window's turn
        // Run by hand instead of waiting for the timer, so the outcome depends on nowMs alone.
        LiveUploadThrottle::shared().runDue();
        // x = 30 is the last point of the line, added after the window had begun to wait. An
        // upload that comes late therefore carries the stroke as it is when sent, not as it was
        // when it was put off.
        EXPECT_TRUE(isRed(other->liveImage.pixelColor(30, 40)));

        // The window commits while it waits for its slot: the commit goes
        // up at once and the stale live image never follows it.
        moveTo(A::canvas(second.get()), QPointF(50, 40));
        // The upload just made by runDue started a new interval, so this move is too early and the
        // window waits again.
        EXPECT_TRUE(LiveUploadThrottle::shared().isWaiting(second.get()));
        releaseAt(A::canvas(second.get()), QPointF(50, 40));
        // The commit has to take the window off the waiting list. Otherwise its turn would come
        // later and put a live image over the committed drawing.
        EXPECT_FALSE(LiveUploadThrottle::shared().isWaiting(second.get()));
        EXPECT_TRUE(isRed(host.renderSource(otherSource).pixelColor(45, 40)));
        letThrottlePass();
        LiveUploadThrottle::shared().runDue();
        // A whole interval has passed and the due uploads were run, yet nothing came: the
        // cancelled turn is really gone.
        EXPECT_TRUE(other->liveImage.isNull());
    }
    ObsHost::releaseSource(otherSource);
}

// A modal box that comes up mid-stroke takes the release. The stroke is
// committed at the user's next press anywhere in the program, or when the
// editor closes, so that it reaches the source and the files and can be
// undone on its own.
TEST_F(EditorHostTest, AStrokeWhoseReleaseWasLostIsCommittedByAPressElsewhereOrByClosing)
{
    {
        auto window = openWindow();
        setDrawingColor(window.get(), kRed);
        pressAndMove(A::canvas(window.get()), horizontalLine(10, 50, 20));
        // A second top-level window placed far to the right, so that the press on it falls outside
        // the editor.
        QWidget box;
        box.setGeometry(2000, 0, 100, 100);
        box.show();
        // The canvas has had no release yet. A new left press means the button went up in the
        // meantime, which is how the editor can tell that the stroke is over.
        pressAt(&box, box.mapToGlobal(QPoint(5, 5)));
        EXPECT_TRUE(isRed(record->image.pixelColor(30, 20)));
        EXPECT_TRUE(A::undoBtn(window.get())->isEnabled());
        // A middle press elsewhere during a held left button ends nothing.
        pressAndMove(A::canvas(window.get()), horizontalLine(10, 50, 40));
        // The event's button is the middle one, but its buttons state still contains the left one.
        // The stroke's own button is therefore known to be down, and the stroke has to stay open.
        QMouseEvent middle(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(box.mapToGlobal(QPoint(5, 5))),
                           Qt::MiddleButton, Qt::LeftButton | Qt::MiddleButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &middle);
        EXPECT_TRUE(isClear(record->image.pixelColor(30, 40)));
        // The stroke left open by the middle press still ends in the usual way, at its own
        // release.
        releaseAt(A::canvas(window.get()), QPointF(50, 40));
        EXPECT_TRUE(isRed(record->image.pixelColor(30, 40)));

        // This third stroke gets neither a release nor a press elsewhere, so close() itself has to
        // commit it before the files are written.
        pressAndMove(A::canvas(window.get()), horizontalLine(10, 50, 60));
        window->close();
    }
    // Empties the source, so that the red found in the reopened editor can come from the saved
    // files alone.
    record->setContent(solidImage(kWidth, kHeight, Qt::transparent));
    // The arguments are the canvas source, the parent and whether this is the co-op editor. The
    // window is built but not shown, which is enough for it to load its files.
    auto reopened = std::make_unique<DrawingWindow>(record, nullptr, false);
    const QImage saved = A::canvas(reopened.get())->compositeImage();
    EXPECT_TRUE(isRed(saved.pixelColor(30, 20)));
    EXPECT_TRUE(isRed(saved.pixelColor(30, 60))) << "the stroke open at the close was saved";
}

TEST_F(EditorHostTest, ClearEmptiesTheSourceAsOneUndoStep)
{
    auto window = openWindow();
    setDrawingColor(window.get(), kRed);
    drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 32));
    ASSERT_TRUE(isRed(rendered().pixelColor(30, 32)));
    // The slot is called directly, not through its button. The rendered source is checked on both
    // sides of it, so the clearing and its undo both have to be pushed out, not just done in the
    // widget.
    QMetaObject::invokeMethod(window.get(), "onClearClicked");
    EXPECT_TRUE(isClear(rendered().pixelColor(30, 32)));
    A::undoBtn(window.get())->click();
    EXPECT_TRUE(isRed(rendered().pixelColor(30, 32)));
}

// ---- jitter ----

TEST_F(EditorHostTest, JitterButtonAndControlsReachTheSource)
{
    // The popup's controls are set without opening it. What counts is that the button, sliders and
    // spin boxes write through to the source's record, and that a slider and its spin box show the
    // same percentage.
    auto window = openWindow();
    LongPressButton* button = A::jitterBtn(window.get());
    ASSERT_FALSE(record->jitterEnabled);
    // click() is a short press, which switches jitter on or off. The starting state asserted above
    // makes this first click the one that switches it on.
    button->click();
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(record->jitterEnabled);

    // The amount is percent * 0.039 + 0.1 pixels: 0 % gives 0.1, 50 % gives 1.95 + 0.1 = 2.05 and
    // 100 % gives 3.9 + 0.1 = 4.0. At 0 % the warp is small but not nil; the button is what
    // switches it off.
    const struct {
        int percent;
        float pixels;
    } amounts[] = {{0, 0.1f}, {50, 2.05f}, {100, 4.0f}};
    for (const auto& c : amounts) {
        A::jitterSlider(window.get())->setValue(c.percent);
        EXPECT_FLOAT_EQ(record->jitterAmount, c.pixels) << c.percent;
        EXPECT_EQ(A::jitterSpin(window.get())->value(), c.percent);
    }
    // The other direction: the spin box moves the slider and the amount, here to 0.39 + 0.1 = 0.49
    // pixels.
    A::jitterSpin(window.get())->setValue(10);
    EXPECT_EQ(A::jitterSlider(window.get())->value(), 10);
    EXPECT_FLOAT_EQ(record->jitterAmount, 10 * 0.039f + 0.1f);

    // The interval is the inverse of a rate. The cases above zero fit 0.3 changes a second for
    // each percent: 20 % gives 6, 50 % gives 15, 100 % gives 30. That rule would give no change at
    // all at 0 %, where one change a second is expected instead.
    const struct {
        int percent;
        float seconds;
    } speeds[] = {{0, 1.0f}, {20, 1.0f / 6.0f}, {50, 1.0f / 15.0f}, {100, 1.0f / 30.0f}};
    for (const auto& c : speeds) {
        A::jitterSpeedSpin(window.get())->setValue(c.percent);
        EXPECT_FLOAT_EQ(record->jitterInterval, c.seconds) << c.percent;
        EXPECT_EQ(A::jitterSpeedSlider(window.get())->value(), c.percent);
    }

    // The source shows warped frames from its own ticks now.
    setDrawingColor(window.get(), kRed);
    drawStroke(A::canvas(window.get()), horizontalLine(10, 80, 32));
    ASSERT_TRUE(host.waitForTicks(3));
    // perf.jitters counts the warped frames. It rises from libobs's own ticks, not from a call
    // made here, so the test has to wait for it, with 5 s as the limit.
    EXPECT_TRUE(waitUntil([&] { return record->perf.jitters > 0; }, 5000));

    button->click();
    EXPECT_FALSE(record->jitterEnabled);
    EXPECT_TRUE(record->imageDirty); // the unwarped drawing goes up next
}

TEST_F(EditorHostTest, SwitchingJitterOffClosesItsOpenPopupOnly)
{
    // Jitter has to be on before its popup is opened, since the click that switches it off is the
    // one under test.
    auto window = openWindow();
    LongPressButton* button = A::jitterBtn(window.get());
    button->click(); // on
    // Toggled directly, because a click on the button would switch jitter itself.
    A::togglePopup(window.get(), Popup::Jitter);
    ASSERT_TRUE(A::popupOpen(window.get(), Popup::Jitter));
    button->click(); // off
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Jitter));
    // The open flag and the widget's visibility are checked separately. If they disagreed, the
    // next toggle would go the wrong way.
    EXPECT_TRUE(A::popup(window.get(), Popup::Jitter)->isHidden());
    button->click(); // on again: the popup stays closed
    button->click();
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Jitter));
}

// ---- scene preview ----

TEST_F(EditorHostTest, ScenePreviewShowsTheCapturedSceneBehindTheDrawing)
{
    // The scene: this canvas over a green one.
    obs_source_t* backdropSource = createCanvas("backdrop");
    // An opaque green that does not occur in the editor's own background, so a green pixel in the
    // canvas widget proves that the scene was captured.
    findCanvasSource(backdropSource)->setContent(solidImage(kWidth, kHeight, Qt::green));
    obs_scene_t* scene = obs_scene_create("scene");
    obs_scene_add(scene, backdropSource);
    // Added after the backdrop, so it lies above it: later items of a scene are drawn over earlier
    // ones.
    obs_scene_add(scene, source);
    hostSetCurrentScene(obs_scene_get_source(scene));
    {
        auto window = openWindow();
        CanvasWidget* canvas = A::canvas(window.get());
        setDrawingColor(window.get(), kRed);
        A::brushSpin(window.get())->setValue(8);
        drawStroke(canvas, horizontalLine(10, 80, 32));
        // Without the preview no timer runs, so an editor that does not show the scene does not
        // capture it either.
        EXPECT_FALSE(A::previewTimer(window.get())->isActive());

        A::previewBtn(window.get())->click();
        EXPECT_TRUE(A::previewBtn(window.get())->isChecked());
        EXPECT_TRUE(A::previewTimer(window.get())->isActive());
        EXPECT_EQ(A::previewTimer(window.get())->interval(), 100);
        // No timer tick has been waited for since the click. The first picture has to be captured
        // when the preview is switched on, or the canvas would still show its plain background
        // here.
        const QImage view = canvas->grab().toImage();
        // The canvas is scaled within its widget, so canvas pixels are converted to widget
        // positions before the grabbed image is probed. Those positions match the image's pixels
        // at a device pixel ratio of 1.
        const QPoint onStroke = canvasToWidget(canvas, QPointF(40, 32));
        const QPoint offStroke = canvasToWidget(canvas, QPointF(40, 10));
        EXPECT_TRUE(isRed(view.pixelColor(onStroke)));
        const QColor behind = view.pixelColor(offStroke);
        EXPECT_GT(behind.green(), 200) << behind.name().toStdString();
        // Low red together with high green tells the backdrop from a light neutral background,
        // where both would be high.
        EXPECT_LT(behind.red(), 40);

        // Off: the checkerboard again, the timer stopped.
        A::previewBtn(window.get())->click();
        EXPECT_FALSE(A::previewTimer(window.get())->isActive());
        const QColor plain = canvas->grab().toImage().pixelColor(offStroke);
        EXPECT_LT(plain.green(), 200);
    }
    // The scene is taken out of the frontend before the test gives up its reference, so the
    // frontend is not left pointing at it.
    hostSetCurrentScene(nullptr);
    obs_scene_release(scene);
    ObsHost::releaseSource(backdropSource);
}

TEST_F(EditorHostTest, ScenePreviewKeepsTheLastPictureWhenACaptureFails)
{
    // Shows first that the preview works, then takes the scene away. Without that first picture
    // the last check could not tell a kept picture from one that came later.
    obs_scene_t* scene = obs_scene_create("scene");
    obs_source_t* backdropSource = createCanvas("backdrop");
    findCanvasSource(backdropSource)->setContent(solidImage(kWidth, kHeight, Qt::green));
    obs_scene_add(scene, backdropSource);
    hostSetCurrentScene(obs_scene_get_source(scene));
    {
        auto window = openWindow();
        CanvasWidget* canvas = A::canvas(window.get());
        A::previewBtn(window.get())->click();
        const QPoint centre = canvasToWidget(canvas, QPointF(48, 32));
        // The starting point: the capture made at the click is on show.
        ASSERT_GT(canvas->grab().toImage().pixelColor(centre).green(), 200);
        hostSetCurrentScene(nullptr); // captures give null images from now on
        // The timer's slot is called directly, so a capture has certainly been tried and has
        // failed before the next check, with no wait for the 100 ms.
        QMetaObject::invokeMethod(window.get(), "onScenePreviewTick");
        // Still green: a null capture is passed over instead of replacing the picture, so the
        // preview does not flicker when a single capture fails.
        EXPECT_GT(canvas->grab().toImage().pixelColor(centre).green(), 200);
    }
    obs_scene_release(scene);
    ObsHost::releaseSource(backdropSource);
}

TEST_F(EditorHostTest, SwitchingThePreviewOffClosesItsPopup)
{
    // The popup is opened with the preview on, then the button is clicked a second time. The
    // popup's settings concern a picture that is no longer shown, so it has to go as well.
    auto window = openWindow();
    A::previewBtn(window.get())->click();
    A::togglePopup(window.get(), Popup::Preview);
    ASSERT_TRUE(A::popupOpen(window.get(), Popup::Preview));
    A::previewBtn(window.get())->click();
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Preview));
    EXPECT_TRUE(A::popup(window.get(), Popup::Preview)->isHidden());
}

// ---- undo and redo keys ----

namespace {

// What a key is expected to do. None also means that the editor does not consume the key.
enum class KeyEffect { Undo, Redo, None };

// One key with its modifiers and the expected effect. The text names the case in failure messages.
struct KeyCase {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyEffect effect;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// KeyCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.what;
}

// Counts the key events that reach a widget's own handlers: an event an
// application filter consumed never arrives.
class KeySpy : public QObject {
public:
    // A filter on the target itself runs after those on the application, so an event it sees was
    // let through by the editors' filters. Qt takes the filter off again when the spy is
    // destroyed.
    explicit KeySpy(QObject* target) { target->installEventFilter(this); }
    int overrides = 0;
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        overrides += event->type() == QEvent::ShortcutOverride;
        presses += event->type() == QEvent::KeyPress;
        // False passes the event on, so watching it does not change what happens to it.
        return false;
    }
};

// Sends a key as Qt does: ShortcutOverride first, then KeyPress. Returns
// whether each was consumed before it reached the target.
std::pair<bool, bool> sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    // The spy is new for each call, so its counts begin at zero and belong to this key alone.
    KeySpy spy(target);
    QKeyEvent overrideEvent(QEvent::ShortcutOverride, key, modifiers);
    QCoreApplication::sendEvent(target, &overrideEvent);
    // Sent whatever became of the override, so the two results are independent. In Qt an accepted
    // ShortcutOverride keeps a shortcut from firing and lets the key arrive as an ordinary press.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    // Zero means that the event did not get as far as the target. A press that the target ignores
    // may go on to its parents, but the spy watches the target only.
    return {spy.overrides == 0, spy.presses == 0};
}

bool activate(QWidget* window)
{
    // Activation is asynchronous: the window counts as active once its event has been handled, so
    // the event loop has to run. False after 5 s, which is why callers wrap this in ASSERT_TRUE.
    window->activateWindow();
    return waitUntil([window] { return window->isActiveWindow(); }, 5000);
}

} // namespace

// Runs its tests once for each KeyCase, with a fresh fixture and therefore an empty undo history.
class UndoKeysTest : public EditorHostTest, public testing::WithParamInterface<KeyCase> {};

// Two strokes, the second undone: an undo removes the first, a redo brings
// back the second, anything else leaves the first alone.
TEST_P(UndoKeysTest, ActOnTheActiveEditor)
{
    const KeyCase& c = GetParam();
    auto window = openWindow();
    CanvasWidget* canvas = A::canvas(window.get());
    setDrawingColor(window.get(), kRed);
    // The two strokes are 24 px apart, so one can be probed without touching the other.
    drawStroke(canvas, horizontalLine(10, 50, 20));
    drawStroke(canvas, horizontalLine(10, 50, 44));
    // Done through the canvas and before the log capture starts, so it leaves one step in each
    // direction and does not count among the logged actions.
    canvas->undo();
    ASSERT_TRUE(activate(window.get()));

    LogCapture log;
    const auto [overrideTaken, pressTaken] = sendKey(canvas, c.key, c.modifiers);
    const QImage shown = rendered();
    const bool first = isRed(shown.pixelColor(30, 20));
    const bool second = isRed(shown.pixelColor(30, 44));
    switch (c.effect) {
    case KeyEffect::Undo:
        EXPECT_FALSE(first) << c.what;
        EXPECT_FALSE(second) << c.what;
        // Exactly one, although both the ShortcutOverride and the KeyPress are consumed. If each
        // of them acted, one key would undo two strokes.
        EXPECT_EQ(log.count("-> canvas UNDO"), 1);
        break;
    case KeyEffect::Redo:
        EXPECT_TRUE(first) << c.what;
        EXPECT_TRUE(second) << c.what;
        EXPECT_EQ(log.count("-> canvas REDO"), 1);
        break;
    case KeyEffect::None:
        EXPECT_TRUE(first) << c.what;
        EXPECT_FALSE(second) << c.what;
        // A key that is not an undo key is not logged at all, so ordinary typing does not fill the
        // log.
        EXPECT_EQ(log.count("[QL-Undo]"), 0) << c.what;
        break;
    }
    // Both events are taken or neither is. Taking just the override would let the press through to
    // the widget; taking just the press would leave the key open to a shortcut elsewhere.
    EXPECT_EQ(overrideTaken, c.effect != KeyEffect::None) << c.what;
    EXPECT_EQ(pressTaken, c.effect != KeyEffect::None) << c.what;
}

// Ctrl is required, as the cases without it show. Shift turns Z from undo to redo but changes
// nothing for Y, and Alt makes no difference to Ctrl+Z. Ctrl+X checks that Ctrl alone is not
// enough.
INSTANTIATE_TEST_SUITE_P(
    Keys, UndoKeysTest,
    testing::Values(KeyCase{"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, KeyEffect::Undo},
                    KeyCase{"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, KeyEffect::Redo},
                    KeyCase{"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier, KeyEffect::Redo},
                    KeyCase{"Ctrl+Shift+Y", Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier, KeyEffect::Redo},
                    KeyCase{"Ctrl+Alt+Z still undoes", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier,
                            KeyEffect::Undo},
                    KeyCase{"Z alone", Qt::Key_Z, Qt::NoModifier, KeyEffect::None},
                    KeyCase{"Shift+Z", Qt::Key_Z, Qt::ShiftModifier, KeyEffect::None},
                    KeyCase{"Ctrl+X", Qt::Key_X, Qt::ControlModifier, KeyEffect::None}));

TEST_F(EditorHostTest, UndoKeysWorkInTheActiveEditorOnlyAndAreLoggedByEvery)
{
    // Two editors watch the same application events, so a key reaches both filters wherever it is
    // sent. Which of them acts depends on the active window, not on the widget that receives the
    // key.
    obs_source_t* otherSource = createCanvas("other");
    {
        auto first = openWindow();
        auto second = openWindow(findCanvasSource(otherSource));
        setDrawingColor(first.get(), kRed);
        setDrawingColor(second.get(), kRed);
        drawStroke(A::canvas(first.get()), horizontalLine(10, 50, 20));
        drawStroke(A::canvas(second.get()), horizontalLine(10, 50, 20));
        QWidget mainWindow; // stands in for the OBS main window
        mainWindow.resize(200, 100);
        mainWindow.show();

        // The main window is active: the keys are logged by both editors,
        // consumed by none, and nothing is undone.
        ASSERT_TRUE(activate(&mainWindow));
        // Starts after the strokes and the activation, so what it counts comes from the one key
        // sent below.
        LogCapture log;
        auto [overrideTaken, pressTaken] = sendKey(&mainWindow, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_FALSE(overrideTaken);
        EXPECT_FALSE(pressTaken);
        // Each editor logs both events for itself (Qt may hand a key on to
        // the parent widgets too, so each may be seen more than once).
        EXPECT_GE(log.count("ShortcutOverride key=Z | thisActive=0"), 2) << log.lines().join("\n").toStdString();
        EXPECT_GE(log.count("KeyPress         key=Z | thisActive=0"), 2) << log.lines().join("\n").toStdString();
        // With the main window active neither editor may take itself for the active one, or it
        // would steal the undo key from the main window.
        EXPECT_EQ(log.count("thisActive=1"), 0);
        EXPECT_EQ(log.count("-> canvas"), 0);
        EXPECT_TRUE(isRed(rendered().pixelColor(30, 20)));
        EXPECT_TRUE(isRed(host.renderSource(otherSource).pixelColor(30, 20)));

        // The second editor is active: a key sent anywhere undoes there only.
        ASSERT_TRUE(activate(second.get()));
        // Sent to the first editor's canvas while the second editor is active. The stroke that
        // goes is the second's: the receiver of the key does not matter.
        sendKey(A::canvas(first.get()), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(isRed(rendered().pixelColor(30, 20)));
        EXPECT_TRUE(isClear(host.renderSource(otherSource).pixelColor(30, 20)));

        // Auto-repeat: each key press event is one step.
        ASSERT_TRUE(activate(first.get()));
        // The first editor now has two strokes, at y = 20 and y = 44, for the two repeated presses
        // to remove.
        drawStroke(A::canvas(first.get()), horizontalLine(10, 50, 44));
        for (int i = 0; i < 2; ++i) {
            // The last argument marks the event as auto-repeat. No ShortcutOverride comes before
            // it, so the undo has to hang on the KeyPress alone.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(), true);
            QCoreApplication::sendEvent(A::canvas(first.get()), &repeat);
        }
        EXPECT_TRUE(isClear(rendered().pixelColor(30, 20)));
        EXPECT_TRUE(isClear(rendered().pixelColor(30, 44)));
    }
    ObsHost::releaseSource(otherSource);
}

// ---- popups ----

class PopupTest : public EditorHostTest, public testing::WithParamInterface<Popup> {};

// Runs for each popup in turn, since they share the same rules for placing, closing and toggling
// although their anchors differ.
TEST_P(PopupTest, OpensUnderItsAnchorAndClosesOnPressesElsewhere)
{
    const Popup which = GetParam();
    auto window = openWindow();
    QFrame* popup = A::popup(window.get(), which);
    QWidget* anchor = A::anchor(window.get(), which);
    ASSERT_TRUE(popup->isHidden());
    ASSERT_FALSE(A::popupOpen(window.get(), which));

    A::togglePopup(window.get(), which);
    ASSERT_TRUE(A::popupOpen(window.get(), which));
    EXPECT_TRUE(popup->isVisible());
    // The popup's position is relative to the window, so the anchor's corner is mapped into the
    // window first.
    const QPoint anchorInWindow = anchor->mapTo(window.get(), QPoint(0, 0));
    // Left edges are aligned unless that would bring the popup within 4 px of the window's side.
    // In a 900 px window a 248 px popup can start at 648 at most, so an anchor at 700 gives 648
    // and one at 2 gives 4. std::clamp needs its lower limit not to exceed the upper one, so the
    // window has to be at least 8 px wider than the popup.
    const QPoint expected(std::clamp(anchorInWindow.x(), 4, window->width() - popup->width() - 4),
                          anchorInWindow.y() + anchor->height() + 4);
    EXPECT_EQ(popup->pos(), expected);
    EXPECT_LE(popup->geometry().right(), window->width() - 4);

    // Presses inside the popup or on its anchor keep it open (the anchor's
    // own toggle decides); the press is never consumed.
    const QPoint insidePopup = popup->mapToGlobal(QPoint(popup->width() - 1, popup->height() - 1));
    QMouseEvent inside(QEvent::MouseButtonPress, QPointF(popup->mapFromGlobal(insidePopup)),
                       QPointF(insidePopup), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(popup, &inside);
    EXPECT_TRUE(A::popupOpen(window.get(), which));
    // If the press on the anchor closed the popup, the click that follows on release would find it
    // closed and open it again, and the control could no longer close it.
    const QPoint onAnchor = anchor->mapToGlobal(QPoint(0, 0));
    QMouseEvent anchorPress(QEvent::MouseButtonPress, QPointF(0, 0), QPointF(onAnchor), Qt::RightButton,
                            Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(anchor, &anchorPress);
    EXPECT_TRUE(A::popupOpen(window.get(), which));

    // A press on another window closes it, whatever the button.
    QWidget mainWindow;
    // Starts 50 px to the right of the editor, so the two windows do not overlap.
    mainWindow.setGeometry(window->geometry().right() + 50, 0, 100, 100);
    mainWindow.show();
    const QPoint elsewhere = mainWindow.mapToGlobal(QPoint(10, 10));
    // A precondition of the check below: inside is judged by global position, so a point that
    // happened to lie over the popup would rightly keep it open.
    ASSERT_FALSE(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()).contains(elsewhere));
    bool reachedTarget = false;
    // Notes that the press arrived at the window it was meant for. The editor closes its popup on
    // the way but must not swallow the user's click.
    struct PressSpy : QObject {
        bool* seen;
        explicit PressSpy(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                *seen = true;
            // Lets the press continue to the widget.
            return false;
        }
    } spy(&reachedTarget);
    mainWindow.installEventFilter(&spy);
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(elsewhere), Qt::MiddleButton,
                        Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&mainWindow, &outside);
    EXPECT_TRUE(reachedTarget);
    EXPECT_FALSE(A::popupOpen(window.get(), which));
    EXPECT_TRUE(popup->isHidden());

    // Toggled twice by its control: open, then closed.
    A::togglePopup(window.get(), which);
    EXPECT_TRUE(A::popupOpen(window.get(), which));
    A::togglePopup(window.get(), which);
    EXPECT_FALSE(A::popupOpen(window.get(), which));
    EXPECT_TRUE(popup->isHidden());
}

// The expected place is worked out anew for each width, as the tool bar may move its anchors when
// it is laid out again.
TEST_P(PopupTest, FollowsResizesAndStaysFourPixelsInside)
{
    const Popup which = GetParam();
    auto window = openWindow();
    QFrame* popup = A::popup(window.get(), which);
    A::togglePopup(window.get(), which);
    ASSERT_TRUE(A::popupOpen(window.get(), which));

    // The tool bar sets the window's least width; at that width and at a
    // wide one the popup stays under its anchor and 4 px inside.
    for (int width : {window->minimumSizeHint().width(), 1600}) {
        window->resize(width, 600);
        // Resizing leaves the layout to later events. Without this the anchor and the popup could
        // still be at their old places.
        QCoreApplication::processEvents();
        const QPoint anchorInWindow = A::anchor(window.get(), which)->mapTo(window.get(), QPoint(0, 0));
        EXPECT_EQ(popup->x(), std::clamp(anchorInWindow.x(), 4, window->width() - popup->width() - 4)) << width;
        EXPECT_EQ(popup->y(), anchorInWindow.y() + A::anchor(window.get(), which)->height() + 4);
        // right() is x + width - 1 in Qt, so 1 is added to get the true outer edge: a popup at 648
        // with a width of 248 ends at 896, exactly 4 px inside a window of 900.
        EXPECT_LE(popup->geometry().right() + 1, window->width() - 4) << width;
    }
}

// The same six popups that the construction test expects to start closed. A new one has to be
// added in both places.
INSTANTIATE_TEST_SUITE_P(Each, PopupTest,
                         testing::Values(Popup::Color, Popup::Jitter, Popup::Fill, Popup::Shapes, Popup::Preview,
                                         Popup::Layers));

TEST_F(EditorHostTest, APressOutsideClosesThePopupsOfEveryEditor)
{
    // A single press has to serve both editors, neither of which is the window pressed. Popups of
    // one editor alone would not show that the other one listens too.
    obs_source_t* otherSource = createCanvas("other");
    {
        auto first = openWindow();
        auto second = openWindow(findCanvasSource(otherSource));
        A::togglePopup(first.get(), Popup::Fill);
        A::togglePopup(first.get(), Popup::Color);
        A::togglePopup(second.get(), Popup::Jitter);
        QWidget mainWindow;
        // Far to the right, so the press does not fall on a popup of either editor.
        mainWindow.setGeometry(2000, 0, 100, 100);
        mainWindow.show();
        pressAt(&mainWindow, mainWindow.mapToGlobal(QPoint(5, 5)));
        EXPECT_FALSE(A::popupOpen(first.get(), Popup::Fill));
        EXPECT_FALSE(A::popupOpen(first.get(), Popup::Color));
        EXPECT_FALSE(A::popupOpen(second.get(), Popup::Jitter));
    }
    ObsHost::releaseSource(otherSource);
}

TEST_F(EditorHostTest, ChoosingAnotherToolClosesTheShapesPopup)
{
    // Shapes is both a tool and the owner of a popup, so its popup makes sense just as long as
    // that tool is chosen.
    auto window = openWindow();
    QButtonGroup* tools = A::toolGroup(window.get());
    A::shapesBtn(window.get())->click(); // Shapes tool and its popup
    // The button group's ids are the tool values themselves, which is what lets checkedId() be
    // compared with one and button() look one up.
    EXPECT_EQ(tools->checkedId(), int(Shapes));
    ASSERT_TRUE(A::popupOpen(window.get(), Popup::Shapes));
    tools->button(Eraser)->click();
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Shapes));
    EXPECT_TRUE(A::popup(window.get(), Popup::Shapes)->isHidden());
}

TEST_F(EditorHostTest, PinningTheLayersMovesThePanelBesideTheCanvas)
{
    // The layers are shown in one of two panels: in the popup or pinned beside the canvas. Pinning
    // has to close the first when it shows the second, so the list is not on screen twice.
    auto window = openWindow();
    A::togglePopup(window.get(), Popup::Layers);
    ASSERT_TRUE(A::popupOpen(window.get(), Popup::Layers));
    QMetaObject::invokeMethod(window.get(), "onLayerPinToggled");
    EXPECT_TRUE(A::layersPinned(window.get()));
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Layers));
    EXPECT_TRUE(A::popup(window.get(), Popup::Layers)->isHidden());
    EXPECT_TRUE(A::pinnedLayerPanel(window.get())->isVisible());

    // With the pinned panel in view the popup would only repeat it, so its button has no effect
    // until the panel is unpinned.
    A::layersBtn(window.get())->click(); // does nothing while pinned
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Layers));

    QMetaObject::invokeMethod(window.get(), "onLayerPinToggled");
    EXPECT_FALSE(A::layersPinned(window.get()));
    EXPECT_TRUE(A::pinnedLayerPanel(window.get())->isHidden());
    EXPECT_FALSE(A::popupOpen(window.get(), Popup::Layers)); // not reopened
}

TEST_F(EditorHostTest, TheLayersPopupFollowsTheNumberOfLayers)
{
    // The popup is open while layers are added, so it has to resize itself in place instead of
    // taking its size at the next opening.
    auto window = openWindow();
    QFrame* popup = A::popup(window.get(), Popup::Layers);
    A::togglePopup(window.get(), Popup::Layers);
    const int oneLayer = popup->height();
    A::canvas(window.get())->addLayer();
    A::canvas(window.get())->addLayer();
    // The new height comes with the pending layout events; read before them it could still be the
    // old one.
    QCoreApplication::processEvents();
    EXPECT_GT(popup->height(), oneLayer);
    // More layers make the popup taller, not wider.
    EXPECT_EQ(popup->width(), 248);
}

namespace {

// Every row of the panel shows its buttons within the panel's width, and its
// name within the room the row leaves it: whole, or cut with "…".
void expectRowsFitThePanel(CanvasWidget* canvas, LayerPanel* panel)
{
    QCoreApplication::processEvents();
    // Rows thrown away with deleteLater are still children until their DeferredDelete event is
    // handled, and processEvents does not deliver those when no event loop is running. Sent here
    // by hand, then the layout gets another turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QWidget* viewport = panel->scrollArea()->viewport();
    // The list's visible area must itself end within the panel. Otherwise a button could be inside
    // the viewport and still be cut off on screen.
    ASSERT_LE(viewport->mapTo(panel, QPoint(viewport->width(), 0)).x(), panel->width());
    // With no rows the loop below would check nothing and pass.
    ASSERT_FALSE(panel->rows().isEmpty());
    for (qsizetype r = 0; r < panel->rows().size(); ++r) {
        QWidget* row = panel->rows().at(r);
        // The rows need not be in the order of the layers, so the row's own index table gives the
        // layer it stands for.
        const QString name = canvas->layers().at(panel->rowLayerIndices().at(r)).name;
        SCOPED_TRACE(name.toStdString());
        const QList<QToolButton*> buttons = row->findChildren<QToolButton*>();
        EXPECT_EQ(buttons.size(), 3); // the eye and the two arrows
        for (QToolButton* button : buttons) {
            // Measured against the viewport and not the row, since a row that grew too wide would
            // contain its buttons and still push them out of view.
            const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
            EXPECT_GE(shown.left(), 0);
            // right() is the last pixel that belongs to the button, hence the comparison with
            // width - 1.
            EXPECT_LE(shown.right(), viewport->width() - 1) << button->toolTip().toStdString();
        }
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull())
                continue; // the thumbnail
            const QString text = label->text();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->width());
            // A cut name has to be a beginning of the real one: "Layer 3 wi…" without its last
            // character is "Layer 3 wi", which the full name starts with. Text cut without the
            // ellipsis fails.
            EXPECT_TRUE(text == name || (text.endsWith(QChar(0x2026)) && name.startsWith(text.chopped(1))))
                << text.toStdString();
        }
    }
}

} // namespace

// Takes the same names through the popup, a reordering, the pinned panel and a list long enough to
// scroll, as the room for a name differs between them.
TEST_F(EditorHostTest, LongLayerNamesAreCutToTheirRowsAndEveryRowKeepsItsButtons)
{
    auto window = openWindow();
    CanvasWidget* canvas = A::canvas(window.get());
    // Two more layers beside the first give the indices 0 to 2 used below.
    canvas->addLayer();
    canvas->addLayer();
    canvas->setLayerName(2, QStringLiteral("Layer 3 with a long name that does not fit anywhere at all"));
    // One wide word without a space, so it cannot be made to fit by breaking the line.
    canvas->setLayerName(0, QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
    A::togglePopup(window.get(), Popup::Layers);
    {
        // The trace puts the panel's state in front of failures reported by the shared helper,
        // which would otherwise all point to the same lines.
        SCOPED_TRACE("popup");
        expectRowsFitThePanel(canvas, A::layerPanel(window.get()));
    }
    canvas->moveLayer(0, 2); // as a drop does it
    {
        SCOPED_TRACE("popup after a drop");
        expectRowsFitThePanel(canvas, A::layerPanel(window.get()));
    }
    QMetaObject::invokeMethod(window.get(), "onLayerPinToggled");
    {
        SCOPED_TRACE("pinned");
        expectRowsFitThePanel(canvas, A::pinnedLayerPanel(window.get()));
    }
    for (int i = 0; i < 10; ++i)
        canvas->addLayer(); // the list scrolls: its bar takes room too
    // 3 + 10 layers make 13, so 12 is the last index.
    canvas->setLayerName(12, QStringLiteral("Another layer with a name far too long for the panel"));
    {
        SCOPED_TRACE("pinned with a scroll bar");
        expectRowsFitThePanel(canvas, A::pinnedLayerPanel(window.get()));
    }
    // Unpinning does not reopen the popup, so it is toggled open explicitly before its rows are
    // measured.
    QMetaObject::invokeMethod(window.get(), "onLayerPinToggled");
    A::togglePopup(window.get(), Popup::Layers);
    {
        SCOPED_TRACE("popup with a scroll bar");
        expectRowsFitThePanel(canvas, A::layerPanel(window.get()));
    }
}

// ---- brush size, colour and swatch ----

TEST_F(EditorHostTest, BrushSpinAndSliderFollowEachOther)
{
    auto window = openWindow();
    QSpinBox* spin = A::brushSpin(window.get());
    QSlider* slider = A::brushSlider(window.get());
    spin->setValue(400);
    // The slider ends at 150 while the spin box goes further. Its capped value must not be written
    // back to the spin box; the stroke of 400 below depends on that.
    EXPECT_EQ(slider->value(), 150);
    slider->setValue(20);
    EXPECT_EQ(spin->value(), 20);

    Stroke committed;
    QObject::connect(A::canvas(window.get()), &CanvasWidget::strokeCommitted, [&](Stroke s) { committed = s; });
    // Set again because the slider has brought the size down to 20. The committed width then shows
    // that the spin box's value is used and not the slider's 150.
    spin->setValue(400);
    // A press and release at a single point still commits a stroke.
    drawStroke(A::canvas(window.get()), {QPointF(40, 30)});
    EXPECT_FLOAT_EQ(committed.width, 400.0f);
}

TEST_F(EditorHostTest, OpacityGivesTheDrawingColourItsAlphaAndTheSwatchItsName)
{
    auto window = openWindow();
    Stroke committed;
    QObject::connect(A::canvas(window.get()), &CanvasWidget::strokeCommitted, [&](Stroke s) { committed = s; });
    // 50 % of 255 is 127.5, cut to 127, which is 7f in hexadecimal. The swatch's style sheet takes
    // the form #AARRGGBB, so black at half opacity reads #7f000000.
    A::opacitySlider(window.get())->setValue(50);
    EXPECT_EQ(A::opacityLabel(window.get())->text(), QStringLiteral("50%"));
    EXPECT_TRUE(A::colorToggleBtn(window.get())->styleSheet().contains(QStringLiteral("#7f000000")));
    drawStroke(A::canvas(window.get()), {QPointF(40, 30)});
    EXPECT_EQ(committed.color, QColor(0, 0, 0, 127));

    // 18, 52, 86 are 12, 34, 56 in hexadecimal. The stored colour gets the full alpha of 255 in
    // place of the 10 passed in, while the swatch combines the colour with the 7f of the opacity
    // slider.
    setDrawingColor(window.get(), QColor(18, 52, 86, 10)); // the picker's alpha is not the opacity
    EXPECT_EQ(A::color(window.get()), QColor(18, 52, 86, 255));
    EXPECT_TRUE(A::colorToggleBtn(window.get())->styleSheet().contains(QStringLiteral("#7f123456")));
    setDrawingColor(window.get(), QColor()); // invalid: ignored
    EXPECT_EQ(A::color(window.get()), QColor(18, 52, 86, 255));
}

// ---- the source goes ----

TEST_F(EditorHostTest, RemovingTheSourceClosesTheWindowWithoutWritingFiles)
{
    auto window = openWindow();
    // Worked out before the removal, while the window still has its source key.
    const QString folder = canvasDataDir(A::sourceKey(window.get()));
    ASSERT_FALSE(A::sourceKey(window.get()).isEmpty());
    setDrawingColor(window.get(), kRed);
    drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 20));
    // Without a pending save the check for absent files would prove little: the timer has to be
    // stopped by the removal, or it would write a folder for a source that is gone.
    ASSERT_TRUE(A::saveTimer(window.get())->isActive()); // an autosave is pending

    // OBS may emit the signal on any thread.
    std::thread([this] { obs_source_remove(source); }).join();
    // Widgets may be touched on the GUI thread only, so the signal's handler has to queue the
    // closing. After join() the signal has been emitted, yet the event loop has not run.
    EXPECT_TRUE(window->isVisible()); // nothing happened on that thread
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 5000));
    EXPECT_TRUE(A::sourceRemoved(window.get()));
    EXPECT_FALSE(A::saveTimer(window.get())->isActive());
    EXPECT_FALSE(QDir(folder).exists()) << folder.toStdString();
    // The tool settings are saved all the same.
    EXPECT_TRUE(QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas")).contains("brushSize"));

    // The window's reference is dropped with the window; then OBS destroys it.
    obs_weak_source_t* weak = obs_source_get_weak_source(source);
    obs_source_release(source);
    // The reference has been given up, so the fixture's pointer is cleared and cannot be released
    // a second time.
    source = nullptr;
    window.reset();
    // libobs destroys sources on a queue of its own, so releasing the last reference does not mean
    // that the destruction is done.
    obs_wait_for_destroy_queue();
    // Null shows that no strong reference remains, so the window gave back the one it held.
    EXPECT_EQ(obs_weak_source_get_source(weak), nullptr);
    obs_weak_source_release(weak);
}

TEST_F(EditorHostTest, ClosingNormallyWritesTheCanvasFiles)
{
    auto window = openWindow();
    const QString folder = canvasDataDir(A::sourceKey(window.get()));
    setDrawingColor(window.get(), kRed);
    drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 20));
    window->close();
    // close() has saved already; a timer still running would write the same files again.
    EXPECT_FALSE(A::saveTimer(window.get())->isActive());
    EXPECT_TRUE(QFile::exists(folder + "/canvas_layers.json"));
    EXPECT_TRUE(QFile::exists(folder + "/canvas_layer_0.png"));
    // The flattened picture of the canvas, beside the separate file for the layer and the list of
    // layers.
    const QImage flat(folder + "/canvas.png");
    ASSERT_FALSE(flat.isNull());
    EXPECT_TRUE(isRed(flat.pixelColor(30, 20)));
}

namespace {

// A box the editor showed.
struct AnsweredBox {
    // Copies of what the box showed, taken while it was open, so the test can look at them after
    // the box has been closed.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    Qt::TextFormat format = Qt::AutoText;
};

// Answers the next message box by clicking the button with that text.
void clickInNextBox(const QString& button, AnsweredBox* seen)
{
    // Has to be called before the action that brings up the box, because the modal box blocks that
    // action until it is answered. The struct behind seen must live until then.
    answerNextModal([button, seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seen->icon = box->icon();
        seen->text = box->text();
        seen->format = box->textFormat();
        // A box may have no default or escape button; the text then stays empty.
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen->escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        // The texts are gathered in a loop of their own before the click, since the click ends the
        // box and the search stops at the first match.
        for (QAbstractButton* each : box->buttons())
            seen->buttons.append(each->text());
        for (QAbstractButton* each : box->buttons())
            if (each->text() == button)
                return each->click();
        // No button matched. The box is dismissed all the same, as it would otherwise keep its own
        // event loop running and the test would hang instead of failing.
        box->reject();
        FAIL() << "no button " << button.toStdString();
    });
}

} // namespace

// An editor with a red stroke whose canvas folder cannot be made: a file
// stands in its place.
class EditorSaveFailsTest : public EditorHostTest {
protected:
    void SetUp() override
    {
        EditorHostTest::SetUp();
        window = openWindow();
        setDrawingColor(window.get(), kRed);
        drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 20));
        folder = canvasDataDir(A::sourceKey(window.get()));
        // Makes the parent folders only, so that the path of the canvas folder itself is free for
        // the file.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
        // The file stays on disk when the QFile goes out of scope. A folder cannot be made where a
        // file of the same name exists, so saving fails in the same way on each try.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)) << folder.toStdString();
    }
    void TearDown() override
    {
        // The window goes first, since the base class then takes down the source and the host that
        // the window works on.
        window.reset();
        EditorHostTest::TearDown();
    }

    std::unique_ptr<DrawingWindow> window;
    QString folder;
};

TEST_F(EditorSaveFailsTest, ClosingKeepsTheEditorOpenAndSaysWhy)
{
    AnsweredBox box;
    // Armed before close(), which does not return until the box has been answered.
    clickInNextBox(QStringLiteral("OK"), &box);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    // Plain text shows the folder's path literally. With automatic detection, characters in a path
    // could be taken for markup.
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(folder))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("could not create the folder"))) << box.text.toStdString();
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});

    // Once the folder can be written, closing saves the drawing and closes.
    ASSERT_TRUE(QFile::remove(folder));
    // No answer has been set up here, as a successful close shows no box.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    const QImage flat(folder + "/canvas.png");
    ASSERT_FALSE(flat.isNull());
    EXPECT_TRUE(isRed(flat.pixelColor(30, 20)));
}

TEST_F(EditorSaveFailsTest, ClosingAgainLeavesTheChoiceToTheUser)
{
    AnsweredBox first;
    // The first failing close merely informs; the choice is offered from the second one on, so
    // this box has to be got past first.
    clickInNextBox(QStringLiteral("OK"), &first);
    ASSERT_FALSE(window->close());

    // Each further failing close asks; keeping it open is the default.
    AnsweredBox keep;
    clickInNextBox(QStringLiteral("Keep Open"), &keep);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(keep.icon, QMessageBox::Warning);
    EXPECT_EQ(keep.format, Qt::PlainText);
    EXPECT_EQ(keep.buttons.size(), 2);
    EXPECT_TRUE(keep.buttons.contains(QStringLiteral("Close Without Saving")));
    // Both Enter and Escape keep the editor open, so losing the drawing takes a deliberate click
    // on the other button.
    EXPECT_EQ(keep.defaultButton, QStringLiteral("Keep Open"));
    EXPECT_EQ(keep.escapeButton, QStringLiteral("Keep Open"));
    EXPECT_TRUE(keep.text.contains(QDir::toNativeSeparators(folder))) << keep.text.toStdString();

    AnsweredBox discard;
    clickInNextBox(QStringLiteral("Close Without Saving"), &discard);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // The third failing close gives the same message as the second: having kept the editor open
    // once changes nothing.
    EXPECT_EQ(discard.text, keep.text);
    // Still the file put there in SetUp, so closing without saving neither removed nor replaced
    // it.
    EXPECT_TRUE(QFileInfo(folder).isFile()); // nothing written in its place
}

namespace {

// A canvas source type whose destroy callback waits for the test, so that a
// record outlives its last reference for as long as the test needs.
std::promise<void>* destroyGate = nullptr;
// The canvas type's own destroy callback, kept so that the gated one can hand over to it once the
// test lets it.
void (*realDestroy)(void*) = nullptr;

void gatedDestroy(void* data)
{
    // Without a gate the callback passes straight through. A promise gives out its future just
    // once, so one gate serves the destruction of one source; a second would throw. The wait has
    // to be off the test's thread, or the release that leads here could not return to open the
    // gate.
    if (destroyGate)
        destroyGate->get_future().wait();
    realDestroy(data);
}

} // namespace

TEST_F(EditorHostTest, ASourceWhoseReferenceCannotBeTakenIsTreatedAsGone)
{
    // Static, so the lambda runs once and realDestroy is taken from the untouched callback. The
    // type differs from the real canvas source in its id and its destroy callback alone.
    static obs_source_info info = [] {
        obs_source_info gated = makeCanvasSourceInfo();
        realDestroy = gated.destroy;
        gated.id = "quenlark_canvas_gated";
        gated.destroy = gatedDestroy;
        return gated;
    }();
    obs_register_source(&info);
    // Lives on this test's stack, so destroyGate has to be cleared before the test ends, and after
    // the waiting callback is through with it.
    std::promise<void> gate;
    destroyGate = &gate;
    IsolatedSettings& store = settings;

    obs_source_t* dying = obs_source_create("quenlark_canvas_gated", "dying", nullptr, nullptr);
    // Looked up while the test still holds a reference; the pointer stays usable after the release
    // because the gate holds up the destruction.
    CanvasSource* dyingRecord = findCanvasSource(dying);
    ASSERT_NE(dyingRecord, nullptr);
    obs_source_release(dying); // the last reference: destruction is under way
    // The state under test: the record exists, but libobs no longer hands out references to its
    // source. An editor that kept the bare pointer would be left with freed memory.
    ASSERT_EQ(obs_source_get_ref(dying), nullptr);

    LogCapture log;
    // The window is built in that gap. It has to notice the refused reference in its constructor
    // and go on without a source, since there is no later removal signal to rely on.
    auto window = std::make_unique<DrawingWindow>(dyingRecord, nullptr, false);
    EXPECT_EQ(A::canvasSource(window.get()), nullptr);
    EXPECT_EQ(A::obsSource(window.get()), nullptr);
    EXPECT_TRUE(A::sourceRemoved(window.get()));
    EXPECT_TRUE(A::sourceKey(window.get()).isEmpty());
    // The canvas still has the proper size, so the window is usable until it closes.
    EXPECT_EQ(A::canvas(window.get())->layers().first().image.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(log.count("being destroyed"), 1);

    // Now the record goes.
    gate.set_value();
    obs_wait_for_destroy_queue();
    destroyGate = nullptr;
    EXPECT_EQ(findCanvasSource(dying), nullptr);

    // Whatever the user does, the window never reaches the record again.
    window->show();
    window->resize(900, 600);
    QCoreApplication::processEvents();
    // An upload would now be due at the first move, so the stroke below takes the path that would
    // reach the record if the window still had it.
    letThrottlePass();
    drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 20));
    A::previewBtn(window.get())->click();
    A::jitterBtn(window.get())->click();
    A::jitterSlider(window.get())->setValue(90);
    QMetaObject::invokeMethod(window.get(), "onClearClicked");
    // The queued removal closes it, without files.
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 5000));
    // Folders are listed too, so an empty canvas folder would also fail the check. The settings
    // file is all that may be there.
    const QStringList files = QDir(store.storeFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(files, QStringList{QStringLiteral("Canvas.conf")});
}

// ---- construction ----

TEST_F(EditorHostTest, ANewWindowTakesTheDefaultPlaceAndStartsWithThePreviewOff)
{
    // Built directly and not through openWindow, so the place and size are those the constructor
    // chose.
    auto window = std::make_unique<DrawingWindow>(record, nullptr, false);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quenlark Canvas \u2014 Riza"));
    // Worked out from the screen in use, so the test does not depend on one resolution.
    const QRect expected = defaultEditorGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(window->size(), expected.size());
    EXPECT_EQ(window->pos(), expected.topLeft());
    EXPECT_FALSE(A::previewBtn(window.get())->isChecked());
    EXPECT_FALSE(A::previewTimer(window.get())->isActive());
    EXPECT_FALSE(A::undoBtn(window.get())->isEnabled());
    EXPECT_FALSE(A::redoBtn(window.get())->isEnabled());
    EXPECT_EQ(A::canvas(window.get())->layers().first().image.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(A::canvas(window.get())->minimumSize(), QSize(320, 180));
    // Strong focus takes both a click and the Tab key, so the canvas can receive keys after the
    // user draws on it.
    EXPECT_EQ(A::canvas(window.get())->focusPolicy(), Qt::StrongFocus);
    for (Popup p : {Popup::Color, Popup::Jitter, Popup::Fill, Popup::Shapes, Popup::Preview, Popup::Layers}) {
        EXPECT_TRUE(A::popup(window.get(), p)->isHidden());
        EXPECT_FALSE(A::popupOpen(window.get(), p));
    }
    EXPECT_NE(A::obsSource(window.get()), nullptr);
    // The window's key is the source's UUID. The canvas folder is derived from it, so files follow
    // the source and not its name.
    EXPECT_EQ(A::sourceKey(window.get()), sourceUuid(source));
    // No files yet: nothing was loaded, so nothing is waiting to be saved.
    EXPECT_FALSE(A::saveTimer(window.get())->isActive());
}

TEST_F(EditorHostTest, ToolButtonsKeepTheirSizeInTheNarrowestWindow)
{
    auto window = openWindow();
    // The width below which the window's layout does not want to go: the place where buttons would
    // be squeezed first.
    window->resize(window->minimumSizeHint().width(), 400);
    QCoreApplication::processEvents();
    // The tools come first in this list, so the check of the x positions below compares the first
    // four tool buttons. Each has to start at least 32 px, one button's width, after the one
    // before.
    QList<QAbstractButton*> buttons = A::toolGroup(window.get())->buttons();
    buttons.append(A::jitterBtn(window.get()));
    buttons.append(A::previewBtn(window.get()));
    for (QAbstractButton* button : buttons) {
        EXPECT_EQ(button->size(), QSize(32, 32)) << button->toolTip().toStdString();
        EXPECT_EQ(button->iconSize(), QSize(20, 20));
    }
    // Side by side, none over another.
    for (qsizetype i = 1; i < 4; ++i)
        EXPECT_GE(buttons[i]->x(), buttons[i - 1]->x() + 32);
}

TEST_F(EditorHostTest, TheStoredGeometryIsRestored)
{
    {
        auto window = openWindow();
        // Within the offscreen platform's 800x600 screen: newer Qt shrinks a
        // restored window to fit its screen.
        window->setGeometry(20, 30, 760, 500);
        QCoreApplication::processEvents();
        // Closing stores the geometry; the second window reads it in its constructor, before it is
        // shown.
        window->close();
    }
    auto reopened = std::make_unique<DrawingWindow>(record, nullptr, false);
    EXPECT_EQ(reopened->size(), QSize(760, 500));
}

TEST_F(EditorHostTest, OpeningACanvasWithFilesShowsThemAndRewritesThemOnce)
{
    {
        auto window = openWindow();
        setDrawingColor(window.get(), kRed);
        drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 20));
        window->close();
    }
    // The source is emptied while the files keep the stroke, so red in the new window's canvas,
    // and then in the source, can come from the files alone.
    record->setContent(solidImage(kWidth, kHeight, Qt::transparent));
    auto window = std::make_unique<DrawingWindow>(record, nullptr, false);
    EXPECT_TRUE(isRed(A::canvas(window.get())->compositeImage().pixelColor(30, 20)));
    EXPECT_TRUE(isRed(rendered().pixelColor(30, 20))); // pushed to the source
    // Loading schedules one save, 1500 ms later. The timer is single-shot, so an editor that is
    // opened and left alone does not keep writing.
    EXPECT_TRUE(A::saveTimer(window.get())->isActive());
    EXPECT_EQ(A::saveTimer(window.get())->interval(), 1500);
    EXPECT_TRUE(A::saveTimer(window.get())->isSingleShot());
}

TEST_F(EditorHostTest, TheCoopEditorEditsTheSharedCanvasWithoutSourceOrLayers)
{
    // The shared canvas is one object for the whole program. The stroke is put on it before the
    // window exists, so the window has to pick it up from the snapshot when it is built.
    CoopCanvas* shared = CoopCanvas::instance();
    Stroke dot;
    // The same point twice: a line of no length, which is drawn as a dot as wide as the stroke.
    dot.points = {{20.0f, 20.0f}, {20.0f, 20.0f}};
    dot.color = kRed;
    dot.width = 10.0f;
    shared->applyLocalStroke(dot, 200);
    const QImage snapshot = shared->snapshot();

    auto window = std::make_unique<DrawingWindow>(nullptr, nullptr, true);
    CanvasWidget* canvas = A::canvas(window.get());
    EXPECT_EQ(canvas->layers().size(), 1);
    EXPECT_EQ(canvas->layers().first().image.size(), QSize(shared->width(), shared->height()));
    // QImage compares equal only if the formats match as well, so the snapshot is first brought to
    // the canvas's format.
    EXPECT_EQ(canvas->compositeImage(), snapshot.convertToFormat(QImage::Format_RGBA8888));
    // These are null and not merely hidden, so code shared by both kinds of editor has to check
    // them before use.
    EXPECT_EQ(A::popup(window.get(), Popup::Layers), nullptr);
    EXPECT_EQ(A::layerPanel(window.get()), nullptr);
    EXPECT_EQ(A::pinnedLayerPanel(window.get()), nullptr);
    EXPECT_EQ(A::canvasSource(window.get()), nullptr);
    EXPECT_TRUE(A::sourceKey(window.get()).isEmpty());

    // The co-op editor neither handles nor consumes the undo keys.
    window->resize(900, 600);
    window->show();
    // Activated first, so the undo keys are ignored because this is the co-op editor and not
    // because its window is inactive.
    ASSERT_TRUE(activate(window.get()));
    LogCapture log;
    const auto [overrideTaken, pressTaken] = sendKey(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(overrideTaken);
    EXPECT_FALSE(pressTaken);
    EXPECT_EQ(log.count("[QL-Undo]"), 0);
    // Nothing to upload and no files: closing writes only the settings.
    drawStroke(canvas, horizontalLine(10, 50, 40));
    // The stroke would have started the autosave in an ordinary editor. Here there is no source
    // key and so no folder to write to.
    EXPECT_FALSE(A::saveTimer(window.get())->isActive());
    window->close();
    const QStringList files =
        QDir(settings.storeFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(files, QStringList{QStringLiteral("Canvas.conf")});
}

// A dialog's keys: Escape closes the editor as its close button does (the
// canvas and the tool settings saved), and Enter in a field never clicks a
// tool button.
TEST_F(EditorHostTest, EscapeClosesTheEditorWithItsSaves)
{
    // Escape is sent to the canvas, which has no use for it, so it goes up to the window. Hiding
    // the dialog alone would not do: the drawing, the pending save and the settings are all
    // checked afterwards.
    auto window = openWindow();
    const QString folder = canvasDataDir(A::sourceKey(window.get()));
    setDrawingColor(window.get(), kRed);
    A::brushSpin(window.get())->setValue(21);
    drawStroke(A::canvas(window.get()), horizontalLine(10, 50, 20));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(A::canvas(window.get()), &escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(A::saveTimer(window.get())->isActive());
    const QImage flat(folder + "/canvas.png");
    ASSERT_FALSE(flat.isNull());
    EXPECT_TRUE(isRed(flat.pixelColor(30, 20)));
    EXPECT_EQ(QSettings(QStringLiteral("QuenlarkZari"), QStringLiteral("Canvas")).value("brushSize").toInt(), 21);
}

TEST_F(EditorHostTest, EnterInAFieldKeepsTheChosenTool)
{
    // The eraser is chosen because a tool button clicked by mistake would change the checked id
    // and give itself away.
    auto window = openWindow();
    A::toolGroup(window.get())->button(Eraser)->click();
    for (QWidget* field : {static_cast<QWidget*>(A::brushSpin(window.get())),
                           static_cast<QWidget*>(A::jitterSpin(window.get()))}) {
        field->setFocus();
        // Qt has two keys for this: Return on the main block and Enter on the keypad.
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            QKeyEvent enter(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &enter);
        }
    }
    EXPECT_EQ(A::toolGroup(window.get())->checkedId(), int(Eraser));
    EXPECT_TRUE(window->isVisible());
    // A QPushButton in a QDialog is an auto-default button unless told otherwise, and the dialog
    // clicks such a button on Enter. A new button added without switching that off fails here.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault() || button->isDefault()) << button->toolTip().toStdString();
}

TEST_F(EditorHostTest, OtherNativeEventsGoToTheBaseWindow)
{
    auto window = openWindow();
    // A marker value: it must be unchanged at the end, which shows that neither call wrote a
    // result.
    qintptr result = 7;
    int message = 0x02CC; // not a Windows message here
    // The message pointer leads to a plain int here, so the handler has to go by the type name
    // before it reads the message as anything else.
    EXPECT_FALSE(A::nativeEvent(window.get(), "xcb_generic_event_t", &message, &result));
    // The Windows type name with no message behind it: the event is passed over without a result.
    EXPECT_FALSE(A::nativeEvent(window.get(), "windows_generic_MSG", nullptr, &result));
    EXPECT_EQ(result, 7);
}

