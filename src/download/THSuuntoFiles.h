#pragma once

#include "download/THDM4Database.h"
#include "download/THSDMDocument.h"
#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The dives of Suunto's desktop logbooks, decoded from what the files hold into the decoded
// dive the parser framework's writer stores, with the logbook's own fields beside it: a row of a
// DM4 (or DM5) database, a DM4 dive document, and an SDM dive file of an SDE archive. Pure: no
// store, no settings; the importer writes the result.
struct THSuuntoFileDive {
    THDecodedDive dive; // failed when the file names no real start
    // Older forms of the identifier that also mark the dive as known.
    QStringList alternativeIdentifiers;

    // The computer as the record names it.
    QString model; // the model name alone ("Vyper Air")
    QString serial;
    QString owner; // null when the file names none

    // Fields the decoded dive does not carry.
    std::optional<int> diveNumber;
    QString notes, visibility, weather, weight, boatName, diveMaster; // null when not given
    QStringList tags;
    QString buddy;
    struct Site {
        QString country, location, name;
        std::optional<double> latitude, longitude;
    };
    std::optional<Site> site;
};

// Each decoder answers the dive with its water temperatures settled, as they are stored
// (THDecodedDive::settleTemperatures()).
namespace THSuuntoFiles {

// "YYYYMMDDhhmmss-<serial>" of the row's start read as UTC (the database keeps the computer's
// wall clock), and the same in this machine's zone (how older imports named the dive).
QString dm4Identifier(const THDM4DiveRow &row);
QString dm4LocalIdentifier(const THDM4DiveRow &row);
THSuuntoFileDive decodeDM4Row(const THDM4DiveRow &row);

// One DM4 dive document (XML, the blobs in Base64). False with *error set when it is no XML.
bool decodeDM4Document(const QByteArray &bytes, THSuuntoFileDive &dive, QString *error);

// One SDM dive file.
THSuuntoFileDive decodeSDM(const THSDMDocument &document);

// The localized gas model of a DM4 or SDM mode number.
QString gasModelWithType(qint64 mode);

}
