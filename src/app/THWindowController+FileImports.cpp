// Files that reach the window: opened with the application, named on the command line, dropped
// on the window, or chosen through a file row of the import sheet. They all go through one
// dispatch by name extension; XML files are told apart by their start. Each kind is started
// through the importer factory, so a kind whose reader is not part of the application yet says
// so instead of starting, and starts working once its importer registers the kind.

#include "THWindowController.h"

#include "app/THDiveListPhotos.h"
#include "app/THDiveMateBackup.h"
#include "app/THWindowControllerFileImports.h"
#include "download/THImporter.h"
#include "foreign/THImporter_Divemate.h"
#include "interchange/THXMLFileKind.h"
#include "platform/THInputFile.h"
#include "platform/THThreadHandOver.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "util/THUtilities+Interface.h"
#include "util/THInterfaceHost.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QStorageInfo>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <atomic>

namespace {

using Input = THFileImportInput;
using Starter = THWindowController::FileImportStarter;

// Settings key for the folder the file choosers open in. chooseImportFile and importOceanicTxt
// read it before a dialog and write it back after a choice, so all rows share one remembered
// folder.
const QString importDirectoryKey = QStringLiteral("defaultImportDirectory");

// These constants are told apart by address as well as by content: the waiting queue stores a
// pointer to one of them, and startNextSoon and startFileImport compare such pointers. They must
// therefore stay objects of static lifetime. A temporary copy would dangle in the queue and would
// not match the DiveMate or XML comparison.
const Starter shearwaterStarter{"THImporter_Shearwater", "THImporterShearwaterXML", Input::Documents,
                                "FileKindShearwaterXML", false};
const Starter diveLogStarter{"THImporter_DiveLog", "THImporterDiveLog", Input::Filename, "FileKindOlderLogbook", true};
const Starter thalvonXMLStarter{"THImporter_ThalvonXML", "THImporterThalvonXML", Input::Documents, "FileKindThalvonXML",
                                false};
const Starter oceanicStarter{"THImporter_Pelagic", "THImporterTypeOceanicTxt", Input::Filenames, "FileKindOceanicText",
                             false};
const Starter divesoftStarter{"THImporter_Divesoft", "THImporterDivesoft", Input::Documents, "FileKindDivesoft", false};
const Starter fitStarter{"THImporter_FIT", "THImporterFIT", Input::Filenames, "FileKindFIT", false};
const Starter seabearStarter{"THImporter_Seabear", "THImporterSeabearCSV", Input::Documents, "FileKindSeabear", false};
const Starter lvdStarter{"THImporter_Liquivision", "THImporterLVD", Input::Filename, "FileKindLiquivision", true};
const Starter sdmStarter{"THImporter_Suunto", "THImporterSDE", Input::Filename, "FileKindSDE", true};
// Shares its importer class and type with the SDE starter above and the DM4 XML starter below.
// Only the input tells the factory which of the three is meant, and since readsFileType is asked
// with class and type alone, the three become available together.
const Starter dm4DatabaseStarter{"THImporter_Suunto", "THImporterSDE", Input::Dm4Database, "FileKindDM4Database", true};
const Starter dm4XMLStarter{"THImporter_Suunto", "THImporterSDE", Input::Dm4Data, "FileKindDM4XML", false};
const Starter diveMateStarter{"THImporter_Divemate", "THImporterDivemate", Input::Filename, "FileKindDiveMate", true};
const Starter sqlStarter{"THImporter_SQL", "THImporterSQL", Input::Filename, "FileKindDivingLogSQL", true};
const Starter vmsStarter{"THImporter_VMS", "THImporterVMS", Input::XmlDocuments, "FileKindVMS", false};
const Starter udcfStarter{"THImporter_UDCF", "THImporterUDCF", Input::Filename, "FileKindUDCF", true};
const Starter uddfStarter{"THImporter_UDDF", "THImporterUDDF", Input::Filename, "FileKindUDDF", true};
// Stands in the queue of waiting imports for XML files whose kinds are still to be read.
const Starter xmlKindsStarter{nullptr, nullptr, Input::Documents, nullptr, false};

// Short names for status lines and alerts; the log lines mostly use the full paths instead. The
// order and any duplicates of the paths are kept.
QStringList fileNames(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

}

// ---- State ---------------------------------------------------------------------------------

THWindowController::FileImports::FileImports(THWindowController *owner) : QObject(owner), controller(owner) {}

// Puts one import at the end of the queue and returns false when the queue is full, in which case
// nothing is stored and the caller has to tell the user. Only the address of the starter is kept,
// so it has to outlive the entry.
bool THWindowController::FileImports::wait(const FileImportStarter &starter, const QStringList &paths)
{
    // The limit counts entries, not files: one entry with forty FIT files takes a single place.
    if (qsizetype(waiting.size()) >= kMaximumWaiting)
        return false;
    waiting.push_back({&starter, paths});
    return true;
}

// Empties the queue without starting anything. The names are only collected here; startNextSoon
// reports them once the end of the cancelled work has written its own status line.
void THWindowController::FileImports::dropWaiting()
{
    // The files whose kinds are being read are dropped too, when the kinds come back.
    if (tellingKinds)
        kindsCancelled = true;
    // Must run before the clear, which would lose the names. They are appended because
    // droppedByCancel may already hold names from an earlier call that are not reported yet.
    for (const Waiting &entry : waiting)
        droppedByCancel += fileNames(entry.paths);
    waiting.clear();
}

// Reports what a cancel dropped and then starts waiting imports. It has to be called on every path
// that clears m_isImporting without starting an importer, because the importEnded connection made
// in fileImports covers only imports that ran. The call is bound to this object, so it is
// discarded if the object goes first.
void THWindowController::FileImports::startNextSoon()
{
    // Queued: the end of the last import (its status line, numbering, merge check) comes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!droppedByCancel.isEmpty()) {
                THLog(QStringLiteral("[Import] Not imported after the cancel: %1")
                          .arg(droppedByCancel.join(QStringLiteral(", "))));
                // Appended to the current text instead of replacing it, so the result line of the
                // cancelled import stays readable.
                controller->setStatusText(controller->statusText() + QLatin1Char(' ')
                                          + THLocalized(QStringLiteral("FileImportsDroppedByCancel"))
                                                .arg(droppedByCancel.join(QStringLiteral(", "))));
                // Cleared so that the next queued call does not report the same files again.
                droppedByCancel.clear();
            }
            // An entry may end without starting anything, for example when its file has vanished
            // meanwhile, so the loop goes on until one leaves m_isImporting set. With A
            // unreadable, B good and C behind them, A is taken out and refused, B starts, and C
            // stays in the queue for the next call.
            while (!controller->m_isImporting && !waiting.empty()) {
                // Copied and removed before it is started, because starting can add to the queue:
                // sorted XML files of several kinds wait there behind the first one that runs. A
                // reference to the front entry would not be dependable then.
                const Waiting next = waiting.front();
                waiting.pop_front();
                // Two entries cannot go to startFileImport directly. A DiveMate entry holds the
                // path of the packed backup, which has to be unpacked first, and the XML entry has
                // a starter without class, type or kind, which only serves as a mark.
                if (next.starter == &diveMateStarter)
                    controller->importDivemateDatabaseWithFilename(next.paths.value(0));
                else if (next.starter == &xmlKindsStarter)
                    sortXML(next.paths);
                else
                    controller->startFileImport(*next.starter, next.paths);
            }
        },
        Qt::QueuedConnection);
}

