#pragma once

#include "interchange/THFileExporter.h"

#include <memory>

class THDive;
class THGearItem;
class THXMLWriter;

// Writes the selected dives as a UDCF file (root "profile" udcf="1"): the unit system, the
// device and owner of the last dive, then the dives in repetitive groups, each with its place,
// start, surface interval, water temperature, gas mixes with their tanks and its time and depth
// points. Depths are in metres or feet and pressures in bar or psi after the setting "units" read
// when the job starts; temperatures are in degrees Fahrenheit whenever the file says "Imperial".
// The document is streamed into the temporary file, one dive at a time.
class THUDCFExporter : public THFileExporter {
public:
    THUDCFExporter();
    ~THUDCFExporter() override;

    // Starts the job (see THExporter); returns at once. Completion: udcfDidFinishExporting.
    bool exportUDCFWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds);

    // The dive's computer: one of its gear items of type "Computer" whose serial equals the
    // dive's computerSerial; null when there is none.
    static THGearItem *computerForDive(const THDive &dive);

protected:
    bool writeHeader(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool writeFooter(Job &job, QString *error) override;
    QString errorTitle() const override;
    QString errorMessage(const QString &detail) const override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

private:
    void writeDive(const Job &job, THDive &dive);
    std::unique_ptr<THXMLWriter> m_writer;
    int m_previousRepetitive = 1;
};
