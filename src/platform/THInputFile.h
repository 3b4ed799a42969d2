#pragma once

#include <QString>

class QFile;

// The files a diver names for an import (opened with the program, dropped on the window, chosen
// in a dialog) are read only when they are regular files. A named pipe in a file's place would
// make the reading wait for ever in its opening, a device may never end, and a socket cannot be
// opened at all. What a path names is looked at without waiting on it: a path that does not name
// a regular file is refused before anything opens it, and one that does is opened without
// waiting (O_NONBLOCK) and looked at again through what was opened, so a pipe put in its place
// meanwhile is refused too and what is read is what was checked.
namespace THInputFile {

// Why the path is no file to import, for the diver ("it is a named pipe, not a file"); empty for
// a regular file, for a folder where folders are allowed, and for a path that cannot be looked
// at (missing, not allowed): its reader says why when it tries to open it.
QString refusal(const QString &path, bool foldersAllowed = false);

// Opens the regular file at path for reading into file (which must not be open); false with the
// reason (the refusal, or the system's why it could not be opened) when it is none or cannot be
// opened.
bool open(QFile &file, const QString &path, QString *reason = nullptr);

}
