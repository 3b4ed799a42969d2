#pragma once

#include "download/THImportHost.h"
#include "download/THUserData.h"
#include "download/THVendorDescription.h"
#include "platform/THError.h"
#include "platform/THWorker.h"
#include "platform/dc/THDcHandles.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class THBuddy;
class THCertification;
class THDive;
class THDiveSite;
class THDiveType;
class THDiver;
class THGearItem;
class THManagedObject;
class THManagedObjectContext;
class THTank;
struct THDecodedDive;
struct THWiredDownload;

// The answer of the duplicate check. A device's dive callback hands 0 and 1 back to the dive
// walk unchanged: 0 ends the walk, any other value goes on.
enum [[nodiscard]] DiveExistsResult : int{
    DiveExistsNew = -1, // import the dive
    DiveExistsStop = 0, // known, and only new dives are wanted: stop reading the device
    DiveExistsSkip = 1, // known: skip it and go on with the next one
};

// The base of every importer: downloads from dive computers and imports of files. One object
// serves one run. The window configures it (main thread), then starts it with startImport,
// which runs import() on a thread that the caller owns; the run ends with exactly one end report to the
// host (importComplete, raiseImportError, raiseImportNotice or importCancelled).
//
// The base class gives each run a private store context on the window's coordinator whose saves
// the host merges into the main context, the duplicate check under the import mode, the
// finishing of each new dive, find-or-create operations in the private context, the reports to
// the host, and the device glue (device context, descriptor lookup, serial-port choice, USB-HID
// and FTDI channels, and the wired download sequence of THWiredDownload).
//
// Store work and device calls happen on the import thread only. shouldCancel may be set from
// any thread.
class THImporter {
public:
    THImporter();
    virtual ~THImporter();
    THImporter(const THImporter &) = delete;
    THImporter &operator=(const THImporter &) = delete;

    // ---- Configuration (before the start) --------------------------------------------------

    THImportHost *controller() const { return m_controller; }
    // Set on the host's (main) thread.
    void setWindowController(THImportHost *host);
    // The coordinator on which the private context is made.
    const THPersistentStoreCoordinatorPtr &persistentStoreCoordinator() const { return m_coordinator; }
    void setPsc(THPersistentStoreCoordinatorPtr coordinator) { m_coordinator = std::move(coordinator); }
    // The importer-type string the window chose ("THImporterGoa" ...).
    const QString &deviceType() const { return m_deviceType; }
    void setDeviceType(const QString &type) { m_deviceType = type; }
    // Brand and model the user picked.
    const QString &selectedManufacturer() const { return m_selectedManufacturer; }
    void setSelectedManufacturer(const QString &brand) { m_selectedManufacturer = brand; }
    const QString &model() const { return m_model; }
    void setModel(const QString &model) { m_model = model; }
    // "<brand> <model>".
    QString selectedComputer() const;
    const QString &filename() const { return m_filename; }
    void setFilename(const QString &path) { m_filename = path; }
    const QStringList &filenames() const { return m_filenames; }
    void setFilenames(const QStringList &paths) { m_filenames = paths; }
    // Every path the run reads: the file name, the file names and the paths added here (the
    // files given to an importer's own input operation). Each must be a regular file or a
    // folder: the run ends with an error naming the first that is neither (a named pipe, a
    // device) before import() is called.
    QStringList inputFiles() const;
    void addInputFiles(const QStringList &paths) { m_inputFiles += paths; }
    // A folder the user chose to keep the downloaded dives' files in (the EON Steel download
    // with Alt held); empty for none.
    const QString &outputFolder() const { return m_outputFolder; }
    void setOutputFolder(const QString &folder) { m_outputFolder = folder; }
    // The zone given to downloaded dives; invalid for none (the system zone is used).
    const QTimeZone &timezone() const { return m_timezone; }
    void setTimezone(const QTimeZone &zone) { m_timezone = zone; }
    // The cancel request: set by the window, read by the run.
    bool shouldCancel() const { return m_shouldCancel.load(); }
    void setShouldCancel(bool cancel) { m_shouldCancel.store(cancel); }
    // Usual cable paths tried when no pattern finds a port.
    const QStringList &serialPorts() const { return m_serialPorts; }
    // Number of Dives in the logbook when the run started.
    qint64 totalDives() const { return m_totalDives; }

    // The folder where serial ports are looked for; "/dev" unless a test gives another.
    const QString &deviceRoot() const { return m_deviceRoot; }
    void setDeviceRoot(const QString &root) { m_deviceRoot = root; }

