#pragma once

#include "platform/THError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The Diving Log SQLite logbook: the facts both sides of the format share. The tables, columns
// and declared types are the statements of the resource ":/divinglog/DiveLogBase.sql" (schema
// version 4.1.0); the logbook reader reads those columns, the phone logbook writer fills them,
// and an empty logbook for the writer ("DiveLogBase") is made by running them on a new file.
//
// Encodings (the writer's and the reader's side of one convention):
// - dates "%04d-%02d-%02d" and times "%02d:%02d", local wall-clock time; update stamps
//   "yyyy-MM-dd'T'HH:mm:ss" in UTC; id lists "3,5,8";
// - pressures in bar, depths in metres, temperatures in degrees Celsius, dive durations in
//   minutes, weights in kilograms, tank volumes in litres;
// - `Logbook.Profile`: one 12-character record per sample, `Profile2` one 11-character record
//   per sample (see profileRecord, profile2Record).
namespace THDiveLogFormat {

// The schema version this build reads and writes, the oldest one it upgrades, and the first
// version it no longer understands.
inline const QString currentVersion = QStringLiteral("4.1.0");
inline const QString oldestVersion = QStringLiteral("4.0.0.5");
inline const QString versionLimit = QStringLiteral("5");

// The upgrade steps from oldestVersion to currentVersion (read by LogbookDBUpdate).
inline const QString updateResource = QStringLiteral(":/divinglog/LogbookDBUpdate.xml");
inline const QString schemaResource = QStringLiteral(":/divinglog/DiveLogBase.sql");

// The name of the empty logbook template.
inline const QString templateName = QStringLiteral("DiveLogBase");

// Orders dotted versions with runs of digits compared as numbers ("4.0.10" above "4.0.9",
// "4.1.0" above "4.0.0.5", "4.1" below "4.1.0"). Negative, 0 or positive.
int compareVersions(const QString &a, const QString &b);

// Whether a file of this version is read at all, and whether it needs the upgrade first.
bool isReadableVersion(const QString &version);
bool needsUpgrade(const QString &version);

struct Column {
    QString name;
    QString declaredType; // "INTEGER", "REAL", "TEXT", "BLOB"
};
struct Table {
    QString name;
    QList<Column> columns;
};

// The statements of the schema resource.
QString schemaStatements();
// The tables the statements make, in their order, with their columns in order (read once).
const QList<Table> &tables();
// The column names of one table; empty for a table the format does not have.
QStringList columnNames(const QString &table);

// Makes an empty logbook at path (which must not exist yet): every table of the format and the
// one DBInfo row naming the schema version, the program and its version, a new file identifier
// and the update stamp of now. False with *error when the file cannot be made.
[[nodiscard]] bool createDiveLogBase(const QString &path, const QString &program, const QString &appVersion,
                                     THError *error = nullptr);

// ---- Profile records ------------------------------------------------------------------------

inline constexpr int kProfileRecordLength = 12;
inline constexpr int kProfile2RecordLength = 11;
// Sample i lies at i times `ProfileInt` seconds. Characters 1-5 of a `Profile` record: depth in
// centimetres; characters 6-10: five flags, the third of them the alarm flag ("1": an alarm at
// this sample); 11-12: a field that is not read. Characters 1-3 of a `Profile2` record:
// temperature in tenths of a degree; 4-7: cylinder pressure in tenths of a bar; 8-11: fields
// that are not read.
//
// The records as written: every flag "0" and the unread fields "00", "1" and "000". Values are
// cut toward zero to the unit of their field, as the format counts them (24.56 degrees is 245
// tenths, -1.5 degrees -15), and held to what its digits can show (0 to 99999 cm, -99 to 999
// tenths of a degree, written "%03d" so that a sign takes the first place, 0 to 9999 tenths of a
// bar), so a record never changes length. A value a hair below a whole unit because it was kept
// as a float (0.7 degrees held as 0.69999999) counts as that unit.
QString profileRecord(double depthMetres);
QString profile2Record(double temperatureCelsius, double pressureBar);
// The same records appended to a byte string, for writers of many samples.
void appendProfileRecord(QByteArray &out, double depthMetres);
void appendProfile2Record(QByteArray &out, double temperatureCelsius, double pressureBar);

}
