#pragma once

#include "interchange/THExporter.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>
#include <memory>
#include <vector>

class THDive;

// Writes the selected dives in DAN's DL7 format: the dives are grouped by the device that
// recorded them (device name and serial), each group split into series of dives no more than
// 48 hours apart; each series becomes one text file ("zxu": ASCII, CR LF, "|"-separated
// segments) and all files go into one zip archive at the target path. Depths are in metres,
// temperatures in degrees Celsius, pressures in bar and the profile's time column in minutes,
// whatever the unit setting.
//
// The group files are made in a private temporary folder; the archive replaces the target only
// when every file and the archive itself were written.
class THExporterDan : public THExporter {
public:
    THExporterDan();
    ~THExporterDan() override;

    // Starts the job (see THExporter); returns at once. Completion: danDidFinishExporting.
    bool exportWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds);

    // Brand and model of every dive computer in the application's model list ("<brand> <model>").
    void cacheModels();
    const QStringList &models() const { return m_models; }
    // The group files written so far in the running job.
    const QStringList &files() const { return m_files; }
    // The dive's dataSource (else computer) when it names a known model, else "Other Computer".
    QString recordingDeviceForDive(const THDive &dive) const;

protected:
    bool openOutput(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    void discardOutput(Job &job) override;
    QString progressText(qsizetype position, qsizetype total) const override;
    QString errorTitle() const override;
    QString errorMessage(const QString &detail) const override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

private:
    struct Entry {
        THManagedObjectID id;
        QDateTime start;
        QDateTime end;
    };
    struct Group {
        QString device;
        QList<Entry> dives;
    };
    // Writes one series into a group file; the number of dives written, or -1 with *error. A
    // cancel seen meanwhile: 0 and no file.
    qsizetype exportDives(Job &job, const Group &group, const QList<Entry> &series, QString *error);

    QStringList m_models;
    QStringList m_files;
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<QString> m_groupOrder;
    QHash<QString, Group> m_groups;
};
