#pragma once

#include "platform/THError.h"

#include <QString>

// The files one migration step makes and the originals it replaces. A step only copies: the
// copies are removed again when the step fails, and the originals it replaced (those inside the
// application folder) are removed only after the migrated store has replaced the old one. One
// journal per thread, for the step running on it.
namespace THMigrationFiles {

void begin();
// The step failed or was abandoned: its copies go, the originals stay.
void discard();
// The migrated store is in place: the originals go (and folders they leave empty).
void commit();

enum class Outcome { Copied, Missing, Failed };
// Copies source to destination (which must not exist yet). A missing source is logged and
// answers Missing; a copy that fails answers Failed with *error set.
Outcome copy(const QString &source, const QString &destination, THError *error);
// Writes bytes to a new file at path; false with *error set when it cannot.
bool write(const QString &path, const QByteArray &bytes, THError *error);
// The original at path goes after the swap when it lies inside the application folder (whole
// path components compared); files elsewhere are the user's and stay.
void replaceOriginal(const QString &path, bool removeFolderWhenEmpty = false);
// True when path lies inside folder, comparing whole components.
bool isInside(const QString &path, const QString &folder);

}
