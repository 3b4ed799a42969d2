#pragma once

#include "interchange/THFileExporter.h"

#include <memory>

class THDive;
class THXMLWriter;

// Writes the selected dives as a Thalvon XML logbook (root "dives": "units", "schema", then one
// "dive" per dive in the host's order). Every measured value is in the unit system of the setting
// "units" as read when the job starts, which the file names. The document is streamed into the
// temporary file, one dive at a time.
class THXMLExporter : public THFileExporter {
public:
    THXMLExporter();
    ~THXMLExporter() override;

    // Starts the job (see THExporter); returns at once. Completion: xmlDidFinishExporting.
    bool exportXMLWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds);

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
};
