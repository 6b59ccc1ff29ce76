#pragma once
// The dock's decisions as plain functions: what the Riza button does, how
// tall the canvas chooser's list is, the editor's window title and the name
// proposed for a new canvas.

#include <QString>

#include <cstddef>
#include <functional>

// What a click on the Riza button does, from what the current scene holds.
enum class RizaAction {
    CreateCanvas,     // no canvas source, no active co-op canvas
    OpenCanvasEditor, // exactly one canvas source, no active co-op canvas
    OpenCoopEditor,   // only the active co-op canvas
    ChooseCanvas,     // anything else: the "Select Canvas" chooser
};

RizaAction rizaButtonAction(std::size_t canvasSources, bool activeCoopCanvas);

// Rows of the chooser are 32 px buttons 4 px apart; up to eight show
// without scrolling, more scroll inside 284 px.
inline constexpr int kChooserRowPitch = 36;
inline constexpr int kChooserMaxListHeight = 284;
int chooserListHeight(int rows);

// "Quenlark: Riza [<scene>: <source>]", both names substituted in one pass
// and kept literal (a "[*]" in a name is not Qt's modified-marker).
QString editorWindowTitle(const QString& sceneName, const QString& sourceName);

// A button text that shows `text` literally ("&" is not a mnemonic).
QString literalButtonText(const QString& text);

// A tool tip that shows `text` literally (no rich-text guess).
QString literalToolTip(const QString& text);

// What the user is told when a new source's name is another source's.
QString nameTakenMessage(const QString& name);

// `base` when it is free, else "<base> 2", "<base> 3", … the first one for
// which `taken` is false.
QString freeSourceName(const QString& base, const std::function<bool(const QString&)>& taken);
