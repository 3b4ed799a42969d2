// Making and running the importer of a device row: the importer is configured, given the
// store and started on a thread the window owns. Also the window's other workers and the quit
// that waits for them.

#include "THWindowController.h"

#include "app/THImporterFactory.h"
#include "app/THWindowControllerFileImports.h"
#include "download/THImporter.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "util/THUtilities+Interface.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QGuiApplication>
#include <QTimeZone>

bool THWindowController::startImporterOfClass(const Backend &row, const QString &manufacturer, const QString &model)
{
    std::shared_ptr<THImporter> importer = THImporterFactory::make(row.importerClass);
    if (!importer) {
        THLog(QStringLiteral("[Import] No importer of class %1 is available for %2 %3")
                  .arg(row.importerClass, manufacturer, model));
        showErrorWithTitle(THLocalized(QStringLiteral("ImporterUnavailableMsg")).arg(manufacturer, model),
                           THLocalized(QStringLiteral("ImporterUnavailable")));
        return false;
    }
    m_importer = importer;
    m_importManufacturer = manufacturer;
    m_importModel = model;
    importer->setSelectedManufacturer(manufacturer);
    importer->setModel(model);
    importer->setTimezone(QTimeZone::systemTimeZone());
    importFromDeviceOfType(row.importerType, QString());
    return true;
}

// ---- Starting and stopping -----------------------------------------------------------------

void THWindowController::importFromDeviceOfType(const QString &type, const QString &filename)
{
    std::shared_ptr<THImporter> importer = m_importer;
    if (!importer)
        return;
    QString file = filename;
    // With the Alt key held, two downloads ask one question first.
    const bool alternative = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
    if (alternative && type == QLatin1String("THImporterShearwaterPredator")) {
        // A Predator download reads a memory dump file instead of the computer.
        THSettings &settings = THSettings::shared();
        const QString chosen = THUtilities::getFilenameWithTitle(
            THLocalized(QStringLiteral("ChoosePredatorDumpTitle")), THLocalized(QStringLiteral("ChoosePredatorDump")),
            settings.stringValue(QStringLiteral("defaultDiveLogImportDirectory")),
            {QStringLiteral("bin"), QStringLiteral("dmp"), QStringLiteral("swlogdata")});
        if (chosen.isEmpty()) {
            m_importer.reset();
            m_importManufacturer.clear();
            m_importModel.clear();
            return;
        }
        settings.setValue(QStringLiteral("defaultDiveLogImportDirectory"), QFileInfo(chosen).absolutePath());
        file = chosen;
    } else if (alternative && type == QLatin1String("THImporterEonSteel")) {
        // An EON Steel download also keeps the computer's dive files in a folder the user
        // chooses; cancelling chooses none and the download goes on.
        importer->setOutputFolder(THUtilities::getFolderWithTitle(
            QStringLiteral("Choose Directory"), QStringLiteral("Choose a directory to save the dives in.")));
    }

    importer->setFilename(file);
    importer->setDeviceType(type);
    importer->setWindowController(this);
    startProgressIndicator();
    setStatusText(THLocalized(QStringLiteral("BeginningImport")));
    // The importer's own context starts from the saved store.
    saveAction();
    importer->setPsc(persistentStoreCoordinator());
    m_isImporting = true;

    m_importWorker = THImporter::startImport(importer);
}

void THWindowController::cancelImport()
{
    if (m_importer)
        m_importer->setShouldCancel(true);
    // The cancel stops what the diver started with the running import: a backup being unpacked
    // ends when the unpacking comes back, and the imports waiting for this one do not start.
    if (m_fileImports && m_isImporting) {
        if (m_fileImports->unpackingBackup)
            m_fileImports->unpackingCancelled = true;
        m_fileImports->dropWaiting();
    }
}

// ---- The window's workers and the quit -----------------------------------------------------

void THWindowController::keepWorker(THWorker worker)
{
    m_workers.remove_if([](const THWorker &kept) { return !kept.isRunning(); });
    m_workers.push_back(std::move(worker));
}

bool THWindowController::waitForWorkersBeforeQuit()
{
    const QStringList running = THWorker::runningNames();
    if (running.isEmpty() && !isRunningCommand())
        return false;
    if (m_quitWait)
        return true;
    THLog(QStringLiteral("[Core] Quitting once this work has ended: %1")
              .arg((running + longWorkTitles()).join(QStringLiteral(", "))));
    // A download or import stops at once (what it read stays in the logbook); exports and the
    // other work that can be stopped finish unless the diver stops them (an export then leaves
    // no file); work that cannot be stopped (a save, a merge) is waited for; a command over many
    // dives is done whole with the Undo and Redo waiting for it, or stopped by the diver and
    // taken back whole with nothing that waited done.
    cancelImport();
    m_importWorker.cancel();
    auto *dialog = new QProgressDialog(window());
    dialog->setObjectName(QStringLiteral("quitWaitProgress"));
    dialog->setWindowTitle(THLocalized(QStringLiteral("QuitWaitingTitle")));
    QPushButton *stop = nullptr;
    if (isRunningCommand() || !THWorker::stoppableNames().isEmpty()) {
        stop = new QPushButton;
        stop->setObjectName(QStringLiteral("quitWaitStop"));
        dialog->setCancelButton(stop);
        // The button stops the running command and drops the work waiting behind it, and asks
        // the workers to stop; the window waits on until the command is taken back and the
        // workers have ended.
        QObject::disconnect(dialog, SIGNAL(canceled()), dialog, SLOT(cancel()));
        connect(dialog, &QProgressDialog::canceled, this, [this] {
            THLog(QStringLiteral("[Core] The work the quit waits for was stopped."));
            THWorker::cancelRunning();
            stopCommands();
        });
    } else {
        dialog->setCancelButton(nullptr);
    }
    dialog->setRange(0, 0);
    dialog->setMinimumDuration(0);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_quitWait = dialog;
    auto *poll = new QTimer(dialog);
    const auto update = [this, dialog, poll, stop] {
        QStringList names;
        for (const QString &name : THWorker::runningNames())
            names.append(THLocalized(name));
        // The long commands, those waiting included: the file holds what they do, unless Stop
        // takes back the running one and drops the rest.
        names.append(longWorkTitles());
        if (stop) {
            // A command is taken back whole; other work just stops.
            stop->setText(
                THLocalized(isRunningCommand() ? QStringLiteral("QuitStopCommand") : QStringLiteral("QuitStopWork")));
            stop->setEnabled(isRunningCommand() || !THWorker::stoppableNames().isEmpty());
        }
        if (!names.isEmpty() || isRunningCommand()) {
            dialog->setLabelText(THLocalized(QStringLiteral("QuitWaitingForWork")).arg(names.join(QLatin1Char('\n'))));
            return;
        }
        poll->stop();
        // Closing a progress window also reports a cancel, which is no Stop of the diver's.
        QObject::disconnect(dialog, &QProgressDialog::canceled, this, nullptr);
        dialog->close();
        // Queued behind the workers' last reports, which the window takes first.
        QTimer::singleShot(0, this, [this] {
            if (m_window)
                m_window->close();
        });
    };
    connect(poll, &QTimer::timeout, dialog, update);
    poll->start(50);
    update();
    dialog->show();
    return true;
}
