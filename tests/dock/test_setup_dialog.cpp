// The name dialog of a new canvas: the OK button follows the name, the name
// comes back trimmed, Escape and Cancel reject, and a taken name is refused
// with a message while the dialog stays open.

#include "dock/SetupDialog.h"

#include "tests/dock/DockTestSupport.h"

#include <QKeyEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The helpers are static so that the lambdas passed as modal handlers can call them without
// capturing the fixture.
class SetupDialogTest : public testing::Test {
protected:
    void SetUp() override { dockApplication(); }

    // Sends one key press per character with key code 0, since a line edit inserts the event's
    // text. The events go directly to `target`, so it needs neither focus nor a visible window.
    static void type(QWidget* target, const QString& text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(target, &press);
        }
    }
    // Carries no text, so only the key code can have an effect.
    static void key(QWidget* target, int code)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    }
};

TEST_F(SetupDialogTest, ShowsTheProposedNameSelectedAndTheCreateButton)
{
    SetupDialog dialog(nullptr, "Quenlark Canvas");
    EXPECT_EQ(dialog.windowTitle(), "New Quenlark Canvas");
    EXPECT_TRUE(dialog.isModal());
    // Equal minimum and maximum mean a fixed width.
    EXPECT_EQ(dialog.minimumWidth(), 340);
    EXPECT_EQ(dialog.maximumWidth(), 340);
    EXPECT_EQ(dialog.nameField()->text(), "Quenlark Canvas");
    EXPECT_EQ(dialog.nameField()->placeholderText(), QString::fromUtf8("Enter a name for this canvas…"));
    EXPECT_EQ(dialog.okButton()->text(), QString::fromUtf8("OK — Create Canvas"));
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    // Typing replaces the selected proposal.
    type(dialog.nameField(), "Board");
    EXPECT_EQ(dialog.sourceName(), "Board");
}

TEST_F(SetupDialogTest, OkButtonIsEnabledExactlyWhileTheNameIsNotBlank)
{
    SetupDialog dialog(nullptr, "Quenlark Canvas");
    QLineEdit* field = dialog.nameField();
    // The steps run in order on one dialog, so the button must switch on and also off again: " a"
    // enables it, and the last empty text disables it.
    const std::pair<QString, bool> steps[] = {
        {"", false}, {" ", false}, {" \t ", false}, {" a", true}, {"a", true}, {"", false},
    };
    for (const auto& [text, enabled] : steps) {
        field->setText(text);
        EXPECT_EQ(dialog.okButton()->isEnabled(), enabled) << '"' << text.toStdString() << '"';
    }
    // Backspace over the last letter disables it again.
    field->setText("x");
    field->setFocus();
    // Puts the cursor behind the "x" without selecting it, so that Backspace deletes it as in
    // normal typing rather than by setText.
    field->end(false);
    key(field, Qt::Key_Backspace);
    EXPECT_FALSE(dialog.okButton()->isEnabled());
}

TEST_F(SetupDialogTest, NameComesBackWithoutOuterWhiteSpace)
{
    SetupDialog dialog(nullptr, "x");
    // Only the ends are trimmed: "\tA  B\n" keeps its two inner spaces, and a name of blanks
    // becomes empty.
    const std::pair<QString, QString> cases[] = {
        {"  My Board  ", "My Board"}, {"\tA  B\n", "A  B"}, {"   ", ""}, {"Skizze-ä.1", "Skizze-ä.1"}};
    for (const auto& [typed, name] : cases) {
        dialog.nameField()->setText(typed);
        EXPECT_EQ(dialog.sourceName(), name);
    }
}

TEST_F(SetupDialogTest, EscapeAndCancelReject)
{
    {
        SetupDialog dialog(nullptr, "Quenlark Canvas");
        // The answer is set up before exec(), which blocks until the dialog closes. The same order
        // holds in the other tests that run the dialog.
        dismissNextModal();
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    {
        SetupDialog dialog(nullptr, "Quenlark Canvas");
        answerNextModal([](QWidget* modal) { key(modal, Qt::Key_Escape); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    {
        SetupDialog dialog(nullptr, "Quenlark Canvas");
        answerNextModal([](QWidget* modal) {
            auto* cancel = modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
            cancel->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
}

TEST_F(SetupDialogTest, ReturnConfirmsAFreeName)
{
    SetupDialog dialog(nullptr, "Quenlark Canvas");
    dialog.setNameTaken([](const QString& name) { return name == "Taken"; });
    // The cast holds because the first modal to open is the SetupDialog itself. Return goes to the
    // name field, where a user would press it.
    answerNextModal([](QWidget* modal) { key(static_cast<SetupDialog*>(modal)->nameField(), Qt::Key_Return); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.sourceName(), "Quenlark Canvas");
}

// Each handler sets up the next one before or just after the step that hands over control: OK on
// "Taken" opens the message box, accepting the box returns to the dialog, and OK on "Free" closes
// it. The handlers write to locals by reference, which is fine because exec() returns only after
// they have run.
TEST_F(SetupDialogTest, TakenNameIsRefusedWithAMessageAndTheDialogStaysOpen)
{
    QWidget owner; // stands in for the main window
    SetupDialog dialog(&owner, "Taken");
    dialog.setNameTaken([](const QString& name) { return name == "Taken"; });

    QString message;
    QWidget* messageParent = nullptr;
    bool stillOpenAfterMessage = false;
    answerNextModal([&](QWidget*) {
        // The first modal is the dialog itself: confirm the taken name.
        answerNextModal([&](QWidget* box) {
            auto* messageBox = qobject_cast<QMessageBox*>(box);
            // Leaves only this handler, not the whole test.
            ASSERT_NE(messageBox, nullptr);
            message = messageBox->text();
            messageParent = messageBox->parentWidget();
            // Plain text shows a name such as "<b>x</b>" as typed instead of rendering it as
            // markup.
            EXPECT_EQ(messageBox->textFormat(), Qt::PlainText);
            messageBox->accept();
            // Back in the dialog: a free name goes through.
            answerNextModal([&](QWidget* again) {
                // Comparing addresses proves that the same dialog is active again, not a newly
                // opened one.
                stillOpenAfterMessage = again == &dialog;
                // The outer spaces check that trimming also applies after a refusal: the result
                // below is "Free".
                dialog.nameField()->setText("  Free  ");
                dialog.okButton()->click();
            });
        });
        dialog.okButton()->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(message.contains("\"Taken\" already exists")) << message.toStdString();
    // The message belongs to the dialog's owner, not to the dialog.
    EXPECT_EQ(messageParent, &owner);
    EXPECT_TRUE(stillOpenAfterMessage);
    EXPECT_EQ(dialog.sourceName(), "Free");
}

} // namespace
