#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct THSuuntoFileDive;

// Suunto's serial computers (the D, Vyper and Spyder families, over an FTDI cable or a serial
// port) and Suunto's desktop logbooks: DM4 (and DM5) databases, DM4 dive documents and SDE
// archives. import() picks the path from the importer type and what was given.
class THImporter_Suunto : public THImporter {
public:
    // A DM4 database file to import (with the type "THImporterSDE").
    void setDm4Database(const QString &path) { m_dm4Database = path; }
    const QString &dm4Database() const { return m_dm4Database; }
    // DM4 dive documents to import, one dive each.
    void setDm4Data(const QList<QByteArray> &documents) { m_dm4Data = documents; }
    const QList<QByteArray> &dm4Data() const { return m_dm4Data; }
    // DM4 dive documents given as files: read on the import thread, each named in what is said
    // about it.
    void setDm4Files(const QStringList &paths) { m_dm4Files = paths; }
    const QStringList &dm4Files() const { return m_dm4Files; }

    // Dives of a database stored between saves of the context.
    static constexpr int kDatabaseBatch = 75;

    void import() override;
    void importFromPDC();
    void importFromDM4();
    void importFromDM4Database();
    void importFromSDE();

private:
    // Writes a file's dive into the context and finalises it; false when it could not be saved.
    bool storeFileDive(const THSuuntoFileDive &fileDive, THUserData &record);
    // The known-dive check of a file's dive (its identifier and older forms).
    bool isNew(const THSuuntoFileDive &fileDive);
    // Reads one dive file of an SDE archive. One that gives no dive (unreadable, more samples than
    // one dive may hold, far more than its own header gives) is left out: its name and reason are
    // added to leftOut. False when the reading of the archive ends here (a file that could not be
    // read whole, a dive not saved).
    bool readSDMFile(const QString &path, THUserData &record, QStringList &leftOut);

    QString m_dm4Database;
    QList<QByteArray> m_dm4Data;
    QStringList m_dm4Files;
};

// The device-information event: brand "Suunto", the model's name, the serial in decimal and,
// for the D6i, its three-digit firmware.
void suunto_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
int suunto_cancel_callback(void *userdata);
// One dive of each style: the duplicate check's answer for a known dive, 1 after a new one (and
// for a dive too short to read, which is passed over), 0 when it could not be saved.
int suunto_d_style_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                 unsigned int fsize, void *userdata);
int suunto_vyper_style_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                     unsigned int fsize, void *userdata);
int suunto_spyder_style_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                      unsigned int fsize, void *userdata);