// Returns the paths that may be read, in their order, and tells the user about all others in a
// single alert. It is called again at later stages, so a file that waited in the queue is checked
// once more when its turn comes. An empty result means the user has already been told, and callers
// simply stop.
QStringList THWindowController::FileImports::readablePaths(const QStringList &paths)
{
    QStringList readable;
    QStringList refused;
    for (const QString &path : paths) {
        const QString why = THInputFile::refusal(path, true);
        if (why.isEmpty()) {
            readable.append(path);
            continue;
        }
        THLog(QStringLiteral("[Import] %1 is not read: %2").arg(path, why));
        refused.append(THLocalized(QStringLiteral("FileRefusedBecause")).arg(QFileInfo(path).fileName(), why));
    }
    if (!refused.isEmpty()) {
        controller->setStatusText(
            THLocalized(QStringLiteral("FilesNotImportedMsg")).arg(refused.join(QStringLiteral("; "))));
        THUtilities::showModalAlertWithTitle(
            THLocalized(QStringLiteral("FilesNotImportedTitle")),
            THLocalized(QStringLiteral("FilesNotImportedMsg")).arg(refused.join(QLatin1Char('\n'))));
    }
    return readable;
}

// Creates the import state on first use and ties it to this controller as its parent. The first
// call also installs the event filter that handles drops, which needs m_window to be set by then;
// later calls return the same object and install nothing.
THWindowController::FileImports *THWindowController::fileImports()
{
    if (!m_fileImports) {
        m_fileImports = new FileImports(this);
        if (m_window)
            m_window->installEventFilter(m_fileImports);
        // The unpacked DiveMate backup goes as soon as its import has ended, however it ended;
        // then the next waiting import starts.
        connect(this, &THWindowController::importEnded, m_fileImports, [imports = m_fileImports] {
            imports->diveMateFolder.reset();
            imports->startNextSoon();
        });
    }
    return m_fileImports;
}

// ---- Files opened with the application -----------------------------------------------------

bool THWindowController::application_openFile(const QString &path)
{
    application_openFiles(QStringList{path});
    // True says that the file was taken over, not that it was imported. Refused files and kinds
    // without an importer are told to the user further down.
    return true;
}

void THWindowController::application_openFiles(const QStringList &paths)
{
    processFiles(paths);
}

