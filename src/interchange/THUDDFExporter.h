#pragma once

#include "interchange/THFileExporter.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <memory>
#include <vector>

class THDive;
class THManagedObject;
class THXMLWriter;

// Writes the selected dives as a UDDF 3.2 document (version "3.2.1"), valid against the
// published schema: the generator, the owner (the diver of the first dive in date order that
// has one, else an owner without names) with the gear of every dive, the buddies and the divers
// of the other dives beside them, the sites, the gas definitions, then the dives in date order
// in repetition groups, each with its own part for this program's reader (applicationdata), its
// waypoints (with the dive mode, set points, gas switches and alarms) and tank data. Values are in
// UDDF's SI units. Store objects are named by "id-" and their uuid; a dive by its own identifier
// (so that reading the file into the logbook it came from finds the dive).
//
// The document is streamed into the temporary file: a first pass over the dives gathers what the
// header sections need (as plain values), then each dive is written in date order.
class THUDDFExporter : public THFileExporter {
public:
    THUDDFExporter();
    ~THUDDFExporter() override;

    // Starts the job (see THExporter); returns at once. Completion: uddfDidFinishExporting.
    bool exportUDDFWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds);

    // "yyyy-MM-dd" (year padded with zeros) and, when withTime, "Thh:mm:ss", of the date in the
    // zone (an invalid zone: the system zone).
    static QString stringFromDate(const QDateTime &date, const QTimeZone &zone, bool withTime);

    // The settings naming the maker in the generator section, with their values when unset.
    static inline const QString makerNameSetting = QStringLiteral("uddfGeneratorManufacturer");
    static inline const QString makerEmailSetting = QStringLiteral("uddfGeneratorEmail");
    static inline const QString makerHomepageSetting = QStringLiteral("uddfGeneratorHomepage");

protected:
    bool writeHeader(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool writeFooter(Job &job, QString *error) override;
    QString progressText(qsizetype position, qsizetype total) const override;
    QString errorTitle() const override;
    QString errorMessage(const QString &detail) const override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

private:
    struct Header;
    void writeDive(THDive &dive, int position);
    void writeSamples(THDive &dive);
    void writeApplicationData(THDive &dive);
    // The id of a diver's entry beside the buddies (the owner keeps the id of a store object).
    static QString diverId(const THManagedObject &diver);
    // The id of a dive's element (see the source), unique in the document.
    QString diveId(const QString &identifier, const QString &uuid);
    std::unique_ptr<THXMLWriter> m_writer;
    std::unique_ptr<Header> m_header;
    bool m_groupOpen = false;
    QString m_ownerId;
    QSet<QString> m_usedIds;
};
