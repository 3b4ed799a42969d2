/*
 * Imports Suunto dives from four sources: a wired download, DM4 documents, a DM4 database and SDE
 * archives, with import() choosing one of them. In a wired run the device callback fills the run's
 * THUserData and the dive callbacks decode with it and hand the result to the shared storing code.
 * The file sources all decode to a THSuuntoFileDive, ask isNew() whether the logbook has it and
 * store it with storeFileDive(). One THUserData lives through each run and carries the current
 * computer, the count of stored dives and the error that ends the run.
 */
#include "THImporter_Suunto.h"

#include "download/THDM4Database.h"
#include "download/THSuuntoDecoders.h"
#include "download/THSuuntoFiles.h"
#include "download/THWiredDownload.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "parsers/THDiveWriter.h"
#include "platform/THError.h"
#include "platform/THLocalization.h"
#include "platform/THInputFile.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/THZipArchive.h"
#include "platform/store/THManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The importer types import() tells apart. The five computers lead to the wired download and the
// last one to the archive reader; the DM4 sources have no type here, as they are recognised by the
// input that was set.
const QString kD9 = QStringLiteral("THImporterD9");
const QString kD9tx = QStringLiteral("THImporterD9tx");
const QString kVyper2 = QStringLiteral("THImporterVyper2");
const QString kVyper = QStringLiteral("THImporterVyper");
const QString kSpyder = QStringLiteral("THImporterSpyder");
const QString kSDE = QStringLiteral("THImporterSDE");

// An SDE archive holds one small file per dive: these bound what one may unpack to. Dive Manager
// exports a whole logbook of many computers and years as one archive, which is read a file at a
// time: what is bounded is what one dive may hold. The largest of Suunto's computers hold 64 KiB
// of profile, some 30,000 samples; one dive may hold three times that.
constexpr qint64 kMaxArchiveEntries = 20000;
// This is 512 * 1,048,576 = 536,870,912 bytes for all entries of an archive together, while the
// next bound of 16,777,216 bytes applies to a single file, be it an archive entry or a DM4
// document.
constexpr qint64 kMaxArchiveBytes = qint64(512) << 20;
constexpr qint64 kMaxSDMFileBytes = qint64(16) << 20;
// Used at three points of readSDMFile(): against the samples counted in the text, as the ceiling
// for what the header may allow, and as the limit of the parser.
constexpr int kMaxDiveSamples = 100000;

// Gathers what the decoders need besides the bytes. It is built anew for each dive, so it holds
// what the device callback has put into the record by then, and the zone keeps its default when
// there is no importer.
THSuuntoDecoders::Context decodeContext(const THUserData &record)
{
    THSuuntoDecoders::Context context;
    context.computer = record.model();
    context.model = record.justModel;
    context.serial = record.serial;
    context.firmware = record.firmware;
    if (record.importer)
        context.zone = record.importer->timezone();
    context.preferBottomTime = THSettings::shared().boolValue(QStringLiteral("preferBottomTime"));
    return context;
}

// The common body of the three dive callbacks, which differ only in the decoder they pass. It
// returns 0, which ends the walk, when there is no record or importer; otherwise the answer is
// that of storeInline(), which takes the decoded dive from there.
int storeDive(const unsigned char *data, unsigned int size, void *userdata,
              THDecodedDive (*decode)(const QByteArray &, const THSuuntoDecoders::Context &))
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !record->importer)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);
    return THWiredDownloadDive::storeInline(decode(bytes, decodeContext(*record)), *record);
}

}

void suunto_devinfo_callback(thdc::device_t *, thdc::event_type_t, const void *data, void *userdata)
{
    // The event's kind is not looked at. The cast below relies on importFromPDC() asking for
    // device information events only, so a wider event mask would need a check here first.
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !data)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    const QString name = THSuuntoDecoders::modelName(info->model);
    // Only for this model is the firmware translated and stored, from where decodeContext() passes
    // it to the decoder. For other models the record's firmware stays untouched.
    if (name == QLatin1String("D6i"))
        record->firmware = THSuuntoDecoders::d6iFirmware(info->firmware);
    record->brand = QStringLiteral("Suunto");
    record->justModel = name;
    record->serial = QString::number(info->serial);
}