// Sorts files by their ending. Kinds whose starter takes one file are started inside the loop;
// kinds that take several are gathered, so that one drop becomes one import for each kind. For
// a.fit, b.uddf and c.fit, the import of b is asked for first, and a and c follow together as one
// FIT import, which waits if b is running.
void THWindowController::processFiles(const QStringList &paths)
{
    QStringList oceanic, xml, seabear, divesoft, fit, photos;
    const THDiveListPhotos::Operations *photoOperations = THDiveListPhotos::operations();
    bool toDiveList = false;
    for (const QString &path : fileImports()->readablePaths(paths)) {
        // Lower case serves the comparison only. The path is handed on as it was given, since a
        // file system may tell upper and lower case apart.
        const QString lower = path.toLower();
        auto is = [&lower](const char *ending) { return lower.endsWith(QLatin1String(ending)); };
        if (is(".dlf")) {
            divesoft.append(path);
        } else if (is(".fit")) {
            fit.append(path);
        } else if (is(".lvd")) {
            importLVDDivesWithFilename(path);
        } else if (is(".sde")) {
            importSDMDivesWithFilename(path);
        } else if (is(".udcf")) {
            importUDCFDivesWithFilename(path);
        } else if (is(".uddf")) {
            importUDDFDivesWithFilename(path);
        } else if (is(".db") || is(".bak")) {
            importDM4DatabaseWithFilename(path);
        } else if (is(".sql")) {
            importSQLDatabaseWithFilename(path);
        } else if (is(".backup")) {
            importDivemateDatabaseWithFilename(path);
        } else if (is(".txt")) {
            oceanic.append(path);
        } else if (is(".csv")) {
            seabear.append(path);
        } else if (is(".xml")) {
            xml.append(path);
        } else if (is(".kml")) {
            // KML has no starter, so it does not pass through startFileImport and its waiting
            // queue.
            THLog(QStringLiteral("[WC] Import KML: %1").arg(path));
            importKmlFromFile(path);
        } else if (photoOperations) {
            // A photo file, or the photo files directly inside a folder, go to the selected dives.
            photoOperations->addImagesWithPath(viewControllerDives(), path, false);
            toDiveList = true;
        } else {
            // Reached only when no photo operations are registered. Each ending not listed above
            // ends here, so the message about the photo kind may also name files that are no
            // pictures.
            photos.append(path);
        }
    }
    // One refresh after the loop covers all the photos added in it.
    if (toDiveList)
        photoOperations->updateDatasource(viewControllerDives());
    if (!photos.isEmpty())
        showFileKindUnavailable(QStringLiteral("FileKindPhotos"), photos);
    if (!oceanic.isEmpty())
        importOceanicDivesWithFilenames(oceanic);
    if (!xml.isEmpty())
        importXMLDivesWithFilenames(xml);
    if (!seabear.isEmpty())
        importSeabearDivesWithFilenames(seabear);
    if (!divesoft.isEmpty())
        importDivesoftFilesWithFilenames(divesoft);
    if (!fit.isEmpty())
        importFitFilesWithFilenames(fit);
}

void THWindowController::importXMLDivesWithFilenames(const QStringList &paths)
{
    fileImports()->sortXML(paths);
}

// Finds out the kind of each XML file from its start, in one of three ways: at once on this thread
// when little has to be read, later through the queue when an import is running, or on a worker.
// Both importXMLDivesWithFilenames and startNextSoon come here, so queued files take the same
// decisions again when their turn comes.
void THWindowController::FileImports::sortXML(const QStringList &chosen)
{
    // The heads are read on the window's thread for small files: a named pipe would stop it.
    const QStringList paths = readablePaths(chosen);
    if (paths.isEmpty())
        return;
    // Only the start of a file is read, so a file larger than headBytes counts as headBytes and a
    // smaller one with its own size. A few huge exports can therefore still be handled on this
    // thread.
    qint64 heads = 0;
    for (const QString &path : paths)
        heads += std::min(QFileInfo(path).size(), THXMLFileKinds::headBytes);
    // Taken even while an import runs, because sorting starts nothing by itself: each starter it
    // calls puts its files in the queue. While other kinds are being read it must not be taken, or
    // these files would overtake the earlier ones.
    if (!tellingKinds && heads <= kKindsOnWindowBytes) {
        std::vector<THXMLFileSignature> signatures;
        signatures.reserve(size_t(paths.size()));
        for (const QString &path : paths)
            signatures.push_back(THXMLFileKinds::signatureOfFile(path));
        sortXMLByKind(paths, signatures);
        return;
    }
    // Files behind a running import or other files' kinds wait for them, in their order.
    if (controller->m_isImporting) {
        // Also reached while kinds are being read on a worker, since m_isImporting is set for that
        // time too. The whole list becomes one entry and is sorted when it leaves the queue.
        if (!wait(xmlKindsStarter, paths)) {
            controller->refuseFilesWhileImporting(paths);
            return;
        }
        THLog(QStringLiteral("[Import] An import is running; %1 will follow it").arg(paths.join(QStringLiteral(", "))));
        controller->setStatusText(
            THLocalized(QStringLiteral("FileImportWaiting")).arg(fileNames(paths).join(QStringLiteral(", "))));
        return;
    }
    // Reading a head takes a few milliseconds a file (more from slow disks): on a thread of this
    // window, which waits for it when it goes, with the import counted as running (files that
    // arrive meanwhile wait, and the cancel button drops these); the sorting follows on the
    // window's thread.
    tellingKinds = true;
    // A cancel that belonged to an earlier reading must not drop these files.
    kindsCancelled = false;
    controller->m_isImporting = true;
    controller->startProgressIndicator();
    controller->setStatusText(THLocalized(QStringLiteral("BeginningImport")));
    // Shared by the worker and the window's thread. The signatures are written by the worker and
    // read only after it has handed over, so they need no lock; the cancel flag can be set while
    // the worker is reading and is atomic for that reason.
    struct Outcome {
        std::vector<THXMLFileSignature> signatures;
        std::atomic_bool cancelled{false};
    };
    auto outcome = std::make_shared<Outcome>();
    QPointer<FileImports> guard(this);
    // Ends the reading of the kinds on the application's thread. It holds the import state through
    // a guarded pointer, because the window may go between the hand-over and the call.
    auto told = [guard, paths, outcome] {
        // A window that goes cancels the reading first and may deliver this while it waits for
        // the thread: nothing is sorted then.
        if (!guard || outcome->cancelled)
            return;
        FileImports *self = guard.data();
        THWindowController *wc = self->controller;
        // The flags must be cleared before the sorting. With m_isImporting still set,
        // startFileImport would place these files in the queue behind a run that no longer exists.
        self->tellingKinds = false;
        wc->m_isImporting = false;
        wc->stopProgressIndicator();
        if (self->kindsCancelled) {
            THLog(QStringLiteral("[Import] Cancelled before the kinds of %1 were known")
                      .arg(paths.join(QStringLiteral(", "))));
            self->droppedByCancel += fileNames(paths);
            wc->setStatusText(THLocalized(QStringLiteral("FileImportCancelled")).arg(0));
        } else {
            // The starting text is cleared before the sorting and not after it, because the
            // sorting writes its own lines about refused or waiting files.
            wc->setStatusText(QString());
            self->sortXMLByKind(paths, outcome->signatures);
        }
        // The sorting may show modal alerts, so the guard is tested again before the controller is
        // touched. If an import has started, its end starts the next one; if none has, for example
        // because no file was recognised, the queue has to be moved on here.
        if (guard && !wc->m_isImporting)
            self->startNextSoon();
    };
    controller->keepWorker(THWorker::start(
        QStringLiteral("WorkXMLKinds"),
        [paths, outcome, told] {
            // Signatures are added in the order of the paths, because sortXMLByKind matches them
            // by index. After a cancel the list is incomplete, so the worker returns without
            // handing it over.
            for (const QString &path : paths) {
                if (outcome->cancelled)
                    return;
                outcome->signatures.push_back(THXMLFileKinds::signatureOfFile(path));
            }
            if (QCoreApplication *app = QCoreApplication::instance())
                THThreadHandOver::invoke(app, told);
        },
        [outcome] { outcome->cancelled = true; }));
}

