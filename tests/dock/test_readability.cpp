// What a streamer must be able to read, in both looks: Qt's default and OBS
// Studio's default dark theme. Each place where a palette role's colour may
// sit too close to what is behind it is rendered as the user sees it, and
// its contrast is measured from the pixels: the most common colour of the
// area behind is the background, the pixel farthest from it the text, mark
// or icon. Texts need 4.5:1, marks and icons 3:1.

#include "canvas/CanvasWidget.h"
#include "canvas/ReadableColor.h"
#include "coop/CoopSession.h"
#include "dock/PluginDock.h"
#include "editor/DrawingWindow.h"
#include "editor/LayerPanel.h"
#include "editor/LongPressButton.h"
#include "plugin/CanvasRegistry.h"
#include "tests/dock/CoopTestSupport.h"
#include "tests/support/Application.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ObsPalette.h"

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Set during static initialization, before main runs, so the settings folder is already redirected
// when the application starts. The static QTemporaryDir lives until the process exits and then
// removes the folder with what the tests wrote there.
const bool configHomeSet = [] {
    static QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    return true;
}();

// The palette is held as a function, not a value: parameters are built before the application
// exists, and SetUp calls the function once it does.
struct Look {
    const char* name;
    QPalette (*palette)();
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter by name
// instead of as raw bytes.
void PrintTo(const Look& look, std::ostream* os)
{
    *os << look.name;
}

// One place to read: `area` of `widget` (its whole rect when null) against
// the background found in `behind` (the area itself when null).
struct Spot {
    std::string what;
    // May be null when a lookup failed; expectReadable reports that before measuring.
    QWidget* widget;
    double needed;
    // Both rectangles are in the coordinates of `widget`, not of its window.
    QRect area;
    QRect behind;
};

// Counts each colour in `area`, edges included, since QRect's bottom and right are inclusive. An
// empty area gives 0, and a tie goes to whichever colour the hash yields first.
QRgb mostCommon(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return best;
}

// Grabs the whole window, so that backgrounds painted by parents and children lying on top are in
// the picture, then moves the spot's rectangles from widget to window coordinates. Those are used
// directly as image pixels, which requires a device pixel ratio of 1.
double measuredContrast(const Spot& spot)
{
    QWidget* window = spot.widget->window();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = spot.widget->mapTo(window, QPoint(0, 0));
    // Clipping to the picture keeps pixel() in range when a widget reaches past the window's edge.
    const QRect area = (spot.area.isNull() ? spot.widget->rect() : spot.area).translated(origin) & shot.rect();
    const QRect behind = spot.behind.isNull() ? area : spot.behind.translated(origin) & shot.rect();
    const QColor background = QColor(mostCommon(shot, behind));
    // 1.0 is the ratio of two equal colours, so an area that is empty or of one colour fails both
    // limits.
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrastRatio(QColor(shot.pixel(x, y)), background));
    return best;
}

// Searches all descendants and wants the exact tooltip, so rewording a tooltip in the editor makes
// this return null here.
template <typename T> T* childWithTip(QWidget* parent, const QString& tip)
{
    for (T* child : parent->findChildren<T*>())
        if (child->toolTip() == tip)
            return child;
    return nullptr;
}

QLabel* labelStartingWith(QWidget* parent, const QString& start)
{
    for (QLabel* label : parent->findChildren<QLabel*>())
        if (label->text().startsWith(start))
            return label;
    return nullptr;
}

// Delivers the event straight to `widget` before returning, without hit testing or a real pointer.
// `button` is the one that changed and `buttons` those held, so a drag move passes NoButton with
// LeftButton held.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

class Readability : public testing::TestWithParam<Look> {
public:
    void SetUp() override
    {
        (void)configHomeSet;
        testApplication();
        useLook(GetParam().palette()); // before any widget is built: icons take their colours then
        QString error;
        ASSERT_TRUE(me.start(&error)) << error.toStdString();
        me.dock->setCoopPort(freeLocalPort());
    }
    // Runs even when SetUp failed. The session is shared by the process and the look by the
    // application, so both are reset here or they would leak into the next test.
    void TearDown() override
    {
        CoopSession::instance()->stop();
        me.stop();
        useLook(defaultLookPalette());
    }

    // A missing widget ends this call but not the calling test; a contrast that is too low only
    // records a failure, so one run lists the other unreadable spots too.
    void expectReadable(const std::vector<Spot>& spots)
    {
        for (const Spot& spot : spots) {
            ASSERT_NE(spot.widget, nullptr) << spot.what;
            EXPECT_GE(measuredContrast(spot), spot.needed) << spot.what;
        }
    }

    CoopParticipant me;
};