int suunto_cancel_callback(void *userdata)
{
    // A missing record or importer counts as not cancelled and gives 0.
    auto *record = static_cast<THUserData *>(userdata);
    return record && record->importer && record->importer->shouldCancel() ? 1 : 0;
}

int suunto_d_style_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                 void *userdata)
{
    // Serves the D9, D9tx and Vyper2 types, which belong to two device families but share this
    // dive layout.
    return storeDive(data, size, userdata, &THSuuntoDecoders::decodeDStyle);
}

int suunto_vyper_style_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                     void *userdata)
{
    return storeDive(data, size, userdata, &THSuuntoDecoders::decodeVyperStyle);
}

int suunto_spyder_style_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                      void *userdata)
{
    // The Spyder is downloaded with the same device family as the Vyper, so this callback is the
    // only thing that sets the two apart.
    return storeDive(data, size, userdata, &THSuuntoDecoders::decodeSpyderStyle);
}

// ---- Dispatch -----------------------------------------------------------------------------------

void THImporter_Suunto::import()
{
    THImporter::import();
    const QString &type = deviceType();
    // The order of the branches decides when several inputs are present. A wired type wins over
    // DM4 input, DM4 documents win over a DM4 database, and the archive is read only when no DM4
    // input was set.
    if (type == kD9 || type == kD9tx || type == kSpyder || type == kVyper || type == kVyper2) {
        setVID(0x0403, 0xF680);
        setVID(0x0403, 0x6001);
        importFromPDC();
    } else if (!m_dm4Data.isEmpty() || !m_dm4Files.isEmpty()) {
        importFromDM4();
    } else if (!m_dm4Database.isEmpty()) {
        importFromDM4Database();
    } else if (type == kSDE) {
        importFromSDE();
    } else {
        // The type is put into the message, so both the log and the error shown tell which one had
        // no importer.
        const QString message = QStringLiteral("Unsupported Device Type: %1").arg(type);
        THLog(message);
        raiseError(message);
    }
}

// ---- Serial download ----------------------------------------------------------------------------

void THImporter_Suunto::importFromPDC()
{
    const QString &type = deviceType();
    THWiredDownload download;
    if (type == kD9 || type == kD9tx) {
        download.family = thdc::FAMILY_SUUNTO_D9;
        download.diveCallback = suunto_d_style_dive_callback;
    } else if (type == kVyper2) {
        download.family = thdc::FAMILY_SUUNTO_VYPER2;
        download.diveCallback = suunto_d_style_dive_callback;
    } else if (type == kVyper) {
        download.family = thdc::FAMILY_SUUNTO_VYPER;
        download.diveCallback = suunto_vyper_style_dive_callback;
    } else if (type == kSpyder) {
        download.family = thdc::FAMILY_SUUNTO_VYPER;
        download.diveCallback = suunto_spyder_style_dive_callback;
    } else {
        // From import() only the five types above get here, so this branch serves a direct call
        // with another type. It returns before the download is started without a family or a dive
        // callback.
        raiseDownloadError(THLocalized(QStringLiteral("UndefinedBackend")));
        return;
    }
    download.channel = THWiredDownload::Channel::Serial;
    download.vendorPairs = {THVendorDescription{0x0403, 0xF680}};
    download.portPatterns = {QStringLiteral("/dev/tty.usbserial-ST*")};
    // suunto_devinfo_callback() depends on this mask, as it casts the event's data without looking
    // at the kind of event.
    download.eventMask = thdc::EVENT_DEVINFO;
    download.eventCallback = suunto_devinfo_callback;
    download.reportParserError = true;
    runWiredDownload(download);
}

// ---- Files ----------------------------------------------------------------------------------------