    // ---- Running ----------------------------------------------------------------------------

    // Runs importer->run() on a new thread, which keeps the importer alive until the run is over.
    // The THWorker returned owns that thread: letting it go sets shouldCancel and waits until
    // the run has ended (its end report queued) and the thread has let the importer go.
    [[nodiscard]] static THWorker startImport(std::shared_ptr<THImporter> importer);
    // The body of the import thread: import(), then the private context is let go on this
    // thread (a context belongs to the thread that made it).
    void run();
    // Called on the run's thread with the input files once they passed the check, before the
    // run reads any (none: nothing is called). The check is by name: the tests put something
    // else in a file's place here, as another program may.
    static void setInputsCheckedObserver(std::function<void(const QStringList &)> observer);

    // The run. Subclasses override it and call this base part first: it logs the import mode and
    // the selected computer, makes the private context, has its saves merged by the host and
    // counts the Dives.
    virtual void import();

    // The private context, made on first use on the calling thread: no undo manager, on the
    // coordinator. Null without a coordinator.
    THManagedObjectContext *managedObjectContext();

    // ---- Duplicate check --------------------------------------------------------------------

    // New when the mode is all dives or no Dive of the context (unsaved ones included) has the
    // identifier; else Stop in the only-new mode and Skip in every other. A failed count is
    // answered Stop: a dive that cannot be checked is never imported twice, and the logbook's
    // dives that cannot be read end the run with the store's reason when it is saved.
    DiveExistsResult diveExistsWithIdentifier(const QString &identifier);
    // The same, but a Dive with the identifier counts only when it starts at start: for
    // identifiers another reading of a clock could give to a different dive too (a wall-clock
    // stamp read in this machine's zone names another dive's wall-clock stamp an hour later).
    DiveExistsResult diveExistsWithIdentifier(const QString &identifier, const QDateTime &start);
    // The same for a decoded dive of the run under the identifier (its own or an older form of
    // it): a Dive with the identifier counts only when it is that dive, that is, it starts where
    // the decoded dive starts (its instant, or its wall-clock time at the site) or holds the
    // same bytes. Identifiers are the start's numbers, some without zero padding (2024-01-12
    // 10:30 and 2024-11-02 10:30 give one), and two dives may start in one minute: so a dive of
    // the run is known only while the logbook holds more such Dives than the run met dives of
    // that identifier and start before it (the second of two dives at one start is new once
    // the first is stored). A decoded dive without a start, or a Dive without one, is checked by
    // the identifier alone.
    DiveExistsResult diveExistsWithIdentifier(const QString &identifier, const THDecodedDive &decoded);
    // For a dive a parser found to exist: Stop in the only-new mode, else Skip.
    DiveExistsResult returnCodeForExistingDiveWithIdentifier(const QString &identifier);
    // Notes a duplicate check that could not read the logbook and answers Stop.
    DiveExistsResult checkFailed(const QString &identifier, const THError &error);
    // Whether a known dive ends the run (the only-new mode), so that the device need not be
    // read further back than the newest known dive. Not after a download from the same computer
    // (brand and model) that stored dives and then ended early (failed, cancelled, quit): the
    // dives it did not read lie behind the ones it stored, so known dives are passed over until
    // a run completes.
    bool stopsAtKnownDives() const;
    // The computers (brand and model) whose last download stored dives and did not complete.
    static QStringList interruptedComputers();
    static const QString interruptedSettingKey;

    // ---- Finishing a new dive ---------------------------------------------------------------

    // Gear and diver, data source, save (unless the record says skipSave), and the dive's id
    // appended to the record's list. A failed save is logged, rolled back and answered false;
    // the dive is then not in the list, the record's `error` holds the message, and the
    // download reports it as an import error.
    bool finaliseDive(THDive *dive, THUserData &userData);
    // The computer gear item (the record's, else found or made and kept in the record), the
    // diver (the item's owner, else the one named by the record's owner), the diver's default
    // certification, and the gear marked for every dive.
    void addGearToDive(THDive *dive, THUserData &userData);

    // ---- Reports to the host (queued to the main thread) ------------------------------------