// Hands each file to the import of its kind. There must be one signature for each path, in the
// same order; a shorter list makes signatures.at throw.
void THWindowController::FileImports::sortXMLByKind(const QStringList &paths,
                                                    const std::vector<THXMLFileSignature> &signatures)
{
    THWindowController *wc = controller;
    QStringList suunto, shearwater, own, sites, critters, vms, refused;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        const THXMLFileSignature &signature = signatures.at(size_t(i));
        switch (THXMLFileKinds::kindOfSignature(signature)) {
        case THXMLFileKind::SuuntoDM:
            suunto.append(path);
            break;
        case THXMLFileKind::OlderLogbook:
            // An older logbook goes to a starter that takes one file, so it is started at once
            // instead of being gathered, as is UDDF below. For one UDDF file followed by two
            // Shearwater files, the UDDF import is asked for first, and the two others follow as a
            // single import after the loop.
            wc->importDiveLogDivesWithFilename(path);
            break;
        case THXMLFileKind::UDDF:
            wc->importUDDFDivesWithFilename(path);
            break;
        case THXMLFileKind::ThalvonLogbook:
            own.append(path);
            break;
        case THXMLFileKind::SitesList:
            sites.append(path);
            break;
        case THXMLFileKind::CrittersList:
            critters.append(path);
            break;
        case THXMLFileKind::VMS:
            vms.append(path);
            break;
        case THXMLFileKind::Shearwater:
            shearwater.append(path);
            break;
        case THXMLFileKind::Unrecognised: {
            const QString reason = THXMLFileKinds::reasonUnrecognised(signature);
            THLog(QStringLiteral("[Import] No reader takes %1: %2").arg(path, reason));
            refused.append(THLocalized(QStringLiteral("FileRefusedBecause")).arg(QFileInfo(path).fileName(), reason));
            break;
        }
        }
    }
    // A file no reader takes is named with the reason (never reported as imported with no new
    // dives); the others are imported.
    if (!refused.isEmpty()) {
        wc->setStatusText(THLocalized(QStringLiteral("FilesNotImportedMsg")).arg(refused.join(QStringLiteral("; "))));
        // Shown in addition to the status line, which the imports asked for below may replace, for
        // example with the text for waiting files.
        THUtilities::showModalAlertWithTitle(
            THLocalized(QStringLiteral("FilesNotImportedTitle")),
            THLocalized(QStringLiteral("FilesNotImportedMsg")).arg(refused.join(QLatin1Char('\n'))));
    }
    if (!suunto.isEmpty())
        wc->importDM4DivesWithXML(suunto);
    if (!shearwater.isEmpty())
        wc->importShearwaterDivesWithDocuments(shearwater);
    if (!own.isEmpty())
        wc->importThalvonXMLFilesWithDocuments(own);
    if (!sites.isEmpty())
        wc->importSitesFromFilenames(sites);
    if (!critters.isEmpty())
        wc->importCrittersFromFilenames(critters);
    if (!vms.isEmpty())
        wc->importVMSDivesWithXML(vms);
}

// ---- Starters ------------------------------------------------------------------------------

void THWindowController::refuseFilesWhileImporting(const QStringList &paths)
{
    // Follows a false result of wait: these files are not kept anywhere, so the user has to choose
    // them again. The status line gives short names and the log the full paths.
    const QString names = fileNames(paths).join(QStringLiteral(", "));
    THLog(QStringLiteral("[Import] Too many imports wait; not imported: %1").arg(paths.join(QStringLiteral(", "))));
    setStatusText(THLocalized(QStringLiteral("FileImportRefusedBusy")).arg(names));
}

// The kind is passed as a localization key: the log writes the key itself, the alert its
// translation. The list need not hold real paths. A dropped picture passes its MIME type, and for
// image/png the alert shows png, the part after the slash.
void THWindowController::showFileKindUnavailable(const QString &kindKey, const QStringList &paths)
{
    THLog(QStringLiteral("[Import] No importer reads %1 yet: %2").arg(kindKey, paths.join(QStringLiteral(", "))));
    THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("FileImportUnavailable")),
                                         THLocalized(QStringLiteral("FileKindUnavailableMsg"))
                                             .arg(THLocalized(kindKey), fileNames(paths).join(QLatin1Char('\n'))));
}

