#pragma once
// Where a canvas's files live: a folder named after the canvas's key beside
// the "QuenlarkZari"/"Canvas" settings store. Stateless; any thread.

#include <QString>

// The settings store's folder when `key` is empty (or null); otherwise that
// folder, "/" and the key with every UTF-16 unit other than a letter, a
// number, "_", "-" or "." replaced by "_". A key made only of dots ("." or
// "..") becomes as many "_", so it never names the folder or its parent.
// Creates nothing.
QString canvasDataDir(const QString& key);
// canvasDataDir(key) + "/canvas.png".
QString canvasImagePath(const QString& key);