bool THImporter_Suunto::isNew(const THSuuntoFileDive &fileDive)
{
    // Identifiers of some layouts are the start's numbers without zero padding: a Dive of the
    // identifier is this dive only when it starts then too.
    if (diveExistsWithIdentifier(fileDive.dive.identifier, fileDive.dive) != DiveExistsNew)
        return false;
    // Another reading of the start's clock names the same dive only when that dive starts then
    // too: read in this machine's zone, it can equal a later dive's own identifier.
    for (const QString &identifier : fileDive.alternativeIdentifiers)
        if (diveExistsWithIdentifier(identifier, fileDive.dive.start.instant) != DiveExistsNew)
            return false;
    // One match is enough to make the dive known, so this is reached only when neither the dive's
    // own identifier nor any alternative one was found.
    return true;
}

bool THImporter_Suunto::storeFileDive(const THSuuntoFileDive &fileDive, THUserData &record)
{
    // Stores one dive that isNew() has let through. False means that the run cannot go on, and the
    // callers then take the reason from record.error; a dive stored only in part still counts as a
    // success.
    const THDecodedDive &decoded = fileDive.dive;
    // The computer's gear item is reused only for the same computer.
    if (record.justModel != fileDive.model || record.serial != fileDive.serial)
        record.computerItem = nullptr;
    // These fields are set after the comparison above, which needs the previous dive's values, and
    // before the insert below, which falls back on record.model() when the dive names no computer.
    record.brand = QStringLiteral("Suunto");
    record.justModel = fileDive.model;
    record.serial = fileDive.serial;
    record.owner = fileDive.owner;

    THDiveWriter writer(managedObjectContext());
    THDive *dive =
        writer.insertDive(decoded.identifier, decoded.computer.valueOr(record.model()), fileDive.serial, QByteArray());
    // The context's own refusal is the better reason and is preferred. The fixed text stands in
    // when there is none, so record.error is filled either way.
    if (!dive) {
        const THError refusal = managedObjectContext()->insertRefusal();
        record.error = THLocalized(QStringLiteral("FailedSavingDive"))
                           .arg(refusal.isNull() ? QStringLiteral("the logbook refused the dive") : refusal.message);
        return false;
    }
    dive->setValueForKey(THDiveKeys::rawData, QVariant()); // a file keeps no computer bytes
    // What could not be written is logged and the dive stays, since the rest of it is still worth
    // having.
    if (!writer.write(decoded))
        THLog(QStringLiteral("[Suunto] Part of the dive %1 was not stored: %2")
                  .arg(decoded.identifier, writer.storeFailure()));

    // A null text means that the source had no such field, and the attribute is left alone. An
    // empty text that is not null is stored as it is.
    auto setText = [dive](const QString &key, const QString &value) {
        if (!value.isNull())
            dive->setValueForKey(key, value);
    };
    setText(THDiveKeys::notes, fileDive.notes);
    setText(THDiveKeys::visibility, fileDive.visibility);
    setText(THDiveKeys::weather, fileDive.weather);
    setText(THDiveKeys::weight, fileDive.weight);
    setText(THDiveKeys::boatName, fileDive.boatName);
    setText(THDiveKeys::diveMaster, fileDive.diveMaster);
    if (fileDive.diveNumber)
        dive->setValueForKey(THDiveKeys::diveNumber, *fileDive.diveNumber);
    for (const QString &tag : fileDive.tags)
        dive->addTag(tag);
    // Here an empty name is left out as well, unlike the texts above, so that no buddy without a
    // name is added to the dive.
    if (!fileDive.buddy.isEmpty())
        dive->addBuddy(fileDive.buddy);
    // The site is looked up by country, location and name. If none comes back, the dive is stored
    // without one.
    if (fileDive.site) {
        if (THDiveSite *site = siteWithCountry(fileDive.site->country, fileDive.site->location, fileDive.site->name)) {
            // A position needs both numbers: with only a latitude, neither is set and the site
            // keeps whatever position it had.
            if (fileDive.site->latitude && fileDive.site->longitude) {
                site->setValueForKey(THDiveSiteKeys::gpsLat, *fileDive.site->latitude);
                site->setValueForKey(THDiveSiteKeys::gpsLon, *fileDive.site->longitude);
            }
            dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
        }
    }
    if (!finaliseDive(dive, record))
        return false;
    // Counted only once finaliseDive() has succeeded, so progress and the final message speak of
    // finished dives.
    record.divesProcessed += 1;
    return true;
}