// The common way into an importer for the kinds that have a starter. True means that an import was
// handed on for running now; false covers refused files, a kind without an importer and also files
// that were put in the queue. A caller must not read false as a failure of the files.
bool THWindowController::startFileImport(const FileImportStarter &starter, const QStringList &chosen)
{
    const QStringList paths = fileImports()->readablePaths(chosen);
    if (paths.isEmpty())
        return false;
    const QString importerClass = QString::fromLatin1(starter.importerClass);
    const QString type = QString::fromLatin1(starter.importerType);
    // Asked before the queue is considered, so a kind that cannot be read is reported at once and
    // not after the running import has ended.
    if (!THImporterFactory::readsFileType(importerClass, type)) {
        showFileKindUnavailable(QString::fromLatin1(starter.kindKey), paths);
        return false;
    }
    // One importer slot: a second import never replaces the one that runs; it waits for it.
    if (m_isImporting) {
        // The paths that passed the check are stored, not the chosen ones, so a file refused just
        // now is not reported a second time when the entry is started.
        if (!fileImports()->wait(starter, paths)) {
            refuseFilesWhileImporting(paths);
            return false;
        }
        THLog(QStringLiteral("[Import] An import is running; %1 will follow it").arg(paths.join(QStringLiteral(", "))));
        setStatusText(
            THLocalized(QStringLiteral("FileImportWaiting")).arg(fileNames(paths).join(QStringLiteral(", "))));
        return false;
    }
    std::shared_ptr<THImporter> importer = THImporterFactory::makeForFiles(importerClass, type, starter.input, paths);
    if (!importer)
        return false;
    // The DiveMate store is read from a private folder; its messages name the diver's backup.
    if (auto *diveMate = dynamic_cast<THImporter_Divemate *>(importer.get());
        diveMate && &starter == &diveMateStarter && m_fileImports)
        diveMate->setBackupFile(m_fileImports->diveMateBackup);
    THLog(QStringLiteral("[WC] %1 imports %2").arg(importerClass, paths.join(QStringLiteral(", "))));
    // The importer is stored before importFromDeviceOfType is called, which receives only the type
    // and a file name. The files themselves travel inside the importer, which was made with all
    // the paths.
    m_importer = importer;
    // Manufacturer and model may still hold values from an earlier import and are cleared so that
    // they are not carried into this one.
    m_importManufacturer.clear();
    m_importModel.clear();
    importer->setTimezone(QTimeZone::systemTimeZone());
    // Starters marked oneFile pass their file here as well. Their callers hand over a single path,
    // so taking the first one loses nothing.
    importFromDeviceOfType(type, starter.oneFile ? paths.first() : QString());
    return true;
}

bool THWindowController::importShearwaterDivesWithDocuments(const QStringList &paths)
{
    return startFileImport(shearwaterStarter, paths);
}

// The list of one matches the oneFile mark of the starter; the other wrappers that take a single
// path do the same.
bool THWindowController::importDiveLogDivesWithFilename(const QString &path)
{
    return startFileImport(diveLogStarter, {path});
}

bool THWindowController::importThalvonXMLFilesWithDocuments(const QStringList &paths)
{
    return startFileImport(thalvonXMLStarter, paths);
}

bool THWindowController::importOceanicDivesWithFilenames(const QStringList &paths)
{
    return startFileImport(oceanicStarter, paths);
}

bool THWindowController::importDivesoftFilesWithFilenames(const QStringList &paths)
{
    return startFileImport(divesoftStarter, paths);
}

bool THWindowController::importFitFilesWithFilenames(const QStringList &paths)
{
    return startFileImport(fitStarter, paths);
}

bool THWindowController::importSeabearDivesWithFilenames(const QStringList &paths)
{
    return startFileImport(seabearStarter, paths);
}

bool THWindowController::importLVDDivesWithFilename(const QString &path)
{
    return startFileImport(lvdStarter, {path});
}

bool THWindowController::importSDMDivesWithFilename(const QString &path)
{
    return startFileImport(sdmStarter, {path});
}

bool THWindowController::importDM4DatabaseWithFilename(const QString &path)
{
    return startFileImport(dm4DatabaseStarter, {path});
}

bool THWindowController::importDM4DivesWithXML(const QStringList &paths)
{
    return startFileImport(dm4XMLStarter, paths);
}

bool THWindowController::importSQLDatabaseWithFilename(const QString &path)
{
    return startFileImport(sqlStarter, {path});
}

bool THWindowController::importVMSDivesWithXML(const QStringList &paths)
{
    return startFileImport(vmsStarter, paths);
}

bool THWindowController::importUDCFDivesWithFilename(const QString &path)
{
    return startFileImport(udcfStarter, {path});
}

bool THWindowController::importUDDFDivesWithFilename(const QString &path)
{
    return startFileImport(uddfStarter, {path});
}

