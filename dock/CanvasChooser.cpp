/*
 * Builds a dialog whose rows are push buttons in a scroll area, with the co-op row ahead of the
 * canvas names. A row's click stores the choice in a member and then accepts, so the caller reads
 * coopChosen() and chosenCanvas() once the dialog has ended. The list's height and the escaping of
 * names come from the dock rules, and the row sizes set here must agree with them.
 */
#include "dock/CanvasChooser.h"

#include "dock/DockRules.h"
#include "editor/EditorIcons.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kMaxRowTextWidth = 420;

} // namespace

CanvasChooser::CanvasChooser(QWidget* parent, const QStringList& canvasNames, CoopRow coopRow)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Select Canvas"));
    setMinimumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Which canvas do you want to open?"), this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);

    if (coopRow != CoopRow::None) {
        // A client still connecting counts as joined.
        auto* row = new QPushButton(coopRow == CoopRow::Hosting ? QStringLiteral("  Co-op Canvas (hosting)")
                                                                : QStringLiteral("  Co-op Canvas (joined)"),
                                    list);
        row->setMinimumHeight(32);
        row->setCursor(Qt::PointingHandCursor);
        row->setIcon(makeTintedSvgIcon(usersIconSvg, Qt::white, QSize(16, 16)));
        row->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #2e8b2e; color: white; text-align: left; padding-left: 8px; "
            "border: 1px solid #246b24; border-radius: 4px; }"));
        // The choice is stored before accept(), since code connected to the dialog's accepted
        // signal may read it at once. canvasChoice stays -1 on this path.
        connect(row, &QPushButton::clicked, this, [this] {
            coopChoice = true;
            accept();
        });
        rows->addWidget(row);
    }
    for (int i = 0; i < canvasNames.size(); ++i) {
        // A long name is shortened, so that the dialog never outgrows the
        // screen (the list does not scroll sideways); the tool tip has it whole.
        const QString& name = canvasNames[i];
        auto* row = new QPushButton(list);
        // Shortened before escaping: a doubled "&" would count twice in the width and could be cut
        // in half.
        const QString shown = row->fontMetrics().elidedText(name, Qt::ElideMiddle, kMaxRowTextWidth);
        row->setText(literalButtonText(shown));
        if (shown != name)
            row->setToolTip(literalToolTip(name));
        // 32 px plus the layout's spacing of 4 makes kChooserRowPitch; change them together.
        row->setMinimumHeight(32);
        row->setCursor(Qt::PointingHandCursor);
        // The index is captured by value because the click comes after the loop has ended; it also
        // keeps rows with equal names apart.
        connect(row, &QPushButton::clicked, this, [this, i] {
            canvasChoice = i;
            accept();
        });
        rows->addWidget(row);
    }
    rows->addStretch();
    scroll->setWidget(list);
    const int rowCount = int(canvasNames.size()) + (coopRow != CoopRow::None ? 1 : 0);
    scroll->setFixedHeight(chooserListHeight(rowCount));
    // The list never scrolls sideways: leave room for the vertical scroll
    // bar beside the widest row instead of cutting the rows off.
    if (chooserListHeight(rowCount) < rowCount * kChooserRowPitch - 4)
        scroll->setMinimumWidth(list->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    layout->addWidget(scroll);
}

CanvasChooser::~CanvasChooser() = default;
