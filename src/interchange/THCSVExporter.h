#pragma once

#include "interchange/THFileExporter.h"

#include <QMap>
#include <QString>

class THDive;

// Writes the selected dives as a CSV table: one line per dive with the columns the user switched
// on (boolean settings "csv.<field>"), in the order of their setting keys. Values are in the unit
// system of the setting "units" as read when the job starts, which the file's second line names.
// Every value is quoted; a quote inside a value is doubled, so commas and line breaks inside
// values stay inside their field.
class THCSVExporter : public THFileExporter {
public:
    THCSVExporter();

    // Starts the job (see THExporter); returns at once. Completion: csvDidFinishExporting.
    bool exportCSVWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds);

    // Setting key -> localised column title, ordered by key.
    const QMap<QString, QString> &keyMap() const { return m_keyMap; }
    // Appends the column's title and ", " when its setting is on.
    void appendHeaderIfNecessary(const QString &key, QString &text) const;

protected:
    bool writeHeader(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    QString errorTitle() const override;
    QString errorMessage(const QString &detail) const override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

private:
    // The dive's field for one column, already quoted and followed by a comma.
    QString field(const Job &job, const QString &key, THDive &dive) const;
    bool writeLine(QString line, QString *error);

    QMap<QString, QString> m_keyMap;
    QStringList m_columns; // switched on when the job started, in order
};
