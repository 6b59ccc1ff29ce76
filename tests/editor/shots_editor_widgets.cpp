// Renders the editor's small widgets and every icon to PNG files for a look
// by eye: shots_editor_widgets <folder>. Each picture is drawn in OBS
// Studio's default dark theme and in Qt's default look.

#include "canvas/CanvasWidget.h"
#include "canvas/TintedSvgIcon.h"
#include "editor/ColorPickerWidget.h"
#include "editor/EditorIcons.h"
#include "editor/LayerPanel.h"
#include "editor/LongPressButton.h"
#include "tests/support/ObsPalette.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <vector>

namespace
{

// One look to render in. The name becomes the suffix of the picture files, so it has to differ
// between themes.
struct Theme
{
    const char* name;
    QPalette palette;
};

// One row of the icon sheet: a label, the function that makes the icon from a tint and a size, and
// its normal size.
struct NamedIcon
{
    const char* name;
    std::function<QIcon(const QColor&, QSize)> make;
    QSize size; // as the editor or dock uses it
};

// The order here is the order of the rows on the sheet. The list is kept by hand, so an icon that
// is not entered does not appear.
std::vector<NamedIcon> allIcons()
{
    return {
        {"brush", makeBrushIcon, {20, 20}},
        {"eraser", makeEraserIcon, {20, 20}},
        {"bucket", makeBucketIcon, {20, 20}},
        {"undo", makeUndoIcon, {24, 24}},
        {"redo", makeRedoIcon, {24, 24}},
        {"monitor", makeMonitorIcon, {20, 20}},
        {"layers", makeLayersIcon, {20, 20}},
        {"shapes filled", makeShapesFilledIcon, {20, 20}},
        {"shapes outline", makeShapesOutlineIcon, {20, 20}},
        {"users", makeUsersIcon, {18, 18}},
        {"pin", makePinIcon, {18, 18}},
        {"logo", makeZariIcon, {16, 16}},
        {"jitter", makeJitterIcon, {20, 20}},
        {"rectangle", makeRectangleIcon, {18, 18}},
        {"ellipse", makeEllipseIcon, {18, 18}},
        {"triangle", makeTriangleIcon, {18, 18}},
        {"diamond", makeDiamondIcon, {18, 18}},
        {"star", makeStarIcon, {18, 18}},
        {"pentagon", makePentagonIcon, {18, 18}},
        {"hexagon", makeHexagonIcon, {18, 18}},
        {"arrow", makeArrowIcon, {18, 18}},
        {"heart", makeHeartIcon, {18, 18}},
        {"cross", makeCrossIcon, {18, 18}},
        {"eye", makeEyeIcon, {16, 16}},
        {"eye closed", makeEyeClosedIcon, {16, 16}},
    };
}

// Each icon at its own size, at 16 px, and drawn at 64 px.
QImage iconSheet(const QPalette& palette)
{
    const auto icons = allIcons();
    const int rowHeight = 72;
    // One 72 px row for each icon plus a 4 px margin above and below: 25 icons give 25 * 72 + 8 =
    // 1808 px.
    QImage sheet(420, int(icons.size()) * rowHeight + 8, QImage::Format_ARGB32);
    sheet.fill(palette.color(QPalette::Window));
    QPainter painter(&sheet);
    painter.setPen(palette.color(QPalette::WindowText));
    // Icons take the button text colour, and the 64 px one stands on a button-coloured square, to
    // show the contrast they have on a button.
    const QColor tint = palette.color(QPalette::ButtonText);
    int y = 4;
    for (const NamedIcon& icon : icons) {
        painter.drawText(QRect(8, y, 120, rowHeight), Qt::AlignVCenter, QString::fromUtf8(icon.name));
        // An offset of 26 centres a 20 px icon in the row, as (72 - 20) / 2 = 26. The 16 px column
        // uses 28 for the same reason.
        painter.drawPixmap(130, y + 26, icon.make(tint, icon.size).pixmap(icon.size));
        painter.drawPixmap(170, y + 28, icon.make(tint, {16, 16}).pixmap(16, 16));
        // The square is 68 px wide and the icon inside it 64 px, which leaves a rim of 2 px on
        // each side.
        painter.fillRect(QRect(210, y + 2, 68, 68), palette.color(QPalette::Button));
        painter.drawPixmap(212, y + 4, icon.make(tint, {64, 64}).pixmap(64, 64));
        // The icon's own pixels, enlarged, to judge it at the size it is used.
        const QImage small = icon.make(tint, icon.size).pixmap(icon.size).toImage();
        // The painter has no smooth scaling set, so each pixel becomes a hard 3 x 3 block: a 20 px
        // icon is drawn at 60 px.
        painter.drawImage(QRect(300, y + 2, icon.size.width() * 3, icon.size.height() * 3), small);
        y += rowHeight;
    }
    return sheet;
}

// The image format follows from the extension, so name has to end in one, such as ".png". A failed
// write is reported on stderr and the run goes on.
void save(const QImage& image, const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (!image.save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// A canvas of three layers: a red stroke at the bottom, a blue disc in the
// middle (active), a hidden green band on top.
void fillCanvas(CanvasWidget& canvas)
{
    canvas.addLayer();
    canvas.addLayer();
    const auto paintLayer = [&](int index, const std::function<void(QPainter&)>& draw) {
        // activeLayerImage() gives the image of the active layer, so the layer has to be selected
        // before the painter opens on it.
        canvas.setActiveLayer(index);
        // The painter lives for one call only, so it has finished with its layer before the next
        // one is selected.
        QPainter painter(canvas.activeLayerImage());
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    };
    paintLayer(0, [](QPainter& p) { p.setPen(QPen(QColor(220, 40, 40), 60, Qt::SolidLine, Qt::RoundCap)); p.drawLine(200, 700, 1500, 300); });
    paintLayer(1, [](QPainter& p) { p.setPen(Qt::NoPen); p.setBrush(QColor(40, 90, 230)); p.drawEllipse(QPoint(960, 540), 300, 300); });
    paintLayer(2, [](QPainter& p) { p.fillRect(QRect(0, 800, 1920, 200), QColor(30, 180, 60)); });
    canvas.setLayerVisible(2, false);
    canvas.setLayerName(2, QStringLiteral("Layer 3 with a long name that does not fit"));
    canvas.setActiveLayer(1);
    // The painters wrote straight into the layer images, without the canvas's drawing methods, so
    // the canvas is told that its composite is out of date.
    canvas.invalidateComposite();
}

// Shows the widget and runs the pending events, so its layout is settled before the picture is
// taken. The widget stays shown afterwards.
QImage grabbed(QWidget& widget)
{
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage();
}

// Writes the pictures of one theme. Each block builds its own frame, and the widgets in it are
// children that go with the frame at the end of the block.
void shootWidgets(const Theme& theme, const QString& folder)
{
    // Set before any widget exists, so all of them are built under this theme's palette.
    useLook(theme.palette);
    // For the theme "dark" this gives "_dark.png", and so files such as "icons_dark.png".
    const QString suffix = QStringLiteral("_%1.png").arg(QLatin1String(theme.name));

    save(iconSheet(theme.palette), folder, QStringLiteral("icons") + suffix);

    {
        // A colour inside the square, and the rings at its edges: black
        // (the fresh picker's) and white.
        QWidget frame;
        frame.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&frame);
        for (const QColor& colour : {QColor(0x2e, 0xa8, 0x9a), QColor(Qt::black), QColor(Qt::white)}) {
            auto* picker = new ColorPickerWidget(&frame);
            picker->setColor(colour);
            layout->addWidget(picker);
        }
        // Allows 288 px for each of the three pickers and 16 px more: 880 px in all.
        frame.resize(3 * 288 + 16, 320);
        save(grabbed(frame), folder, QStringLiteral("color_picker") + suffix);
    }

    {
        QWidget frame;
        frame.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&frame);
        const QColor tint = theme.palette.color(QPalette::ButtonText);
        // Gives two icon buttons, the bucket unchecked and the jitter icon checked, so both states
        // stand side by side.
        for (bool checked : {false, true}) {
            auto* button = new LongPressButton(QString(), &frame);
            button->setCheckable(true);
            button->setChecked(checked);
            button->setFlat(true);
            button->setFixedSize(32, 32);
            button->setIconSize({20, 20});
            button->setIcon(checked ? makeJitterIcon(tint, {20, 20}) : makeBucketIcon(tint, {20, 20}));
            button->setShowIndicator(true);
            layout->addWidget(button);
        }
        auto* plain = new LongPressButton(QStringLiteral("Hold me"), &frame);
        plain->setShowIndicator(true);
        layout->addWidget(plain);
        frame.resize(220, 56);
        const QImage image = grabbed(frame);
        // Enlarged three times without smoothing, so single pixels of the small indicator can be
        // seen.
        save(image.scaled(image.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation), folder,
             QStringLiteral("long_press_button") + suffix);
    }

    {
        // Declared before the frame and so destroyed after it: the panel inside the frame is given
        // a pointer to this canvas.
        CanvasWidget canvas(1920, 1080);
        fillCanvas(canvas);
        QWidget frame;
        frame.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* panel = new LayerPanel(&canvas, &frame);
        layout->addWidget(panel);
        frame.resize(248, 180);
        save(grabbed(frame), folder, QStringLiteral("layer_panel") + suffix);

        // Mid-drag: the bottom row pressed and pulled above the top one.
        QWidget* row = panel->rows().at(2);
        // The global position is mapped from the same local point the event carries, so the two
        // agree as they would for a real press.
        const QPoint start = row->mapToGlobal(QPoint(60, 19));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(60, 19), QPointF(start), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->rows().at(2), &press);
        QApplication::processEvents(); // lay out the rows the selection rebuilt
        // The press may have replaced the row widgets, so the row pointer taken before it is not
        // used again and rows() is asked anew. A y of 2 lies at the very top of the first row,
        // which puts the drop above it.
        const QPoint target = panel->rows().at(0)->mapToGlobal(QPoint(60, 2));
        // A move has no button of its own, so the changed button is NoButton, while the held
        // buttons still include the left one to keep the drag going.
        QMouseEvent move(QEvent::MouseMove, QPointF(60, 2), QPointF(target), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(panel->rows().at(0), &move);
        // Grabbed directly, since the frame is already shown and grabbed() would run the event
        // loop in the middle of the drag.
        save(frame.grab().toImage(), folder, QStringLiteral("layer_panel_dragging") + suffix);
        // On release the left button is the one that changed and is no longer among those held.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(60, 2), QPointF(target), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel->rows().at(0), &release);
        // Lets the panel handle what the drop has posted before the final picture.
        QApplication::processEvents();
        save(grabbed(frame), folder, QStringLiteral("layer_panel_dropped") + suffix);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Has to exist before the first widget or pixmap is made, and the icon sheet already uses
    // pixmaps.
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Both looks are rendered in one process, one after the other, and the suffix keeps their
    // files apart.
    for (const Theme& theme : {Theme{"dark", obsDarkPalette()}, Theme{"light", defaultLookPalette()}})
        shootWidgets(theme, folder);
    return 0;
}
