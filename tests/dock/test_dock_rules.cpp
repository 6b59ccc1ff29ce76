// The dock's rules without a window: what the Riza button does, the
// chooser's list height, the editor's title and the proposed canvas name.

#include "dock/DockRules.h"

#include "tests/support/Application.h"

#include <QSet>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// One row of the decision table: how many canvases the scene holds, whether a co-op canvas is
// active there, and the action the button has to pick.
struct ActionCase {
    std::size_t canvases;
    bool coop;
    RizaAction expected;
};

class RizaButtonActionTest : public testing::TestWithParam<ActionCase> {};

TEST_P(RizaButtonActionTest, FollowsTheSceneContents)
{
    const ActionCase& c = GetParam();
    EXPECT_EQ(rizaButtonAction(c.canvases, c.coop), c.expected)
        << c.canvases << " canvases, co-op " << c.coop;
}

// An active co-op canvas counts as one more candidate. With no candidate the button creates a
// canvas, with exactly one it opens that one, and from two on it asks. So {1, true} already needs
// the chooser, just as {2, false} does, while {0, true} skips it.
INSTANTIATE_TEST_SUITE_P(DecisionTable, RizaButtonActionTest,
                         testing::Values(ActionCase{0, false, RizaAction::CreateCanvas},
                                         ActionCase{1, false, RizaAction::OpenCanvasEditor},
                                         ActionCase{0, true, RizaAction::OpenCoopEditor},
                                         ActionCase{2, false, RizaAction::ChooseCanvas},
                                         ActionCase{9, false, RizaAction::ChooseCanvas},
                                         ActionCase{1, true, RizaAction::ChooseCanvas},
                                         ActionCase{3, true, RizaAction::ChooseCanvas}));

TEST(ChooserListHeight, ShowsEightRowsThenScrolls)
{
    // Each row adds 36 pixels and the last one saves 4: 3 * 36 - 4 = 104 and 8 * 36 - 4 = 284.
    // Nine and forty rows stay at 284, so the cap is checked right at its edge and far beyond it.
    const std::pair<int, int> cases[] = {{1, 32}, {2, 68}, {3, 104}, {7, 248}, {8, 284}, {9, 284}, {40, 284}};
    for (const auto& [rows, height] : cases)
        EXPECT_EQ(chooserListHeight(rows), height) << rows << " rows";
}

TEST(EditorWindowTitle, CreditsAndNamesSceneAndSourceInOnePass)
{
    EXPECT_EQ(editorWindowTitle("Scene", "Quenlark Canvas"), "Quenlark: Riza [Scene: Quenlark Canvas]");
    EXPECT_EQ(editorWindowTitle("Unknown", "Board"), "Quenlark: Riza [Unknown: Board]");
    // A "%2" in the scene name is not replaced by the source name.
    EXPECT_EQ(editorWindowTitle("Live %2", "Board"), "Quenlark: Riza [Live %2: Board]");
    // Replacing %1 first and %2 in a second pass would also rewrite the markers that came in with
    // the names.
    EXPECT_EQ(editorWindowTitle("%1", "%1%2"), "Quenlark: Riza [%1: %1%2]");
    // Qt would hide a lone "[*]"; doubled it shows as typed.
    EXPECT_EQ(editorWindowTitle("Draft[*]", "a"), "Quenlark: Riza [Draft[*][*]: a]");
}

TEST(LiteralButtonText, AmpersandsAreNotMnemonics)
{
    // Qt takes a single ampersand in a button's text as the mark of a shortcut letter and draws a
    // double one as one, so each typed ampersand has to be doubled.
    EXPECT_EQ(literalButtonText("Tom & Jerry"), "Tom && Jerry");
    EXPECT_EQ(literalButtonText("&&"), "&&&&");
    EXPECT_EQ(literalButtonText("Plain"), "Plain");
}

TEST(LiteralToolTip, ShowsMarkupAsTyped)
{
    testApplication();
    QTextDocument shown;
    // The tool tip is rendered as HTML and read back as plain text, which must give the input
    // again. The two spaces in "a  b" are there because HTML would otherwise collapse them into
    // one.
    for (const QString& text : {QString("<b>bold?</b> & <i>"), QString("a  b"), QString("plain")}) {
        shown.setHtml(literalToolTip(text));
        EXPECT_EQ(shown.toPlainText(), text) << text.toStdString();
    }
}

TEST(FreeSourceName, ProposesTheFirstFreeNumberedName)
{
    struct Case {
        QSet<QString> taken;
        QString expected;
    };
    const Case cases[] = {
        {{}, "Quenlark Canvas"},
        {{"Other"}, "Quenlark Canvas"},
        {{"Quenlark Canvas"}, "Quenlark Canvas 2"},
        {{"Quenlark Canvas", "Quenlark Canvas 2", "Quenlark Canvas 3"}, "Quenlark Canvas 4"},
        // A gap is reused; a numbered name alone does not block the base.
        {{"Quenlark Canvas", "Quenlark Canvas 3"}, "Quenlark Canvas 2"},
        {{"Quenlark Canvas 2"}, "Quenlark Canvas"},
    };
    for (const Case& c : cases) {
        // The caller decides through this predicate which names are taken, so the rule can be
        // tested on plain sets without libobs.
        const QString name =
            freeSourceName("Quenlark Canvas", [&](const QString& n) { return c.taken.contains(n); });
        EXPECT_EQ(name, c.expected) << c.taken.values().join(", ").toStdString();
    }
}

} // namespace
