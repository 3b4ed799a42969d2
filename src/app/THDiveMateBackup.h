#pragma once

#include "platform/THZipArchive.h"

#include <QString>

#include <optional>

// The step before a DiveMate import: the backup (a zip archive holding "DiveMate.sqlite" and
// "hash.md5", the MD5 of the database as 32 lower-case hexadecimal digits) is unpacked into a
// folder of its own and the database is checked against the stored digest, compared as text
// without the white space around it and in either letter case (a line break after the digits,
// upper-case digits).
//
// The archive comes from outside: an absolute entry, one climbing out with "..", a link, or an
// archive past the entry or size limits fails the unpacking, and nothing is written outside the
// folder.
namespace THDiveMateBackup {

enum class Result {
    Unpacked,
    UnzipFailed, // "DiveMateUnzip"
    ChecksumFailed, // "DiveMateChecksum"
};

// The most a backup unpacks to: a phone's logbook database and its digest.
inline constexpr qint64 kMaximumUnpackedBytes = qint64(256) << 20;

// The limits a backup is unpacked within: a logbook database and its digest.
THZipArchive::Limits defaultLimits();

// Unpacks backupPath into folder (an existing, empty folder of the caller's) and checks it. An
// archive whose directory declares more than the limits allow is refused before anything is
// written. *reason, when given, says why a failed result failed. Safe on any thread.
Result unpack(const QString &backupPath, const QString &folder, const THZipArchive::Limits &limits = defaultLimits(),
              QString *reason = nullptr);

// The localisation key of a failed result.
QString errorKey(Result result);

}
