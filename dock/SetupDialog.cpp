#include "dock/SetupDialog.h"

#include "dock/DockRules.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

SetupDialog::SetupDialog(QWidget* parent, const QString& defaultName)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New Quenlark Canvas"));
    setModal(true);
    setFixedWidth(340);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* heading = new QLabel(
        QStringLiteral("<b>Create a Quenlark Canvas</b><br><small>A transparent drawing layer will "
                       "be added to the top<br>of your current scene's source list.</small>"),
        this);
    heading->setTextFormat(Qt::RichText);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    layout->addSpacing(4);

    layout->addWidget(new QLabel(QStringLiteral("Source name:"), this));

    nameEdit = new QLineEdit(defaultName, this);
    nameEdit->setPlaceholderText(QStringLiteral("Enter a name for this canvas…"));
    nameEdit->selectAll();
    layout->addWidget(nameEdit);
    layout->addSpacing(4);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    createButton = buttons->button(QDialogButtonBox::Ok);
    createButton->setText(QStringLiteral("OK — Create Canvas"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetupDialog::reject);
    layout->addWidget(buttons);

    connect(nameEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        createButton->setEnabled(!text.trimmed().isEmpty());
    });

    nameEdit->setFocus(Qt::OtherFocusReason);
}

SetupDialog::~SetupDialog() = default;

QString SetupDialog::sourceName() const
{
    return nameEdit->text().trimmed();
}

void SetupDialog::setNameTaken(std::function<bool(const QString&)> taken)
{
    nameTaken = std::move(taken);
}

void SetupDialog::accept()
{
    const QString name = sourceName();
    if (!name.isEmpty() && nameTaken && nameTaken(name)) {
        // The dialog's parent is the OBS main window.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quenlark: Riza"), nameTakenMessage(name),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        nameEdit->setFocus(Qt::OtherFocusReason);
        nameEdit->selectAll();
        return;
    }
    QDialog::accept();
}
