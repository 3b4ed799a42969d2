#pragma once

#include "download/THImporter.h"
#include "download/THUserData.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class THDive;

namespace pugi {
class xml_node;
}

// The Shearwater imports the import sheet starts by importer type:
// - "THImporterShearwaterPetrel": a download through the device layer over the serial port of a
//   computer bound over classic Bluetooth (an rfcomm node), each dive in the Predator record
//   format;
// - "THImporterShearwaterPredator": the computer's whole log memory over classic Bluetooth
//   (ShearwaterConnectorMacIO), or a memory image saved earlier (filename), with the dives cut
//   out of its ring;
// - any other type with documents set: Shearwater XML files.
// Every run ends with exactly one end report.
class THImporter_Shearwater : public THImporter {
public:
    static constexpr qsizetype dumpSize = 0x20080;
    static constexpr qsizetype ringSize = 0x1F600;
    static constexpr qsizetype finalBlock = 0x20000;

    void import() override;
    void setDocuments(const QStringList &paths) { m_documents = paths; }
    const QStringList &documents() const { return m_documents; }

    // ---- The Petrel serial download ---------------------------------------------------------------
    void importFromPetrel();
    // The port pattern of a model.
    static QString portPatternForModel(const QString &model);
    // The model name a dive's model byte gives (byte 115 before the end of its data), or
    // current when the byte names none.
    static QString modelForByte(int byte, const QString &chosenModel, const QString &current);

    // ---- The Predator memory dump -----------------------------------------------------------------
    void importFromPredator();
    // Finds and parses the dives of a memory image, then ends the run.
    void parseDump(const QString &path);
    // The model name and serial number of a memory image's final block.
    static QString dumpModel(const QByteArray &dump);
    static QString dumpSerial(const QByteArray &dump);
    // The dive records of a memory image, newest first, each with the final block behind it;
    // false (logged "Unexpected dive number.") when an opening and a closing block disagree.
    static bool extractDives(const QByteArray &dump, QList<QByteArray> &records);

    // ---- One Predator-format record ----------------------------------------------------------------
    // 1: a Dive was made (or the duplicate check said skip); 0: none, and a walk stops. A record
    // too short for its layout is left out (logged, and counted as a dive not read, so the run
    // does not complete) and answers 1.
    int processDive(const QByteArray &record, THUserData &userData, THDive *latestDive);

    // ---- Shearwater XML -------------------------------------------------------------------------
    void performImport();
    bool importDiveFromNode(const pugi::xml_node &diveLog, int fileVersion);
    // The start of a "startDate" text: "a/b/y h:m:s" (with "AM" or "PM"), the day first in metric
    // files of log versions below 13; or "E MMM d HH:mm:ss yyyy" with " UTC" removed. Invalid when
    // it cannot be read.
    static QDateTime dateFromStartText(const QString &text, bool imperial, int logVersion);

private:
    QStringList m_documents;
};