TEST_P(Readability, TheEditorsTextsMarksAndIconsReadOnWhatIsBehindThem)
{
    obs_source_t* source = obs_source_create("quenlark_canvas", "canvas", nullptr, nullptr);
    {
        // The editor works on the canvas belonging to `source`, so the inner block destroys it
        // before the source is released.
        DrawingWindow editor(findCanvasSource(source), nullptr, false);
        editor.resize(1000, 640);
        editor.show();
        // Lets showing and layout finish, so that the widgets have their final places.
        QCoreApplication::processEvents();
        auto* fill = childWithTip<LongPressButton>(&editor, QStringLiteral("Fill Bucket  (hold for tolerance)"));
        auto* jitter = childWithTip<LongPressButton>(&editor, QStringLiteral("Jitter  (hold for amount)"));
        auto* preview = childWithTip<LongPressButton>(&editor, QStringLiteral("Preview Scene  (hold for opacity)"));
        auto* brush = childWithTip<QPushButton>(&editor, QStringLiteral("Brush"));
        ASSERT_TRUE(fill && jitter && preview && brush);
        fill->click();
        preview->click();
        const QRect corner(25, 25, 7, 7); // the long-press mark
        std::vector<Spot> spots = {
            {"unchecked tool icon", brush, kMarkContrast, {}, {}},
            {"checked tool icon", fill, kMarkContrast, {}, {}},
            {"checked long-press mark", fill, kMarkContrast, corner, {}},
            {"unchecked long-press mark", jitter, kMarkContrast, corner, {}},
            {"checked Preview Scene mark", preview, kMarkContrast, corner, {}},
        };

        // The tool mark beside the pointer, on the checkerboard: its icon's
        // corner sits on the brush circle, below and right of the pointer.
        CanvasWidget* canvas = editor.findChild<CanvasWidget*>();
        brush->click();
        // Mapping two neighbouring widget pixels gives canvas units per screen pixel; the inverse
        // is the zoom. If one screen pixel spans 2 canvas units, scale is 0.5 and the brush size
        // becomes 160, which is again 80 pixels across on screen.
        const double scale = 1.0 / (canvas->widgetToCanvas(QPoint(1, 0)).x() - canvas->widgetToCanvas(QPoint(0, 0)).x());
        canvas->setBrushSize(float(80 / scale)); // a circle of radius 40 on screen
        const QPoint pointer(200, 150);
        // A move with no button held only hovers: it places the brush circle and its mark without
        // painting.
        sendMouse(canvas, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        // 0.7071 is the cosine of 45 degrees: 40 * 0.7071 is cut to 28, so the corner is at (228,
        // 178) and the measured square starts at (230, 180), just inside the icon.
        const QPoint iconCorner = pointer + QPoint(int(40 * 0.7071), int(40 * 0.7071));
        spots.push_back({"tool mark beside the pointer", canvas, kMarkContrast,
                         QRect(iconCorner + QPoint(2, 2), QSize(14, 14)), {}});

        // The layer rows: a visible active layer above a hidden one.
        canvas->addLayer();
        // Layer 0 is the lower one, while the panel lists the upper layer first, so the hidden
        // layer is row 1 below.
        canvas->setLayerVisible(0, false);
        childWithTip<QToolButton>(&editor, QStringLiteral("Layers"))->click();
        QCoreApplication::processEvents();
        LayerPanel* panel = nullptr;
        // The editor can own more than one panel, so the one on screen is picked.
        for (LayerPanel* p : editor.findChildren<LayerPanel*>())
            if (p->isVisible())
                panel = p;
        ASSERT_NE(panel, nullptr);
        QWidget* active = panel->rows().at(0);
        QWidget* hidden = panel->rows().at(1);
        // Labels showing a picture are skipped; the name is the first label without a pixmap.
        const auto nameOf = [](QWidget* row) {
            for (QLabel* label : row->findChildren<QLabel*>())
                if (label->pixmap().isNull())
                    return label;
            return static_cast<QLabel*>(nullptr);
        };
        const auto buttonOf = [](QWidget* row, const QString& tip) { return childWithTip<QToolButton>(row, tip); };
        const auto eyeOf = [](QWidget* row) {
            for (QToolButton* b : row->findChildren<QToolButton*>())
                if (b->isCheckable())
                    return b;
            return static_cast<QToolButton*>(nullptr);
        };
        // The arrow is held to the stricter text limit, unlike the eyes.
        spots.insert(spots.end(), {
                                      {"active layer name", nameOf(active), kTextContrast, {}, {}},
                                      {"layer name", nameOf(hidden), kTextContrast, {}, {}},
                                      {"active layer eye", eyeOf(active), kMarkContrast, {}, {}},
                                      {"hidden layer eye", eyeOf(hidden), kMarkContrast, {}, {}},
                                      {"active layer arrow", buttonOf(active, QStringLiteral("Move layer down")),
                                       kTextContrast, {}, {}},
                                  });
        expectReadable(spots);

        // Dragging the active row down over the other: the dragged row, its
        // dashed frame and the drop indicator.
        sendMouse(active, QEvent::MouseButtonPress, QPoint(60, 19), Qt::LeftButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        // processEvents() leaves deferred deletions pending, so they are flushed by hand. The
        // press can replace the row widgets, which is why `active` is fetched again before it is
        // used.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        active = panel->rows().at(0);
        QWidget* list = panel->scrollArea()->widget();
        // The move goes to the list that holds the rows, at y = 2 * 39 + 2 = 80. The release
        // further down uses the same point.
        sendMouse(list, QEvent::MouseMove, QPoint(60, 2 * 39 + 2), Qt::NoButton, Qt::LeftButton);
        // Without a running drag the spots below would measure a row at rest.
        ASSERT_TRUE(panel->isDragging());
        const QFrame* indicator = panel->dropIndicatorBar();
        ASSERT_TRUE(indicator->isVisible());
        QWidget* viewport = panel->scrollArea()->viewport();
        // The frame and the indicator nearly fill their own areas, so their own colour could be
        // taken for the background. The frame is therefore compared with a 20 by 12 patch inside
        // the row, and the indicator with its surroundings 10 pixels above and below. Its geometry
        // is relative to its parent, hence the viewport as widget.
        expectReadable({
            {"dragged layer name", nameOf(active), kTextContrast, {}, {}},
            {"dragged row frame", active, kMarkContrast, QRect(0, 0, active->width(), 1),
             QRect(active->width() - 70, 4, 20, 12)},
            {"drop indicator", viewport, kMarkContrast, indicator->geometry(), indicator->geometry().adjusted(0, -10, 0, 10)},
        });
        // Ends the drag before the editor is destroyed.
        sendMouse(list, QEvent::MouseButtonRelease, QPoint(60, 2 * 39 + 2), Qt::LeftButton, Qt::NoButton);
    }
    ObsHost::releaseSource(source);
}

TEST_P(Readability, TheCoopTextsReadOnWhatIsBehindThem)
{
    PluginDock& dock = *me.dock;
    {
        ModalScript modals;
        // The handler is queued before the dialog opens, because the call that opens it returns
        // only once the handler has rejected it.
        modals.then([this](QWidget* dialog) {
            expectReadable({{"port forward hint", labelStartingWith(dialog, QStringLiteral("You must port forward")),
                             kTextContrast, {}, {}}});
            static_cast<QDialog*>(dialog)->reject();
        });
        dock.showCoopDialog();
        // Shows that the handler was used up; otherwise a dialog that did not appear would pass
        // unmeasured.
        ASSERT_TRUE(modals.idle());
    }
    {
        ModalScript modals;
        modals.then([this](QWidget* dialog) {
            expectReadable(
                {{"join port hint", labelStartingWith(dialog, QStringLiteral("Connects on port")), kTextContrast, {}, {}}});
            static_cast<QDialog*>(dialog)->reject();
        });
        QString address;
        // The dialog is rejected, so `address` serves only as the required argument.
        dock.askJoinAddress(address);
        ASSERT_TRUE(modals.idle());
    }

    // The host's users popup: its own row's ping column.
    ASSERT_TRUE(dock.createCoopCanvasSource(QStringLiteral("Co-op")));
    // Hosting comes before the editor opens, so that the popup has the host's own row to show.
    ASSERT_TRUE(CoopSession::instance()->host(QStringLiteral("Riza fan"), quint16(freeLocalPort())));
    dock.openCoopEditor();
    DrawingWindow* editor = dock.coopEditorWindow();
    ASSERT_NE(editor, nullptr);
    childWithTip<QToolButton>(editor, QStringLiteral("Connected users"))->click();
    auto* popup = editor->findChild<QFrame*>(QStringLiteral("coopUsersPopup"));
    ASSERT_TRUE(popup && popup->isVisible());
    // The host's ping is a dash, one pixel thin: drawn larger, it shows its colour whole.
    QLabel* ping = labelStartingWith(popup, QStringLiteral("\u2014"));
    ASSERT_NE(ping, nullptr);
    QFont large = ping->font();
    large.setPixelSize(40);
    ping->setFont(large);
    // Makes room for the enlarged dash, which could otherwise be clipped in the grab.
    popup->adjustSize();
    QCoreApplication::processEvents();
    expectReadable({{"host's ping", ping, kTextContrast, {}, {}},
                    {"host's name", labelStartingWith(popup, QStringLiteral("Riza fan")), kTextContrast, {}, {}}});
    // Closed while the session still runs; TearDown stops the session afterwards.
    editor->close();
}

// Two tests in two looks make four runs. The look's name becomes the suffix of the test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Looks, Readability,
                         testing::Values(Look{"Default", defaultLookPalette}, Look{"ObsDark", obsDarkPalette}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