void THImporter_Suunto::importFromDM4Database()
{
    // Reads the dives row by row through a callback and saves them in batches. A failure in
    // storing or saving is kept in saveError, one in reading the database in error, and both are
    // dealt with after the walk.
    THDM4Database database;
    QString error;
    if (!database.open(m_dm4Database, &error)) {
        THLog(QStringLiteral("[DM4] %1: %2").arg(m_dm4Database, error));
        raiseError(
            QStringLiteral("Failed to open database.") + QLatin1Char('\n')
            + THLocalized(QStringLiteral("ForeignFileUnreadable")).arg(QFileInfo(m_dm4Database).fileName(), error));
        return;
    }
    THUserData record;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    record.importer = this;
    record.customDataSource = QStringLiteral("DM4 Database");
    // Saving is taken over by the lambda below, once per batch and once after the walk.
    record.skipSave = true;
    THManagedObjectContext *context = managedObjectContext();
    QString saveError;
    // Returns whether the save worked and leaves the message in saveError, which is what the code
    // after the walk looks at.
    auto save = [&]() {
        THError failure;
        if (context->save(&failure))
            return true;
        saveError = THLocalized(QStringLiteral("FailedSavingImport")).arg(failure.message);
        return false;
    };
    // Counts stored dives since the last save, not rows: deleted and known dives do not bring a
    // save nearer.
    int sinceSave = 0;
    const bool read = database.forEachDive(
        [&](const THDM4DiveRow &row) {
            if (shouldCancel())
                return false;
            // Inside the callback true means go on with the next row, so a deleted dive is skipped
            // and does not end the walk.
            if (row.deleted)
                return true;
            const THSuuntoFileDive fileDive = THSuuntoFiles::decodeDM4Row(row);
            if (!isNew(fileDive))
                return true; // known dives are passed over in every mode
            // The reason is copied to saveError because the code after the walk tests that and not
            // the record.
            if (!storeFileDive(fileDive, record)) {
                saveError = record.error;
                return false;
            }
            updateImportProgress(record.divesProcessed);
            if (++sinceSave == kDatabaseBatch) {
                sinceSave = 0;
                if (!save())
                    return false;
                // The saved dives leave memory: a large logbook is read in bounded space.
                context->reset();
                // The gear item came from the context that was just reset, so the record must let
                // go of it. The next dive has to find it again, even when it is from the same
                // computer.
                record.computerItem = nullptr;
            }
            return true;
        },
        &error);
    database.close();
    // After an earlier failure the last save is not tried. Otherwise it stores the remainder that
    // did not fill a batch. On failure only unsaved dives are rolled back, and batches saved
    // before stay in the logbook.
    if (!saveError.isEmpty() || !save()) {
        context->rollback();
        raiseError(saveError);
        return;
    }
    // Tested only after the last save, so the dives read before the database failed are kept and
    // the error is still reported.
    if (!read) {
        raiseError(QStringLiteral("Failed To Query Database: %1").arg(error) + QLatin1Char('\n')
                   + QFileInfo(m_dm4Database).fileName());
        return;
    }
    if (shouldCancel()) {
        importCancelled();
        return;
    }
    importCompletedWithNewDives(record.divesProcessed);
}