// Works in two steps: a worker unpacks the backup into a private folder, then startFileImport
// reads that folder. True only says that the unpacking has begun, since later failures are shown
// to the user from the callback. False also covers a backup that was put in the queue.
bool THWindowController::importDivemateDatabaseWithFilename(const QString &path)
{
    if (fileImports()->readablePaths({path}).isEmpty())
        return false;
    const QString importerClass = QString::fromLatin1(diveMateStarter.importerClass);
    const QString type = QString::fromLatin1(diveMateStarter.importerType);
    // Checked here as well as in startFileImport, so that a large backup is not unpacked when
    // nothing could read it.
    if (!THImporterFactory::readsFileType(importerClass, type)) {
        showFileKindUnavailable(QString::fromLatin1(diveMateStarter.kindKey), {path});
        return false;
    }
    FileImports *imports = fileImports();
    if (m_isImporting) {
        // The entry keeps the path of the backup itself. startNextSoon calls this method again
        // with it, so nothing is unpacked before its turn.
        if (!imports->wait(diveMateStarter, {path})) {
            refuseFilesWhileImporting({path});
            return false;
        }
        THLog(QStringLiteral("[Import] An import is running; %1 will follow it").arg(path));
        setStatusText(THLocalized(QStringLiteral("FileImportWaiting")).arg(QFileInfo(path).fileName()));
        return false;
    }
    THLog(QStringLiteral("[WC] Importing DiveMate database: %1").arg(path));
    const QString name = QFileInfo(path).fileName();
    // Every run unpacks into a fresh private folder: nothing an earlier run left is read.
    auto folder = std::make_shared<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("Thalvon-DiveMate-XXXXXX")));
    if (!folder->isValid()) {
        showError(THLocalized(QStringLiteral("DiveMateUnzip")) + QStringLiteral("\n\n")
                  + THLocalized(QStringLiteral("FileRefusedBecause")).arg(name, folder->errorString()));
        return false;
    }
    // Unpacking and checking the backup reads and writes up to the size a backup holds: off the
    // window's thread, with the import counted as running (files that arrive meanwhile wait, and
    // the cancel button ends it).
    imports->unpackingBackup = true;
    imports->unpackingCancelled = false;
    m_isImporting = true;
    startProgressIndicator();
    setStatusText(THLocalized(QStringLiteral("DiveMateUnpacking")).arg(name));
    // The result starts as a failure, so only a completed unpack call can turn it into a success.
    // The worker fills both fields before the hand-over, and the window's thread reads them after
    // it.
    struct Outcome {
        THDiveMateBackup::Result result = THDiveMateBackup::Result::UnzipFailed;
        QString reason;
    };
    auto outcome = std::make_shared<Outcome>();
    // Holds this and imports as plain pointers, which is valid only because the caller tests the
    // guard first: the import state is a child of this controller, so while it lives both do. The
    // captured folder keeps the unpacked files on disk until the callback is done.
    auto unpacked = [this, imports, folder, path, name, outcome] {
        imports->unpackingBackup = false;
        // Cleared before startFileImport is called below. Otherwise the unpacked folder would be
        // queued under the DiveMate starter, and startNextSoon would later treat that folder as a
        // backup to unpack.
        m_isImporting = false;
        stopProgressIndicator();
        // Looked at before the result, so a cancel counts even if the unpacking finished
        // successfully in the meantime.
        if (imports->unpackingCancelled) {
            THLog(QStringLiteral("[WC] The DiveMate import of %1 was cancelled").arg(name));
            setStatusText(THLocalized(QStringLiteral("FileImportCancelled")).arg(0));
            imports->startNextSoon();
            return;
        }
        if (outcome->result != THDiveMateBackup::Result::Unpacked) {
            const QString message = THLocalized(THDiveMateBackup::errorKey(outcome->result));
            setStatusText(message);
            imports->startNextSoon();
            showError(message + QStringLiteral("\n\n")
                      + THLocalized(QStringLiteral("FileRefusedBecause")).arg(name, outcome->reason));
            return;
        }
        // The importer reads from this folder, so it is kept in the import state for the whole run
        // and released when importEnded is emitted. The backup path has to be set before the start
        // too, because startFileImport passes it to the importer for its messages.
        imports->diveMateFolder = folder;
        imports->diveMateBackup = path;
        // m_isImporting was cleared just above, so false here means that no import began, not that
        // it waits. No importEnded can then be counted on, and the folder and the queue are dealt
        // with by hand.
        if (!startFileImport(diveMateStarter, {folder->path()})) {
            imports->diveMateFolder.reset();
            imports->startNextSoon();
        }
    };
    // On a thread of this window (it waits for the unpacking when it goes or quits); the rest
    // follows on the window's thread while the imports' state is there.
    QPointer<FileImports> guard(imports);
    keepWorker(THWorker::start(QStringLiteral("WorkBackupUnpacking"), [folder, path, outcome, guard, unpacked] {
        outcome->result =
            THDiveMateBackup::unpack(path, folder->path(), THDiveMateBackup::defaultLimits(), &outcome->reason);
        if (QCoreApplication *app = QCoreApplication::instance())
            THThreadHandOver::invoke(app, [guard, unpacked] {
                if (guard)
                    unpacked();
            });
    }));
    return true;
}

// ---- Divesoft computer mounted as a disk ---------------------------------------------------

void THWindowController::setDivesoftVolumeRoots(const std::optional<QStringList> &roots)
{
    // A list set here replaces the search for mounted disks, and an empty optional brings the
    // search back. A list without entries is a setting too and means that there are no disks at
    // all.
    fileImports()->divesoftRoots = roots;
}

QStringList THWindowController::divesoftVolumeRoots() const
{
    if (m_fileImports && m_fileImports->divesoftRoots)
        return *m_fileImports->divesoftRoots;
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        // The computer's disk is labelled "INTERNAL"; desktops mount it under that name.
        if (volume.isValid() && volume.isReady()
            && (volume.name() == QLatin1String("INTERNAL")
                || QFileInfo(volume.rootPath()).fileName() == QLatin1String("INTERNAL")))
            roots.append(volume.rootPath());
    }
    return roots;
}

