#pragma once

#include "platform/store/THManagedObjectID.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

class THGearItem;
class THImportHost;
class THImporter;
class THManagedObject;
class THManagedObjectContext;

// The state of one download or file import, handed as user data to every device callback, to
// the dive decoders and to THImporter::finaliseDive. One record per run, made, filled and read
// on the import thread only; the importer owns it for the run.
class THUserData {
public:
    // The record a device callback was handed as its user data.
    static THUserData *of(void *userdata) { return static_cast<THUserData *>(userdata); }

    // New dives created in this run; counted by the dive callbacks, reported as progress and at
    // the end as the number of new dives.
    quint64 divesProcessed = 0;
    // Importers that walk a device's log themselves note here that a known dive was reached.
    bool existingDiveFound = false;
    // finaliseDive leaves saving to the importer (batch imports save themselves).
    bool skipSave = false;
    // Units of the file being read (the older XML logbook import).
    bool isMetric = false;
    // The message a callback leaves when a dive could not be parsed or saved; null while all
    // is well.
    QString error;
    // Device information: firmware and numeric model.
    quint64 firmware = 0;
    quint64 modelNumber = 0;
    // The device's clock and the host's time taken together with it.
    QVariant clockTime;
    QDateTime systemTime;
    // The computer: maker, model without the maker, serial number as text, and its owner.
    QString brand;
    QString justModel;
    QString serial;
    QString owner;
    // Data-source label of a file import ("DM4", "SDE" ...); null for device downloads.
    QString customDataSource;
    // The new dives, in creation order; finaliseDive appends each once it is saved.
    QList<THManagedObjectID> diveObjects;
    // Gear of the importer's context, and name caches of the older-logbook importers.
    QList<THGearItem *> gearCache;
    QHash<QString, THManagedObject *> buddyMap;
    QHash<QString, THManagedObject *> gearMap;
    QHash<QString, THManagedObject *> typeMap;
    // The computer's gear item, found or made for the first new dive and reused after.
    THGearItem *computerItem = nullptr;
    // The importer's context: every dive of the run is inserted here.
    THManagedObjectContext *managedObjectContext = nullptr;
    // Not owned.
    THImporter *importer = nullptr;
    THImportHost *windowController = nullptr;
    // Folder for the raw files of an EON Steel download, when one was chosen.
    QString debugOutputFolder;

    // "<brand> <justModel>" (Suunto D4i): the computer of the inline decoders and the data
    // source of device downloads.
    QString model() const;
    // customDataSource when set, else model().
    QString dataSource() const;
};