    void updateProgressWithString(const QString &text);
    // Nothing for 0, "ImportedOne" for 1, else "Imported" with the count.
    void updateProgressWithDives(quint64 count);
    void raiseError(const QString &message);
    // "FailedDownload" filled with the selected computer and the reason, as an error; the last
    // error the device layer reported in this run follows when the reason does not hold it.
    void raiseDownloadError(const QString &reason);
    // The reason followed by the last error the device layer reported in this run, when the
    // reason does not hold it already (one sentence's end between them).
    QString withDeviceReason(const QString &reason) const;
    // The last error the device layer logged through this importer's contexts (empty when
    // none); cleared at the start of each wired download. Import thread only.
    const QString &lastDeviceError() const { return m_lastDeviceError; }
    void noteDeviceError(const QString &message) { m_lastDeviceError = message; }
    void raiseNotice(const QString &message);
    // Saves the context, then reports completion. A failed save is reported as an import error
    // instead (and false comes back).
    bool importCompletedWithNewDives(quint64 newDives);
    // For a run that read to its end but could not read every dive whole: saves the context
    // and reports the run as not complete ("DownloadIncomplete", an error). The computer stays
    // marked as interrupted when the run stored dives, so that the next only-new run passes
    // over them to the ones this run missed.
    void importIncompleteWithNewDives(quint64 newDives, quint64 missedDives);
    // Counts a dive of this run that could not be read whole (and was not stored); a run with
    // one does not complete. Cleared at the start of each wired download.
    void noteDiveNotRead() { m_divesNotRead += 1; }
    quint64 divesNotRead() const { return m_divesNotRead; }
    void updateImportProgress(quint64 count);
    // Waits until the host has run it (at once when called on the main thread).
    void postProcessDives(const QList<THManagedObjectID> &dives);
    void importCancelled();
    void showError(const QString &message);

    // ---- Find-or-create in the private context ----------------------------------------------
    // Exact comparisons (case counts). A failed fetch gives null and inserts nothing.
    //
    // Sites and divers are found through an index of the context's sites and divers kept for the
    // run: it is read once, follows what this context saves, and each answer is checked against
    // the object's values; so a lookup costs the same whatever the logbook holds. Sites and
    // divers that another context saves while the run goes on are not seen.

    // Null parts become "UnknownCountry", "UnknownLocation", "UnknownSite" (empty ones stay).
    THDiveSite *siteWithCountry(const QString &country, const QString &location, const QString &name);
    // The item with that manufacturer and serial, else a new "Computer" item owned by the diver
    // of the owner name (or, for a null owner name, of "<manufacturer> Diver"; an empty name is a
    // name). A new item has no purchase date: when it was bought is not known.
    THGearItem *computerWithName(const QString &name, const QString &manufacturer, const QString &serial,
                                 const QString &owner);
    // Manufacturer and serial equal (name and owner are not compared); a null serial never
    // matches.
    THGearItem *existingComputerWithNameManufacturerSerialOwner(const QString &name, const QString &manufacturer,
                                                                const QString &serial, const QString &owner);
    // Manufacturer, name and serial equal.
    THGearItem *existingComputerWithNameManufacturerSerial(const QString &name, const QString &manufacturer,
                                                           const QString &serial);
    // Manufacturer and name equal.
    THGearItem *existingComputerWithNameAndManufacturer(const QString &name, const QString &manufacturer);
    // The diver whose display name equals the trimmed name, else a new one.
    THDiver *diverWithName(const QString &name);
    // Null for an empty name; else found or new (the context is saved after an insert).
    THBuddy *buddyWithName(const QString &name);
    // Found or null; never inserts.
    THCertification *certificationWithName(const QString &name);
    // Null for an empty name; else found or new (the context is saved after an insert).
    THDiveType *diveTypeWithName(const QString &name);
    // Same size, and the working pressure when one above 0 is given, and the name when one is
    // given (an empty name is one; only a null name is none); else a new aluminium tank named by
    // the name or, without one, by its whole size (no number for a size beyond any tank's).
    THTank *tankWithSize(double size, double workingPressure, const QString &name);
    // Each non-empty text must equal; else a new item (manufacturer "0" is left unset) without a
    // purchase date.
    THGearItem *gearItemWithManufacturer(const QString &manufacturer, const QString &name, const QString &serial,
                                         const QString &type);
    QList<THManagedObject *> objectsForEntityNamed(const QString &entityName);
    QList<THGearItem *> allGear();

    // ---- Device glue (THImporter+Device.cpp) ------------------------------------------------