// Looks for a folder named DIVELOG directly under each root and imports the logs in it. A root of
// /media/INTERNAL is checked for /media/INTERNAL/DIVELOG. If several roots have one, the first in
// the list is used. While an import runs the method returns without a message.
void THWindowController::importDivesoftFiles()
{
    if (m_isImporting)
        return;
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("LookingForDivesoft")));
    QString folder;
    for (const QString &root : divesoftVolumeRoots()) {
        const QString candidate = QDir(root).filePath(QStringLiteral("DIVELOG"));
        if (QFileInfo(candidate).isDir()) {
            folder = candidate;
            break;
        }
    }
    if (folder.isEmpty()) {
        const QString message = THLocalized(QStringLiteral("DivesoftNotFound"));
        showError(message);
        setStatusText(message);
        return;
    }
    // Name order: the computer numbers its logs, so this is the order they were made in.
    QStringList paths;
    const QDir dir(folder);
    // The ending is compared in lower case, so LOG.DLF is taken as well as log.dlf; files with
    // other endings are passed over.
    for (const QString &name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (name.toLower().endsWith(QLatin1String(".dlf")))
            paths.append(dir.filePath(name));
    if (paths.isEmpty()) {
        const QString message = THLocalized(QStringLiteral("DivesoftNoDives"));
        showError(message);
        setStatusText(message);
        return;
    }
    importDivesoftFilesWithFilenames(paths);
}

// ---- Choosers ------------------------------------------------------------------------------

QString THWindowController::chooseImportFile(const QString &titleKey, const QString &messageKey,
                                             const QStringList &types)
{
    // The empty path returned here is the same answer as a cancelled dialog, so callers need a
    // single test for both.
    if (m_isImporting)
        return {};
    THSettings &settings = THSettings::shared();
    const QString path = THUtilities::getFilenameWithTitle(THLocalized(titleKey), THLocalized(messageKey),
                                                           settings.stringValue(importDirectoryKey), types);
    // Stores the folder and not the file: choosing /logs/trip/a.uddf stores /logs/trip. A
    // cancelled dialog leaves the earlier folder in place.
    if (!path.isEmpty())
        settings.setValue(importDirectoryKey, QFileInfo(path).absolutePath());
    return path;
}

// Returns true when it has taken over the file, and the caller must then do nothing more with it.
// The row types are expected in lower case and without a dot, like the suffix they are compared
// with.
bool THWindowController::importChosenFileOfAnotherKind(const QString &path, const QStringList &rowTypes)
{
    // The dialog lists the row's kind, but a diver may type or pick any name: a file whose name
    // says it is another kind the application reads is imported as what it is (a Diving Log
    // database chosen in the Diving Log row), as an opened or dropped file would be. Other names
    // are left to the row's own reader.
    static const QStringList known{QStringLiteral("dlf"),    QStringLiteral("fit"),  QStringLiteral("lvd"),
                                   QStringLiteral("sde"),    QStringLiteral("udcf"), QStringLiteral("uddf"),
                                   QStringLiteral("db"),     QStringLiteral("bak"),  QStringLiteral("sql"),
                                   QStringLiteral("backup"), QStringLiteral("txt"),  QStringLiteral("csv"),
                                   QStringLiteral("xml")};
    // A file named Dive.SQL chosen in the UDDF row gives sql, which is known but not of that row,
    // so it goes to processFiles. An ending outside the list gives false. Each ending in the list
    // needs its own branch in processFiles, or the file would be treated there as a photo.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (rowTypes.contains(suffix) || !known.contains(suffix))
        return false;
    THLog(QStringLiteral("[Import] %1 was chosen for %2 files: imported by its name")
              .arg(path, rowTypes.join(QLatin1Char('/'))));
    processFiles({path});
    return true;
}

// Maps the operation name of an import row to the chooser that runs it. The format is used for the
// log lines only.
void THWindowController::runFileImport(const QString &operation, const QString &format)
{
    static const QHash<QString, void (THWindowController::*)()> choosers{
        {QStringLiteral("importDiveLogFile"), &THWindowController::importDiveLogFile},
        {QStringLiteral("importThalvonXML"), &THWindowController::importThalvonXML},
        {QStringLiteral("importShearwaterFile"), &THWindowController::importShearwaterFile},
        {QStringLiteral("importLiquivisionLog"), &THWindowController::importLiquivisionLog},
        {QStringLiteral("importOceanicTxt"), &THWindowController::importOceanicTxt},
        {QStringLiteral("importDM4Database"), &THWindowController::importDM4Database},
        {QStringLiteral("importSDMDives"), &THWindowController::importSDMDives},
        {QStringLiteral("importUDCFDives"), &THWindowController::importUDCFDives},
        {QStringLiteral("importUDDFDives"), &THWindowController::importUDDFDives},
        {QStringLiteral("importDivesoftFiles"), &THWindowController::importDivesoftFiles}};
    // An unknown name gives a null member pointer, which must be caught before the call at the
    // end.
    const auto chooser = choosers.value(operation);
    if (!chooser) {
        THLog(QStringLiteral("[Import] No file import %1 for %2").arg(operation, format));
        return;
    }
    THLog(QStringLiteral("[Import] File import %1 for %2").arg(operation, format));
    (this->*chooser)();
}

void THWindowController::importDiveLogFile()
{
    // The row reads both of Diving Log's files, its XML export and its SQLite database, so the
    // dialog lists both.
    const QStringList types{QStringLiteral("xml"), QStringLiteral("sql")};
    const QString path = chooseImportFile(QStringLiteral("ChooseDiveLogTitle"), QStringLiteral("ChooseDiveLog"), types);
    if (path.isEmpty() || importChosenFileOfAnotherKind(path, types))
        return;
    // By now the name ends in xml, in sql or in something the application does not know. All but
    // sql go to the XML sorting, which judges by content and gives a reason if it recognises
    // nothing.
    if (QFileInfo(path).suffix().compare(QLatin1String("sql"), Qt::CaseInsensitive) == 0)
        importSQLDatabaseWithFilename(path);
    else
        importXMLDivesWithFilenames({path});
}