void THImporter_Suunto::importFromDM4()
{
    // Works in two passes: all documents are first read into memory, then decoded and stored one
    // after another. A file that ends the run in the first pass therefore leaves the logbook
    // untouched.
    THUserData record;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    record.importer = this;
    record.customDataSource = QStringLiteral("DM4");
    // The gear is fetched once for the whole run and kept in the record, not once per dive.
    record.gearCache = allGear();
    // The documents given as bytes, then those given as files, each with a name to report.
    QList<std::pair<QString, QByteArray>> documents;
    // Documents given as bytes have no file name, so they are numbered from 1: the first is
    // reported as "#1".
    for (qsizetype i = 0; i < m_dm4Data.size(); ++i)
        documents.append({QStringLiteral("#%1").arg(i + 1), m_dm4Data.at(i)});
    QStringList unreadable;
    auto refuse = [&unreadable](const QString &name, const QString &why) {
        unreadable.append(THLocalized(QStringLiteral("FileRefusedBecause")).arg(name, why));
    };
    for (const QString &path : m_dm4Files) {
        THInputFile::File file;
        const QString name = QFileInfo(path).fileName();
        QString why;
        const THInputFile::Opened opened = THInputFile::openFile(file, path, &why);
        if (opened == THInputFile::Opened::NotAFile) {
            // A folder, a pipe or a device in a document's place ends the run: nothing is read.
            raiseError(THLocalized(QStringLiteral("InputFileRefused")).arg(name, why));
            return;
        }
        // A file that cannot be opened or is too large is only noted for the alert at the end, and
        // the remaining files are still read.
        if (opened != THInputFile::Opened::Yes) {
            refuse(name, why);
        } else if (file.size() > kMaxSDMFileBytes) {
            refuse(name, THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(kMaxSDMFileBytes));
        } else {
            QByteArray bytes = file.readToEnd(kMaxSDMFileBytes - 1);
            if (file.readFailed()) {
                // What was read is not the whole document: no dive of the run is stored.
                raiseError(THLocalized(QStringLiteral("ForeignFileReadFailed")).arg(name, file.readFailure()));
                return;
            }
            documents.append({name, std::move(bytes)});
        }
    }
    // From here on the origin of a document no longer matters; only its name is kept, for
    // messages.
    for (const auto &[name, document] : documents) {
        if (shouldCancel())
            break;
        THSuuntoFileDive fileDive;
        QString error;
        // Two kinds of document are refused and named: one that cannot be decoded, and below one
        // that was decoded but gives no usable dive. A known dive is passed over without a word.
        if (!THSuuntoFiles::decodeDM4Document(document, fileDive, &error)) {
            THLog(QStringLiteral("[DM4] The dive document %1 could not be read: %2").arg(name, error));
            refuse(name, error);
            continue;
        }
        if (!fileDive.dive.succeeded()) {
            refuse(name, THLocalized(QStringLiteral("DM4DocumentNoStart")));
            continue;
        }
        if (!isNew(fileDive))
            continue;
        // A dive the logbook does not take ends the run at once, as opposed to a damaged document,
        // which costs only itself.
        if (!storeFileDive(fileDive, record)) {
            raiseError(record.error);
            return;
        }
        updateProgressWithDives(record.divesProcessed);
    }
    if (!unreadable.isEmpty())
        showError(THLocalized(QStringLiteral("XMLError")) + QLatin1Char('\n') + unreadable.join(QLatin1Char('\n')));
    // Runs over the dives collected in the record after a cancel too, since the loop above is
    // merely left early and the dives stored until then remain.
    postProcessDives(record.diveObjects);
    if (shouldCancel()) {
        importCancelled();
        return;
    }
    importCompletedWithNewDives(record.divesProcessed);
}

// ---- SDE archives ---------------------------------------------------------------------------------

