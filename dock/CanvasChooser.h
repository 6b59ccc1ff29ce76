#pragma once
// The "Select Canvas" dialog of the Riza button: one row per canvas of the
// current scene (topmost first), and first of all the co-op canvas's row
// while a co-op session shows one. A row click records the choice and
// accepts; closing the dialog chooses nothing.

#include <QDialog>
#include <QStringList>

class CanvasChooser : public QDialog {
    Q_OBJECT

public:
    enum class CoopRow { None, Hosting, Joined };

    // `canvasNames` are shown literally (an "&" is no mnemonic).
    CanvasChooser(QWidget* parent, const QStringList& canvasNames, CoopRow coopRow);
    ~CanvasChooser() override;

    bool coopChosen() const { return coopChoice; }
    // The index into canvasNames of the chosen row; -1 when none was.
    int chosenCanvas() const { return canvasChoice; }

private:
    bool coopChoice = false;
    int canvasChoice = -1;
};