void THWindowController::importThalvonXML()
{
    const QStringList types{QStringLiteral("xml")};
    const QString path =
        chooseImportFile(QStringLiteral("ChooseThalvonXMLTitle"), QStringLiteral("ChooseThalvonXML"), types);
    // Goes through the sorting by content and not straight to the starter of this kind. A
    // Shearwater export chosen in this row is therefore still imported as Shearwater.
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importXMLDivesWithFilenames({path});
}

void THWindowController::importShearwaterFile()
{
    const QStringList types{QStringLiteral("xml")};
    const QString path =
        chooseImportFile(QStringLiteral("ChooseShearwaterTitle"), QStringLiteral("ChooseShearwater"), types);
    // Sorted by content too, so the row only decides the dialog's text and not the reader.
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importXMLDivesWithFilenames({path});
}

void THWindowController::importLiquivisionLog()
{
    const QStringList types{QStringLiteral("lvd")};
    const QString path =
        chooseImportFile(QStringLiteral("ChooseLiquivisionLogTitle"), QStringLiteral("ChooseLiquivisionLog"), types);
    // No look at the content here: a name with an unknown ending goes to the Liquivision reader
    // because the row was chosen for it.
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importLVDDivesWithFilename(path);
}

// Asks in two dialogs and does not use chooseImportFile, which returns a single file, while this
// row accepts several text files or a folder.
void THWindowController::importOceanicTxt()
{
    if (m_isImporting)
        return;
    THInterfaceHost *host = THUtilities::interfaceHost();
    if (!host)
        return;
    // The platform's file dialog chooses files or a folder, not both at once: the diver says
    // which first.
    THInterfaceHost::Alert alert;
    alert.messageText = THLocalized(QStringLiteral("ChooseOceanicTitle"));
    alert.informativeText = THLocalized(QStringLiteral("ChooseOceanicKind"));
    alert.buttons = QStringList{THLocalized(QStringLiteral("ChooseFiles")), THLocalized(QStringLiteral("ChooseFolder")),
                                THLocalized(QStringLiteral("Cancel"))};
    // The number is the position in the button list above: 0 for files, 1 for a folder. Anything
    // else, the cancel button included, ends here, so reordering the buttons means changing these
    // tests.
    const int answer = host->runModalAlert(alert).button;
    if (answer != 0 && answer != 1)
        return;
    THSettings &settings = THSettings::shared();
    THInterfaceHost::OpenPanel panel;
    panel.title = THLocalized(QStringLiteral("ChooseOceanicTitle"));
    panel.startingFolder = settings.stringValue(importDirectoryKey);
    if (answer == 0) {
        panel.message = THLocalized(QStringLiteral("ChooseOceanic"));
        panel.allowedExtensions = {QStringLiteral("txt")};
        panel.allowsMultipleSelection = true;
    } else {
        panel.message = THLocalized(QStringLiteral("ChooseOceanicFolder"));
        panel.canChooseFiles = false;
        panel.canChooseFolders = true;
    }
    const std::optional<QStringList> chosen = host->runOpenPanel(panel);
    if (!chosen || chosen->isEmpty())
        return;
    const QFileInfo first(chosen->first());
    // A chosen folder is remembered itself, while for files it is the folder they lie in. Choosing
    // the folder /logs/ocean and choosing /logs/ocean/a.txt both store /logs/ocean.
    settings.setValue(importDirectoryKey, first.isDir() ? first.absoluteFilePath() : first.absolutePath());
    // Handed to the Oceanic import directly. processFiles would judge a folder by its name and,
    // without a known ending, pass it to the photo branch.
    importOceanicDivesWithFilenames(*chosen);
}

void THWindowController::importDM4Database()
{
    // Both endings lead to the same database import. An SDE file picked here is sent to its own
    // import by its name.
    const QStringList types{QStringLiteral("bak"), QStringLiteral("db")};
    const QString path = chooseImportFile(QStringLiteral("ChooseDM4Title"), QStringLiteral("ChooseDM4"), types);
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importDM4DatabaseWithFilename(path);
}

void THWindowController::importSDMDives()
{
    const QStringList types{QStringLiteral("sde")};
    const QString path = chooseImportFile(QStringLiteral("ChooseSDMTitle"), QStringLiteral("ChooseSDM"), types);
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importSDMDivesWithFilename(path);
}

void THWindowController::importUDCFDives()
{
    const QStringList types{QStringLiteral("udcf")};
    const QString path = chooseImportFile(QStringLiteral("ChooseUDCFTitle"), QStringLiteral("ChooseUDCF"), types);
    // The name decides before this row's reader does: log.txt chosen here would go to the Oceanic
    // import, while a name with an unknown ending is read as UDCF.
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importUDCFDivesWithFilename(path);
}

void THWindowController::importUDDFDives()
{
    const QStringList types{QStringLiteral("uddf")};
    const QString path = chooseImportFile(QStringLiteral("ChooseUDDFTitle"), QStringLiteral("ChooseUDDF"), types);
    // A UDDF document saved as dives.xml still arrives at the same importer: xml is a known ending
    // of another row, so the file goes through processFiles to the XML sorting, which recognises
    // the kind and calls importUDDFDivesWithFilename.
    if (!path.isEmpty() && !importChosenFileOfAnotherKind(path, types))
        importUDDFDivesWithFilename(path);
}
