#pragma once

#include <QStringList>

// The program's own temporary folders (import copies, unpacked archives, dropped files, print
// pages) live in the system's temporary folder and are removed when their work ends. A run that
// was killed leaves them behind; the next start removes them, unless another copy of the program
// is running and may still be using its own.
namespace THTemporaryFolders {

// The name patterns of the folders the program makes in the temporary folder.
QStringList namePatterns();

// Marks this process as a running copy of the program for its whole life and, when no other copy
// runs, removes the folders that earlier runs left in `folder` (the system's temporary folder when
// empty). Only folders of this user that match the patterns are removed, never a link. Returns the
// number of folders removed; -1 when another copy is running, so nothing was touched.
int claimAndRemoveStale(const QString &folder = QString());

// Ends this process's claim (for tests; the system ends it when the process exits).
void releaseClaim();

} // namespace THTemporaryFolders
