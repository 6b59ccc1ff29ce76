#pragma once
// The small modal dialog that asks for the name of a new canvas source. It
// creates nothing: the caller reads sourceName() after exec() accepted.
//
//   auto* dialog = new SetupDialog(mainWindow, proposedName);
//   dialog->setNameTaken(sourceNameTaken);
//   if (dialog->exec() == QDialog::Accepted) create(dialog->sourceName());
//   dialog->deleteLater();

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

class SetupDialog : public QDialog {
    Q_OBJECT

public:
    SetupDialog(QWidget* parent, const QString& defaultName);
    ~SetupDialog() override;

    // The name typed, without leading and trailing white space.
    QString sourceName() const;

    // While set, confirming a name for which `taken` is true keeps the
    // dialog open and says so: OBS finds sources by name, so a second
    // source of one name would be unreachable.
    void setNameTaken(std::function<bool(const QString&)> taken);

    QLineEdit* nameField() const { return nameEdit; }
    QPushButton* okButton() const { return createButton; }

public slots:
    void accept() override;

private:
    QLineEdit* nameEdit = nullptr;
    QPushButton* createButton = nullptr;
    std::function<bool(const QString&)> nameTaken;
};