bool THImporter_Suunto::readSDMFile(const QString &path, THUserData &record, QStringList &leftOut)
{
    // Reads one entry of an unpacked archive. True means that the walk may go on, which includes
    // files that are left out and named in leftOut; false ends the run, with the reason in
    // record.error.
    THLog(QStringLiteral("Reading: %1").arg(path));
    const QString name = QFileInfo(path).fileName();
    THInputFile::File file;
    QString why;
    // Two cases share this branch. If opening failed, why holds the reason; if the file opened but
    // is too large, why is still empty, and that is how the message below tells them apart.
    if (THInputFile::openFile(file, path, &why) != THInputFile::Opened::Yes || file.size() > kMaxSDMFileBytes) {
        THLog(QStringLiteral("Thalvon :: error reading file"));
        leftOut.append(THLocalized(QStringLiteral("ForeignFileUnreadable"))
                           .arg(name, why.isEmpty()
                                          ? THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(kMaxSDMFileBytes)
                                          : why));
        return true;
    }
    const QByteArray bytes = file.readToEnd(kMaxSDMFileBytes - 1);
    if (file.readFailed()) {
        // What was read is not the whole dive: it is not stored, and the run ends.
        THLog(QStringLiteral("[SDE] %1 could not be read: %2").arg(path, file.readFailure()));
        // The message names the archive and the entry in it, because the entry's name alone means
        // little to someone who picked the archive.
        record.error =
            THLocalized(QStringLiteral("ForeignFileReadFailed"))
                .arg(QStringLiteral("%1 (%2)").arg(QFileInfo(filename()).fileName(), name), file.readFailure());
        return false;
    }
    // A dive of more samples than dive computers record is left out and named, and so is one of
    // far more samples than its own header gives (a damaged or made-up entry, not that dive):
    // both are counted in the text first, so that such a file is not parsed at all. The other
    // dives of the archive are read.
    const QString entryName = QStringLiteral("%1 (%2)").arg(QFileInfo(filename()).fileName(), name);
    // This counts the exact bytes of the tag, so it is cheap but sees no other spelling. The
    // parser is therefore given the same limit again further down.
    const qsizetype counted = bytes.count("<SAMPLE>");
    // Exactly 100,000 samples still pass; 100,001 do not.
    if (counted > kMaxDiveSamples) {
        THLog(QStringLiteral("[SDE] %1: the dive holds more than %2 samples").arg(path).arg(kMaxDiveSamples));
        leftOut.append(THLocalized(QStringLiteral("ForeignFileUnreadable"))
                           .arg(entryName, THLocalized(QStringLiteral("SDETooManySamples")).arg(kMaxDiveSamples)));
        return true;
    }
    // The header's allowance is worked out with the fixed limit passed in. If it comes to 600 and
    // the text holds 900 samples, the file is left out and the message gives both numbers.
    const int allowed = THSDMDocument::samplesHeaderAllows(bytes, kMaxDiveSamples);
    if (counted > allowed) {
        THLog(QStringLiteral("[SDE] %1: %2 samples where its header allows %3").arg(path).arg(counted).arg(allowed));
        leftOut.append(
            THLocalized(QStringLiteral("ForeignFileUnreadable"))
                .arg(entryName, THLocalized(QStringLiteral("SDESamplesBeyondHeader")).arg(counted).arg(allowed)));
        return true;
    }
    THSDMDocument document;
    QString error;
    if (!THSDMDocument::read(bytes, document, &error, kMaxDiveSamples)) {
        // The parser also fails when it reaches the limit. A sample list that is full tells this
        // case from malformed text, so the message can name the real cause.
        if (int(document.samples.size()) >= kMaxDiveSamples) {
            THLog(QStringLiteral("[SDE] %1: the dive holds more than %2 samples").arg(path).arg(kMaxDiveSamples));
            leftOut.append(THLocalized(QStringLiteral("ForeignFileUnreadable"))
                               .arg(entryName, THLocalized(QStringLiteral("SDETooManySamples")).arg(kMaxDiveSamples)));
            return true;
        }
        THLog(QStringLiteral("[SDE] %1: %2").arg(path, error));
        leftOut.append(THLocalized(QStringLiteral("ForeignFileUnreadable")).arg(name, error));
        return true;
    }
    const THSuuntoFileDive fileDive = THSuuntoFiles::decodeSDM(document);
    // A dive without a usable result or one already in the logbook is no failure: nothing is
    // stored and the walk goes on.
    if (!fileDive.dive.succeeded() || !isNew(fileDive))
        return true;
    if (!storeFileDive(fileDive, record))
        return false;
    updateProgressWithDives(record.divesProcessed);
    return true;
}