    // A new device context at log level warning whose messages go to the log (its errors are
    // also kept as lastDeviceError); null when none can be made.
    thdc::context_handle context();
    // The descriptor of the family whose maker and product equal the brand and model as the
    // device layer lists them (listedNameOf), ignoring case. Without one, a logged miss and the
    // family's last descriptor (its protocol may still reach the computer); null when the
    // family has none.
    thdc::descriptor_handle descriptorForManufacturer(const QString &brand, const QString &model,
                                                      thdc::family_t family);
    thdc::descriptor_handle descriptorForSelectedDeviceWithFamily(thdc::family_t family);
    // The device layer's product name for a model name the user picks, whatever the brand
    // (unchanged when no entry names it).
    static QString libdcNameForModel(const QString &model);
    // The maker and product under which the device layer lists the computer the user picks by
    // brand and model (both unchanged when it lists it under those names).
    static std::pair<QString, QString> listedNameOf(const QString &brand, const QString &model);
    // The port to download from: the "serialPort" setting when that path exists; else the
    // first port a pattern names; else a usual cable path; else the first serial port found;
    // else empty. Patterns are written as the ports' traditional names ("/dev/tty.usbserial*")
    // and are matched to this system's ports (see THSerialPortPattern).
    QString getSerialPortWithLikelyMatches(const QStringList &patterns);
    // Registers an FTDI cable's ids so that the cable is listed.
    void setVID(unsigned int vid, unsigned int pid);

    // The download sequence of a wired importer (THWiredDownload.cpp). Exactly one end report
    // reaches the host on every path; every context, descriptor, stream and device is released
    // on every path. True when the run completed.
    bool runWiredDownload(const THWiredDownload &download);
    // The download being run, for the callbacks (null outside runWiredDownload).
    const THWiredDownload *activeDownload() const { return m_activeDownload; }

    // Set when a dive of this run could not be saved (finaliseDive); the download then ends
    // with an error whatever the importer reports otherwise.
    bool finaliseFailed() const { return m_finaliseFailed; }
    // The message of the first failed save of finaliseDive (the store's reason in it); empty
    // while none failed.
    const QString &finaliseError() const { return m_finaliseError; }
    // Why a run was not complete: how many dives were left out and how many new ones stored.
    static QString incompleteReason(quint64 missedDives, quint64 newDives);

protected:
    // Runs f(host) on the main thread, queued; wait blocks until it ran.
    void sendToHost(std::function<void(THImportHost &)> f, bool wait = false);

private:
    void endRun();
    // Saves the run's context; a refused insert or a failed save is rolled back or reported as
    // the run's error (false).
    bool saveImport();
    QString interruptionKey() const;
    void markInterruption(bool interrupted);
    struct LookupIndex;
    LookupIndex &lookupIndex();

    THImportHost *m_controller = nullptr;
    // The host as a QObject, watched from the main thread, when it is one.
    QPointer<QObject> m_hostObject;
    bool m_hostIsObject = false;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
    int m_didSaveObserver = 0;
    QString m_deviceType;
    QString m_selectedManufacturer;
    QString m_model;
    QString m_filename;
    QStringList m_filenames;
    QStringList m_inputFiles;
    QString m_outputFolder;
    QTimeZone m_timezone;
    std::atomic<bool> m_shouldCancel{false};
    QStringList m_serialPorts;
    qint64 m_totalDives = 0;
    QString m_deviceRoot = QStringLiteral("/dev");
    const THWiredDownload *m_activeDownload = nullptr;
    bool m_finaliseFailed = false;
    QString m_finaliseError;
    quint64 m_divesNotRead = 0;
    bool m_resumesInterruptedRun = false;
    bool m_interruptionMarked = false;
    QString m_lastDeviceError;
    // The first failure of the duplicate check to read the logbook's dives: such a run saves
    // nothing and ends with the store's reason.
    QString m_checkError;
    // The dives the run met so far by identifier and start (the duplicate check's count).
    QHash<QString, int> m_divesMet;
    std::unique_ptr<LookupIndex> m_lookups;
};

// The context's log function: "<LEVEL>: <message> [in <file>:<line> (<function>)]".
void importer_log_function(thdc::context_t *context, thdc::loglevel_t loglevel, const char *file, unsigned int line,
                           const char *function, const char *message, void *userdata);

// Opens the first USB-HID device listed for the descriptor. thdc::STATUS_NODEVICE (logged
// "[USBHID] No dive computer found.") when there is none; the open's status when it fails.
thdc::status_t usbhid_iostream_open(thdc::iostream_t **iostream, thdc::context_t *context,
                                    thdc::descriptor_t *descriptor);
