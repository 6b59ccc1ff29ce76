// canvasDataDir / canvasImagePath: one folder per canvas key beside the
// settings store, whatever characters the key holds.

#include "tests/plugin/PluginTestSupport.h"

#include "plugin/CanvasDataDir.h"

#include <QDir>
#include <QFileInfo>

// One key and the folder name it must turn into.
struct KeyCase {
    QString key;
    QString folderName; // empty: the settings folder itself
};

class CanvasDataDirKeys : public testing::TestWithParam<KeyCase> {
protected:
    IsolatedSettings settings;
};

TEST_P(CanvasDataDirKeys, NameOneFolderInsideTheSettingsFolder)
{
    const KeyCase c = GetParam();
    const QString base = settings.storeFolder();
    // An empty name stands for the store folder itself, so a null and an empty key share one path.
    const QString expected = c.folderName.isEmpty() ? base : base + "/" + c.folderName;
    EXPECT_EQ(canvasDataDir(c.key), expected);
    EXPECT_EQ(canvasImagePath(c.key), expected + "/canvas.png");
    if (!c.folderName.isEmpty()) {
        // One path component that stays inside the folder.
        EXPECT_EQ(QFileInfo(QDir::cleanPath(expected)).absolutePath(), base);
        // Each replaced UTF-16 unit becomes one underscore, so the length is kept: the emoji is a
        // surrogate pair, and "a" plus two units gives "a__", three units on both sides.
        EXPECT_EQ(c.folderName.size(), c.key.size());
    }
    EXPECT_FALSE(QFileInfo::exists(expected)) << "creates nothing";
}

// Dots survive beside other characters, as in ".._x" and "a..", but a key of nothing but dots has
// each one replaced, since "." and ".." would name the folder itself or its parent.
INSTANTIATE_TEST_SUITE_P(
    Keys, CanvasDataDirKeys,
    testing::Values(KeyCase{QString(), QString()}, KeyCase{"", QString()},
                    KeyCase{"my canvas #2", "my_canvas__2"},
                    KeyCase{QString::fromUtf8("Skizze-ä.1"), QString::fromUtf8("Skizze-ä.1")},
                    KeyCase{QString::fromUtf8("a\xF0\x9F\x8E\xA8"), "a__"}, // outside the BMP
                    KeyCase{"../x", ".._x"}, KeyCase{"a/b\\c:d", "a_b_c_d"},
                    KeyCase{"2f6c1e9a-7b3d-4c1e-9f00-0123456789ab",
                            "2f6c1e9a-7b3d-4c1e-9f00-0123456789ab"},
                    KeyCase{".", "_"}, KeyCase{"..", "__"}, KeyCase{"...", "___"},
                    KeyCase{".a", ".a"}, KeyCase{"a..", "a.."}));