void THImporter_Suunto::importFromSDE()
{
    // Unpacks the archive into a temporary folder and then reads the XML files found there. The
    // folder object lives until the method returns, so every early return below removes the
    // unpacked files too.
    const QString archiveName = QFileInfo(filename()).fileName();
    // A private folder of this import only, removed with everything in it at the end.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/Thalvon-SDE-XXXXXX"));
    if (!folder.isValid()) {
        THLog(QStringLiteral("[SDE] No temporary folder: %1").arg(folder.errorString()));
        raiseError(THLocalized(QStringLiteral("UnableToReadSDE")) + QLatin1Char('\n')
                   + THLocalized(QStringLiteral("ForeignFileUnreadable")).arg(archiveName, folder.errorString()));
        return;
    }
    QStringList written;
    QString error;
    THZipArchive::Limits limits;
    limits.maxEntries = kMaxArchiveEntries;
    limits.maxTotalBytes = kMaxArchiveBytes;
    // The archive is opened once, and read through what was opened: a pipe or a device put in
    // its place is refused and never waited on.
    THInputFile::File archive;
    if (THInputFile::openFile(archive, filename(), &error) != THInputFile::Opened::Yes) {
        THLog(QStringLiteral("[SDE] %1 is not read: %2").arg(filename(), error));
        raiseError(THLocalized(QStringLiteral("UnableToReadSDE")) + QLatin1Char('\n')
                   + THLocalized(QStringLiteral("InputFileRefused")).arg(archiveName, error));
        return;
    }
    // On Linux this path leads to the file behind the open descriptor, even if the name chosen by
    // the user has since come to mean another file. It is valid only while archive stays open, so
    // that object has to outlive the extraction.
    const QString opened = QStringLiteral("/proc/self/fd/%1").arg(archive.handle());
    if (!THZipArchive::extract(opened, folder.path(), limits, &written, &error)) {
        THLog(QStringLiteral("Thalvon :: unzip failed, termination status: %1").arg(error));
        raiseError(THLocalized(QStringLiteral("UnableToReadSDE")) + QLatin1Char('\n')
                   + THLocalized(QStringLiteral("ForeignFileUnreadable")).arg(archiveName, error));
        return;
    }

    THUserData record;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    record.importer = this;
    record.customDataSource = QStringLiteral("SDE");
    record.gearCache = allGear();
    // Goes false when readSDMFile() gives up, and stops the walk at every level of the folder
    // tree.
    bool reading = true;
    // The entries that give no dive are named together once the archive is read: one alert,
    // however many of a logbook's entries are damaged.
    QStringList leftOut;
    // The function calls itself for subfolders, which a plain lambda held in auto could not do by
    // name; hence the std::function captured by reference.
    std::function<void(const QString &)> walk = [&](const QString &path) {
        // Sorting by name makes the order of the dives the same each time. Hidden entries are
        // listed too, so a folder whose name starts with a dot is still searched, while such files
        // are dropped below.
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // Asked before each entry, so when a subfolder's walk stops early, the loops above it
            // stop at their next entry as well.
            if (!reading || shouldCancel() || !record.error.isNull())
                return;
            // Links have to be skipped before isDir(), which follows them: a link to a folder
            // would otherwise lead the walk out of the unpacked files or round in a circle.
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                // Folders are read as deep as they go. For files the extension is compared in
                // lower case, so "DIVE.XML" is read, while "._dive.xml" is passed over for its
                // leading dot.
                walk(entry.filePath());
            } else if (!entry.fileName().startsWith(QLatin1Char('.'))
                       && entry.suffix().toLower() == QLatin1String("xml")) {
                reading = readSDMFile(entry.filePath(), record, leftOut);
            }
        }
    };
    walk(folder.path());
    // Shown before the error and cancel checks, so the entries left out are named however the run
    // ends.
    if (!leftOut.isEmpty())
        showError(THLocalized(QStringLiteral("XMLError")) + QLatin1Char('\n') + leftOut.join(QLatin1Char('\n')));
    // An error takes precedence over a cancel: if both happened, the error is what gets reported.
    if (!record.error.isNull()) {
        raiseError(record.error);
        return;
    }
    if (shouldCancel()) {
        importCancelled();
        return;
    }
    importCompletedWithNewDives(record.divesProcessed);
}
