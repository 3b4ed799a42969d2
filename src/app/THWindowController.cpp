#include "THWindowController.h"
#include "THLongCommandQueue.h"
#include "THUndoInParts.h"
#include "app/THWindowControllerStatusLabel.h"

#include "download/THMemoryDump.h"

#include "app/THUserAccount.h"
#include "app/THWindowControllerCloudSync.h"
#include "app/THWindowControllerShell.h"
#include "app/ThalvonAppDelegate.h"
#include "app/THArrayController.h"
#include "model/THDive.h"
#include "model/THDiveLog.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THTag.h"
#include "model/THStoreWorkerPool.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THStoreMemory.h"
#include "platform/store/THUndoManager.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities+Edits.h"
#include "model/THEntityKeys.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The maker's pages that the first-time and about windows point at.
const QString supportedDevicesPage = QStringLiteral("https://thalvon.app/devices");

}

THWindowController::THWindowController(ThalvonAppDelegate *delegate, THPersistentStoreCoordinatorPtr coordinator)
    : m_delegate(delegate), m_coordinator(std::move(coordinator))
{
    m_initialising = true;
    m_shell = std::make_unique<Shell>();
    m_commandQueue = new THLongCommandQueue(this);
    connect(m_commandQueue, &THLongCommandQueue::changed, this, [this] { commandQueueChanged(); });
    connect(
        m_commandQueue, &THLongCommandQueue::commandEnded, this, [this](const QString &title, THLongCommand::End end) {
            // The save that failed has been shown; the diver is told what it left behind.
            if (end == THLongCommand::End::Failed)
                showErrorWithTitle(THLocalized(QStringLiteral("CommandNotTakenBack")).arg(title),
                                   THLocalized(QStringLiteral("Error")));
            // What waited for a command that did not end done is dropped next, since it was
            // meant to follow it (a Stop drops it first, and says so on its button): the
            // diver is told what of the work given is not done, once it is dropped.
            if (end != THLongCommand::End::Done && !m_commandQueue->waiting().isEmpty()) {
                const QString dropped =
                    THLocalized(QStringLiteral("CommandsDropped")).arg(title, longWorkTitles().join(QLatin1Char('\n')));
                QTimer::singleShot(
                    0, this, [this, dropped] { showErrorWithTitle(dropped, THLocalized(QStringLiteral("Error"))); });
            }
        });
    buildWindow();
}

THWindowController::~THWindowController()
{
    // An import still running is asked to stop and waited for while this window is still whole
    // (its last reports still reach it); so is every other thread the window started.
    if (m_importer)
        cancelImport();
    m_importWorker = THWorker();
    m_workers.clear();
    removePreferencePanes();
    stopOptimisation();
    shutdownShell();
    for (int id : std::as_const(m_notificationObservers))
        THNotificationCenter::defaultCenter().removeObserver(id);
    for (int id : std::as_const(m_settingsObservers))
        THSettings::shared().removeObserver(id);
    if (m_undoManager && m_undoObserver)
        m_undoManager->removeChangeObserver(m_undoObserver);
    if (m_window)
        m_window->removeEventFilter(this);
    delete m_firstTimeWindow.data();
    delete m_aboutWindow.data();
    delete m_importPanel.data();
    // The window's cloud calls queued behind the one in hand are dropped before its widgets go:
    // the call in hand may end as they do, and its thread must not take up the next one then.
    // The call in hand is waited for when the cloud state goes, after the widgets.
    if (m_cloudSync)
        m_cloudSync->workers.cancel();
    m_window.reset();
    m_managedObjectContext.reset();
}

QMainWindow *THWindowController::window() const
{
    return m_window.get();
}

void THWindowController::buildWindow()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Thalvon"));
    m_window->resize(1200, 800);
    m_window->installEventFilter(this);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal);
    QWidget *sourceList = buildSourceList();
    QWidget *content = buildMainContentView();
    splitter->addWidget(sourceList);
    splitter->addWidget(content);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    // The status line: the statistics text and the import texts, a spinner and its cancel
    // button beside it.
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 2, 6, 2);
    m_bottomStatisticsLabel = new THWindowControllerStatusLabel;
    m_bottomStatisticsLabel->setObjectName(QStringLiteral("bottomStatisticsLabel"));
    m_importProgressIndicator = new QProgressBar;
    m_importProgressIndicator->setRange(0, 0);
    m_importProgressIndicator->setMaximumWidth(120);
    m_importProgressIndicator->setVisible(false);
    m_importProgressCancel = new QPushButton(THLocalized(QStringLiteral("Cancel")));
    m_importProgressCancel->setObjectName(QStringLiteral("progressCancel"));
    m_importProgressCancel->setVisible(false);
    connect(m_importProgressCancel, &QPushButton::clicked, this, [this] { cancelImport(); });
    bottom->addWidget(m_bottomStatisticsLabel, 1);
    bottom->addWidget(m_importProgressIndicator);
    bottom->addWidget(m_importProgressCancel);
    buildCloudSyncControls(bottom);
    layout->addLayout(bottom);
    m_window->setCentralWidget(central);

    auto *toolbar = m_window->addToolBar(QStringLiteral("Main"));
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    m_downloadButton = new QToolButton;
    m_downloadButton->setText(THLocalized(QStringLiteral("ActionDownload")));
    m_downloadButton->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_downloadButton, &QToolButton::clicked, this, [this] { showImportWindow(); });
    toolbar->addWidget(m_downloadButton);
    buildContentControls(toolbar);

    buildMenus();
}

void THWindowController::awakeFromNib()
{
    m_initialising = true;
    if (!readLogbookAtStart())
        return;
    // The import sheet's mode list is filled from importModes when the sheet is built.
    populateOutlineContents();
    selectParentFromSelection();
    // The bottom label is filled when the dive list is shown, below.

    THManagedObjectContext *context = managedObjectContext();
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    if (context) {
        m_notificationObservers.append(center.addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [this](const THNotification &notification) { managedObjectsChanged(&notification.userInfo); }, context));
        m_notificationObservers.append(
            center.addObserver(THManagedObjectContextDidSaveNotification, [this](const THNotification &notification) {
                storedDurationsFollowSave(notification.sender, notification.userInfo);
            }));
    }
    m_notificationObservers.append(center.addObserver(QStringLiteral("THNotificationUnitsChanged"),
                                                      [this](const THNotification &) { unitPreferencesUpdated(); }));
    m_notificationObservers.append(
        center.addObserver(QStringLiteral("THNotificationTimeDisplayChanged"),
                           [this](const THNotification &) { timeDisplayPreferencesUpdated(); }));

    m_window->setAcceptDrops(true);
    fileImports(); // watches the window for drops
    createPreferencePanes();
    loadDivesView();
    setOutlineViewSelectionToNodeTitled(QStringLiteral("All Dives"));
    buildActionButton();
    buildDownloadButton();
    updateToolbar();

    createFirstDiverIfNeeded();
    configureSearchMenu();
    setUpSearch();

    if (THSettings::shared().boolValue(QStringLiteral("THFirstLaunch")))
        showFirstTimeWindow();
    m_initialising = false;
    validateMenus();
    // What the diver does first after the window shows (a click on a column) goes before.
    readDivesWhileIdle(250);
}

namespace {

// Calls what after delay ms on a timer of context's thread. A timer, not a posted call: the event
// loop handles the input, painting and calls posted meanwhile (and other timers due) before it
// fires a timer again, where a chain of posted calls would run one after the other while timers
// wait.
void afterPendingEvents(QObject *context, int delay, std::function<void()> what)
{
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context, [timer, what = std::move(what)] {
        timer->deleteLater();
        what();
    });
    timer->start(delay);
}

}

void THWindowController::readDivesWhileIdle(int delay)
{
    // The dive list shows its first rows before every dive is read (see divesController); the
    // rest are read a block at a time when the window has nothing else to do, so that a search,
    // a filter or a view that walks every dive finds them read. A block ends after a few
    // milliseconds (or a few hundred dives), on a slow or busy machine too: input, painting and
    // the window's timers go on between blocks.
    //
    // While a worker holds the store's connection (the search texts or the statistics being
    // read) the block would wait for it on the window's thread: the window comes back for it a
    // little later instead. So it does while the dive list waits for its workers (statistics,
    // an order, figures): on a machine of two processors the blocks, the worker and the search
    // texts' reader would share them, and what the diver asked for would take a third longer.
    constexpr qsizetype kDivesPerStep = 128;
    constexpr qsizetype kMostDivesPerBlock = 512;
    constexpr qint64 kBlockNs = 8'000'000;
    constexpr int kRetryWhenBusyMs = 10;
    m_settling = true;
    afterPendingEvents(this, delay, [this] {
        THManagedObjectContext *context = managedObjectContext();
        if (!context) {
            m_settling = false;
            return;
        }
        const THSQLiteStore *store = m_coordinator ? m_coordinator->sqliteStore() : nullptr;
        if ((store && store->isBusy()) || (m_viewControllerDives && m_viewControllerDives->isAwaitingWorkers())) {
            readDivesWhileIdle(kRetryWhenBusyMs);
            return;
        }
        QElapsedTimer block; // a monotonic clock
        block.start();
        qsizetype read = 0, unread = 0;
        do {
            unread = context->readFaults(THDive::entityName(), kDivesPerStep);
            read += kDivesPerStep;
        } while (unread > 0 && read < kMostDivesPerBlock && block.nsecsElapsed() < kBlockNs);
        if (unread > 0) {
            readDivesWhileIdle(0);
            return;
        }
        // The window's start is over: what its reads (the list, its order, the search texts,
        // these blocks) freed is still held by the allocator at the peak they reached, and
        // the heap keeps a large margin above what is in use (THStoreMemory::prepareHeap).
        // Handed back once the workers still reading have ended (and the window has taken in
        // what they handed over), the window settles at what it keeps. Going through a large
        // heap takes tens of milliseconds: a worker of the window does it.
        QPointer<THWindowController> self(this);
        THStoreWorkerPool::whenIdle([self] {
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return;
            THThreadHandOver::invoke(app, [self, app] {
                if (!self)
                    return;
                if (!self->m_memoryRelease)
                    self->m_memoryRelease = std::make_unique<THStoreWorkerPool>(1);
                self->m_memoryRelease->start([self, app] {
                    THStoreMemory::releaseFreedMemory();
                    THThreadHandOver::invoke(app, [self] {
                        if (self)
                            self->m_settling = false;
                    });
                });
            });
        });
    });
}

namespace {

// Where the main window's size, place and maximised state are kept between launches.
const QString kMainWindowGeometry = QStringLiteral("THMainWindowGeometry");

}

void THWindowController::restoreWindowGeometry()
{
    const QByteArray saved = THSettings::shared().value(kMainWindowGeometry).toByteArray();
    if (!saved.isEmpty() && m_window->restoreGeometry(saved))
        return;
    // First launch: the default size, centred on the screen it opens on.
    if (const QScreen *screen = m_window->screen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = QSize(1200, 800).boundedTo(area.size());
        m_window->resize(size);
        m_window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void THWindowController::saveWindowGeometry()
{
    if (m_window && m_geometryRestored)
        THSettings::shared().setValue(kMainWindowGeometry, m_window->saveGeometry());
}

void THWindowController::showWindow()
{
    if (!m_geometryRestored) {
        restoreWindowGeometry();
        m_geometryRestored = true;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    validateMenus();
    // The first-time window opens above the shown main window, so that the window manager keeps
    // it on top of its parent; it waits for the main window to be mapped.
    if (m_firstTimeWindowPending)
        QMetaObject::invokeMethod(
            this, [this] { openFirstTimeWindow(); }, Qt::QueuedConnection);
}

// ---- Store access ------------------------------------------------------------------------

THPersistentStoreCoordinatorPtr THWindowController::persistentStoreCoordinator()
{
    if (!m_coordinator)
        m_coordinator = THUtilities::persistentStoreCoordinator();
    return m_coordinator;
}

THManagedObjectContext *THWindowController::managedObjectContext()
{
    if (m_managedObjectContext)
        return m_managedObjectContext.get();
    THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return nullptr;
    watchForDamage(coordinator);
    m_managedObjectContext = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
    // The store's values win key by key when another context's save is merged: that is the
    // merge rule of mergeChangesFromContextDidSave.
    m_undoManager = std::make_shared<THUndoManager>();
    m_managedObjectContext->setUndoManager(m_undoManager);
    m_undoObserver = m_undoManager->addChangeObserver([this] { validateUndoItems(); });
    startCloudSyncOnceReadable();
    return m_managedObjectContext.get();
}

void THWindowController::startCloudSyncOnceReadable()
{
    // Syncing writes into the logbook: not while it is being read at start, never when it
    // could not be read.
    if (m_cloudSyncInitialised || m_startRead == StartRead::Running || m_startRead == StartRead::Failed)
        return;
    m_cloudSyncInitialised = true;
    initialiseCloudSyncing();
}

namespace {

// A read that fails at start means a damaged file, unless another program holds it locked.
THError unreadableLogbookError(const THError &readError)
{
    const QString detail = readError.userInfo.value(QStringLiteral("detail")).toString();
    if (detail.contains(QLatin1String("database is locked")))
        return readError;
    return THMakeStoreError(THStoreErrorNotADatabase, detail.isEmpty() ? readError.toString() : detail);
}

}

bool THWindowController::readLogbookAtStart()
{
    m_startRead = StartRead::Running;
    THError error;
    if (THManagedObjectContext *context = managedObjectContext()) {
        // The dive list is the window's own list, read here once and kept; the divers, sites,
        // smart logbooks and tags are what the source list and the first diver read next.
        THArrayController *dives = divesController();
        if (!dives->hasFetched())
            context->executeFetchRequest(THFetchRequest(dives->entityName()), &error);
        for (const QString &entity :
             {THDiver::entityName(), THDiveSite::entityName(), THDiveLog::entityName(), THTag::entityName()}) {
            if (!error.isNull())
                break;
            context->executeFetchRequest(THFetchRequest(entity), &error);
        }
        // The list may have failed on a page that a second read no longer reaches.
        if (error.isNull() && !dives->hasFetched())
            error = THMakeStoreError(THStoreErrorFetchFailed, QStringLiteral("the dive list could not be read"));
    }
    if (!error.isNull()) {
        m_startRead = StartRead::Failed;
        m_startReadError = unreadableLogbookError(error);
        THLog(QStringLiteral("[Core] Failed to read database: %1").arg(error.toString()));
        m_initialising = false;
        return false;
    }
    m_startRead = StartRead::Passed;
    // The diver's first save reads nothing of the file on the window's thread.
    if (THManagedObjectContext *context = managedObjectContext())
        context->prepareBackgroundSaves();
    startCloudSyncOnceReadable();
    return true;
}

std::unique_ptr<THManagedObjectContext> THWindowController::newManagedObjectContext()
{
    THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return nullptr;
    return std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, coordinator);
}

void THWindowController::mergeChanges(const THSaveChanges &changes)
{
    if (QThread::currentThread() != thread())
        return;
    if (THManagedObjectContext *context = managedObjectContext())
        context->mergeChangesFromContextDidSave(changes);
}

bool THWindowController::commitEditing()
{
    // Field editors commit their text when they lose focus; moving the focus away from the
    // window's current editor ends its editing session.
    if (QWidget *focus = QApplication::focusWidget())
        if (focus->window() == m_window.get())
            focus->clearFocus();
    return true;
}

bool THWindowController::saveAction()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context || logbookUnreadable())
        return false;
    commitEditing();
    if (!context->hasChanges())
        return true;
    THError error;
    if (context->save(&error))
        return true;
    saveFailed(error);
    return false;
}

void THWindowController::saveFailed(const THError &error)
{
    THLog(QStringLiteral("Save Failed: %1").arg(error.toString()));
    // A save that met a damaged file is told by the damaged-logbook alert, which follows.
    if (!logbookDamaged())
        showErrorWithTitle(error.localizedDescription(), THLocalized(QStringLiteral("Error")));
}

THUndoManager *THWindowController::windowWillReturnUndoManager()
{
    THManagedObjectContext *context = managedObjectContext();
    return context ? context->undoManager() : nullptr;
}

void THWindowController::performUndo()
{
    // During a long command the Undo waits for it: the command is taken back whole once it is
    // done, not in the middle.
    m_commandQueue->submit({LongWorkUndo, QString(), [this] { return undoOrRedoNow(true); }, {}});
    validateUndoItems();
}

void THWindowController::performRedo()
{
    m_commandQueue->submit({LongWorkRedo, QString(), [this] { return undoOrRedoNow(false); }, {}});
    validateUndoItems();
}

THLongCommand *THWindowController::undoOrRedoNow(bool undoing)
{
    // A step made of many parts (a command over many dives) is taken back or done again a few
    // parts a turn, each turn's changes saved after it, as the command itself ran; the window
    // holds it as a running long command meanwhile.
    if (m_undoManager && m_undoManager.get() == windowWillReturnUndoManager()) {
        const QString step = undoing ? m_undoManager->undoActionName() : m_undoManager->redoActionName();
        // The quit's window names it as the menu item did.
        const QString title =
            THLocalized(undoing ? QStringLiteral("MenuUndoAction") : QStringLiteral("MenuRedoAction")).arg(step);
        THUndoInParts *run = THUndoInParts::make(this, m_undoManager, managedObjectContext(), undoing, title,
                                                 [this](std::function<void(bool)> done) { saveForCommand(done); });
        if (run) {
            connect(run, &THLongCommand::ended, this,
                    [this, undoing](THLongCommand::End end) { undoOrRedoEnded(undoing, end); });
            return run;
        }
    }
    if (THUndoManager *undo = windowWillReturnUndoManager()) {
        THManagedObjectContext *context = managedObjectContext();
        const bool refusedBefore = context && !context->insertRefusal().isNull();
        const QString step = undoing ? undo->undoActionName() : undo->redoActionName();
        if (undoing)
            undo->undo();
        else
            undo->redo();
        if (context && !refusedBefore && !context->insertRefusal().isNull()) {
            // The store refused part of the step (a value it needs could not be read): the step is
            // done whole or not at all, as a step in parts is. The opposite step takes back what
            // went through, the step stays to be given again, and the diver is told why.
            const THError refusal = context->insertRefusal();
            THLog(QStringLiteral("[Core] %1 is taken back: the logbook refused a part of it: %2")
                      .arg(step, refusal.toString()));
            if (undoing)
                undo->redo();
            else
                undo->undo();
            context->processPendingChanges();
            context->clearInsertRefusal();
            const QString title =
                step.isEmpty()
                    ? THLocalized(undoing ? QStringLiteral("MenuUndo") : QStringLiteral("MenuRedo"))
                    : THLocalized(undoing ? QStringLiteral("MenuUndoAction") : QStringLiteral("MenuRedoAction"))
                          .arg(step);
            // Told once the window shows the logbook as it is again, as a step in parts tells it.
            const QString message =
                THLocalized(QStringLiteral("CommandRefused")).arg(title, refusal.localizedDescription());
            QMetaObject::invokeMethod(
                this, [this, message] { showErrorWithTitle(message, THLocalized(QStringLiteral("Error"))); },
                Qt::QueuedConnection);
            return nullptr;
        }
        THNotificationCenter::defaultCenter().postNow(
            {undoing ? THUndoManagerDidUndoChangeNotification : THUndoManagerDidRedoChangeNotification, undo, {}});
    }
    // The dive statistics follow the undone change while the dive list shows them.
    QMetaObject::invokeMethod(
        this, [this] { refreshStatisticsLabelIfDivesShown(); }, Qt::QueuedConnection);
    return nullptr;
}

void THWindowController::undoOrRedoEnded(bool undoing, THLongCommand::End end)
{
    if (end == THLongCommand::End::Done)
        THNotificationCenter::defaultCenter().postNow(
            {undoing ? THUndoManagerDidUndoChangeNotification : THUndoManagerDidRedoChangeNotification,
             m_undoManager.get(),
             {}});
    QMetaObject::invokeMethod(
        this, [this] { refreshStatisticsLabelIfDivesShown(); }, Qt::QueuedConnection);
}

void THWindowController::saveForCommand(const std::function<void(bool)> &done)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context || logbookUnreadable()) {
        done(false);
        return;
    }
    // The command saves its own changes: the diver's editing (the search field, an inspector
    // field) keeps the focus and goes on, and what it commits later is saved then.
    // The file's part of the save (its writes, the wait for the disk and for other connections'
    // locks) runs on the context's writer: the window goes on meanwhile, and the command's next
    // turn waits for it.
    QPointer<THWindowController> self(this);
    context->saveInBackground([self, done](bool saved, const THError &error) {
        if (self) {
            if (!saved)
                self->saveFailed(error);
            // The dive count in the bottom line follows each save, as a deletion's progress does.
            QMetaObject::invokeMethod(
                self, [self] { self->refreshStatisticsLabelIfDivesShown(); }, Qt::QueuedConnection);
        }
        done(saved);
    });
}

// ---- Long commands -------------------------------------------------------------------------

void THWindowController::runLongCommand(THLongCommand *command)
{
    if (!command)
        return;
    const QPointer<THLongCommand> waiting(command);
    m_commandQueue->submit({LongWorkCommand, command->title(), [waiting] { return waiting.data(); },
                            [waiting] {
                                // Dropped before it began: it ends without running.
                                if (waiting)
                                    waiting->stop();
                            }});
}

THLongCommand::Save THWindowController::longCommandSave()
{
    return [self = QPointer<THWindowController>(this)](const std::function<void(bool)> &done) {
        if (self)
            self->saveForCommand(done);
        else
            done(false);
    };
}

void THWindowController::commandQueueChanged()
{
    m_commands.clear();
    if (THLongCommand *running = m_commandQueue->running())
        m_commands.append({running, running->title()});
    m_undoAfterCommand.clear();
    for (const THLongCommandQueue::Work &work : m_commandQueue->waiting())
        if (work.kind != LongWorkCommand)
            m_undoAfterCommand.append(work.kind == LongWorkUndo);
    validateUndoItems();
}

QStringList THWindowController::longWorkTitles() const
{
    // The steps on the undo and redo lists once the running command is done, followed through
    // the work that waits.
    QStringList undos = m_undoManager ? m_undoManager->undoActionNames() : QStringList();
    QStringList redos = m_undoManager ? m_undoManager->redoActionNames() : QStringList();
    QStringList titles;
    const auto command = [&](const QString &title) {
        titles.append(title);
        undos.append(title);
        redos.clear();
    };
    if (THLongCommand *running = m_commandQueue->running()) {
        if (auto *run = dynamic_cast<THUndoInParts *>(running)) {
            titles.append(run->title());
            // An undo during which the diver changed something leaves nothing to redo.
            if (!run->isUndoing())
                undos.append(run->stepName());
            else if (!m_undoManager || !m_undoManager->isPartsRunInterrupted())
                redos.append(run->stepName());
        } else {
            command(running->title());
        }
    }
    for (const THLongCommandQueue::Work &work : m_commandQueue->waiting()) {
        if (work.kind == LongWorkCommand) {
            command(work.title);
            continue;
        }
        const bool undoing = work.kind == LongWorkUndo;
        QStringList &from = undoing ? undos : redos;
        if (from.isEmpty())
            continue; // nothing left for it to do
        const QString step = from.takeLast();
        (undoing ? redos : undos).append(step);
        titles.append(
            step.isEmpty()
                ? THLocalized(undoing ? QStringLiteral("MenuUndo") : QStringLiteral("MenuRedo"))
                : THLocalized(undoing ? QStringLiteral("MenuUndoAction") : QStringLiteral("MenuRedoAction")).arg(step));
    }
    return titles;
}

bool THWindowController::isRunningCommand() const
{
    return m_commandQueue->isBusy();
}

void THWindowController::stopCommands()
{
    m_commandQueue->cancel();
}

void THWindowController::validateUndoItems()
{
    if (m_menuUndo)
        m_menuUndo->setEnabled(validateMenuItem(m_menuUndo));
    if (m_menuRedo)
        m_menuRedo->setEnabled(validateMenuItem(m_menuRedo));
}

// ---- Errors --------------------------------------------------------------------------------

void THWindowController::showError(const QString &message)
{
    showErrorWithTitle(message, THLocalized(QStringLiteral("Error")));
}

void THWindowController::showErrorWithTitle(const QString &message, const QString &title)
{
    THUtilities::showModalAlertWithTitle(title, message);
}

// ---- Unit texts ----------------------------------------------------------------------------

QStringList THWindowController::tankTypes() const
{
    return {THLocalized(QStringLiteral("TankAluminium")), THLocalized(QStringLiteral("TankCarbon")),
            THLocalized(QStringLiteral("TankSteel"))};
}

QString THWindowController::tankSizeUnitString() const
{
    const bool metric = THConversionFunctions::currentUnits() == 0;
    return THLocalized(metric ? QStringLiteral("TankSizeMetric") : QStringLiteral("TankSizeImperial"));
}

QString THWindowController::pressureUnitString() const
{
    const bool metric = THConversionFunctions::currentUnits() == 0;
    return THLocalized(metric ? QStringLiteral("PressureMetric") : QStringLiteral("PressureImperial"));
}

QString THWindowController::distanceUnitString() const
{
    const bool metric = THConversionFunctions::currentUnits() == 0;
    return THLocalized(metric ? QStringLiteral("DepthMetric") : QStringLiteral("DepthImperial"));
}

QStringList THWindowController::unitTypes() const
{
    return THUtilities::unitTypes();
}

void THWindowController::unitPreferencesUpdated()
{
    for (THViewController *controller : {viewControllerDives(), siteController()})
        if (controller)
            controller->unitPreferencesDidChange();
    Q_EMIT tankSizeUnitStringChanged();
    Q_EMIT pressureUnitStringChanged();
}

void THWindowController::timeDisplayPreferencesUpdated()
{
    refreshStatisticsLabelIfDivesShown();
}

// ---- First diver, first-time and about windows -----------------------------------------------

void THWindowController::createFirstDiverIfNeeded()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    THError error;
    const qint64 divers = context->countForFetchRequest(THFetchRequest(THDiver::entityName()), &error);
    if (divers != 0) {
        // A failed count is no proof of an empty logbook: never add a second first diver.
        if (divers < 0)
            THLog(QStringLiteral("[Core] Could not count the divers: %1").arg(error.toString()));
        return;
    }
    // The logbook's own first diver is no edit of the user's: it is made outside undo
    // registration and saved at once, so Undo can neither remove it nor leave it unsaved.
    const QVariantMap name = THUtilities::diverNameFromString(THUserAccount::fullUserName());
    THUndoManager *undo = context->undoManager();
    if (undo) {
        context->processPendingChanges();
        undo->disableUndoRegistration();
    }
    THManagedObject *diver = context->insertNewObjectForEntityForName(THDiver::entityName());
    if (diver) {
        diver->setValueForKey(THDiverKeys::firstName, name.value(QStringLiteral("firstName")));
        diver->setValueForKey(THDiverKeys::lastName, name.value(QStringLiteral("lastName")));
    }
    context->processPendingChanges();
    if (undo)
        undo->enableUndoRegistration();
    if (diver)
        saveAction();
    else
        THUtilities::reportRefusedInsert(context); // nothing was made: the diver is told why
}

void THWindowController::showFirstTimeWindow()
{
    // The unit system follows the locale: metric unless the locale measures in imperial units.
    const QLocale::MeasurementSystem system = QLocale().measurementSystem();
    THSettings::shared().setValue(QStringLiteral("units"), system == QLocale::MetricSystem ? 0 : 1);

    if (!m_firstTimeWindow) {
        auto *dialog = new QDialog(m_window.get());
        dialog->setObjectName(QStringLiteral("firstTimeWindow"));
        dialog->setWindowTitle(THLocalized(QStringLiteral("FirstTimeTitle")));
        auto *layout = new QVBoxLayout(dialog);
        auto *welcome = new QLabel(THLocalized(QStringLiteral("FirstTimeWelcome")));
        welcome->setWordWrap(true);
        welcome->setMinimumWidth(380);
        layout->addWidget(welcome);
        auto *devices = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(supportedDevicesPage.toHtmlEscaped()));
        devices->setObjectName(QStringLiteral("firstTimeWindowDevicesPage"));
        devices->setAlignment(Qt::AlignCenter);
        devices->setTextFormat(Qt::RichText);
        devices->setTextInteractionFlags(Qt::TextBrowserInteraction);
        devices->setOpenExternalLinks(true);
        layout->addWidget(devices);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // The window is modal to the main window only: it stays above it and blocks it alone.
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QDialog::finished, this, [this] { closeFirstTimeWindow(); });
        m_firstTimeWindow = dialog;
    }
    // Shown once: later launches find the setting off.
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    if (m_window->isVisible())
        openFirstTimeWindow();
    else
        m_firstTimeWindowPending = true;
}

void THWindowController::openFirstTimeWindow()
{
    m_firstTimeWindowPending = false;
    if (!m_firstTimeWindow || !m_window->isVisible())
        return;
    m_firstTimeWindow->open();
    m_firstTimeWindow->raise();
    m_firstTimeWindow->activateWindow();
}

void THWindowController::closeFirstTimeWindow()
{
    m_firstTimeWindowPending = false;
    if (m_firstTimeWindow && m_firstTimeWindow->isVisible())
        m_firstTimeWindow->close();
    // The main window takes the keyboard again.
    m_window->raise();
    m_window->activateWindow();
}

QString THWindowController::aboutVersionString() const
{
    return THLocalized(QStringLiteral("AboutVersion")).arg(THUtilities::thalvonVersion());
}

void THWindowController::showAboutWindow()
{
    if (!m_aboutWindow) {
        auto *dialog = new QDialog(m_window.get());
        dialog->setObjectName(QStringLiteral("aboutWindow"));
        dialog->setWindowTitle(THLocalized(QStringLiteral("MenuAbout")));
        auto *layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(24, 18, 24, 12);
        auto *name = new QLabel(QStringLiteral("Thalvon"));
        name->setObjectName(QStringLiteral("aboutWindowName"));
        QFont nameFont = name->font();
        nameFont.setBold(true);
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
        name->setFont(nameFont);
        name->setAlignment(Qt::AlignCenter);
        // Wide enough for the window manager to show the whole title beside the title bar's
        // buttons.
        const int titleWidth =
            QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(dialog->windowTitle());
        name->setMinimumWidth(titleWidth * 3 / 2 + 160);
        layout->addWidget(name);
        auto *version = new QLabel;
        version->setObjectName(QStringLiteral("aboutWindowVersion"));
        version->setAlignment(Qt::AlignCenter);
        layout->addWidget(version);
        auto *contact = new QLabel(
            QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(THMemoryDump::supportAddress().toHtmlEscaped()));
        contact->setObjectName(QStringLiteral("aboutWindowContactEmail"));
        contact->setAlignment(Qt::AlignCenter);
        contact->setTextFormat(Qt::RichText);
        contact->setTextInteractionFlags(Qt::TextBrowserInteraction);
        contact->setOpenExternalLinks(true);
        layout->addWidget(contact);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        buttons->setCenterButtons(true);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // The main window takes the keyboard again, also without a window manager to give it.
        connect(dialog, &QDialog::finished, m_window.get(), [this] { m_window->activateWindow(); });
        layout->addWidget(buttons);
        // The window takes the size of its contents.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        m_aboutWindow = dialog;
    }
    if (auto *version = m_aboutWindow->findChild<QLabel *>(QStringLiteral("aboutWindowVersion")))
        version->setText(aboutVersionString());
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->activateWindow();
}

// ---- Termination ---------------------------------------------------------------------------

void THWindowController::performPrecloseOperations()
{
    saveWindowGeometry();
    autosaveSplitviews();
    commitEditing();
    saveCollapsedOutlineViewItems();
    saveOutlineViewOrder();
    THSettings::shared().sync();
}

THWindowController::TerminateReply THWindowController::applicationShouldTerminate()
{
    // Imports, exports and the window's other workers end before the logbook closes.
    if (waitForWorkersBeforeQuit())
        return TerminateLater;
    performPrecloseOperations();
    // A logbook that could not be read is left as it was found.
    if (!m_managedObjectContext || logbookUnreadable())
        return TerminateNow;
    if (!commitEditing())
        return TerminateCancel;
    if (!m_managedObjectContext->hasChanges())
        return terminateAfterPublishingChanges();

    THError error;
    if (m_managedObjectContext->save(&error))
        return terminateAfterPublishingChanges();
    THLog(QStringLiteral("Error: %1").arg(error.toString()));
    showErrorWithTitle(error.localizedDescription(), THLocalized(QStringLiteral("Error")));

    // The user decides whether the unsaved changes may go. Anything but the explicit choice to
    // quit (no way to ask, the alert closed) keeps the application and its changes.
    THInterfaceHost *host = THUtilities::interfaceHost();
    if (!host) {
        THLog(QStringLiteral("[Core] Could not save and no one to ask: the application stays open"));
        return TerminateCancel;
    }
    THInterfaceHost::Alert alert;
    alert.messageText = THLocalized(QStringLiteral("CouldNotSave"));
    alert.buttons = QStringList{THLocalized(QStringLiteral("QuitAnyway")), THLocalized(QStringLiteral("Cancel"))};
    const THInterfaceHost::AlertAnswer answer = host->runModalAlert(alert);
    return answer.button == 0 ? terminateAfterPublishingChanges() : TerminateCancel;
}

bool THWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        const bool quit =
            m_delegate ? m_delegate->applicationShouldTerminate() : applicationShouldTerminate() == TerminateNow;
        if (!quit) {
            event->ignore();
            return true;
        }
        closeOtherWindows();
    }
    return QObject::eventFilter(watched, event);
}

void THWindowController::closeOtherWindows()
{
    // Quitting closes the main window; the program ends with its last window, so the windows
    // that have no parent (the preferences, a floating panel) go too.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget != m_window.get() && widget->isWindow() && widget->isVisible())
            widget->close();
}
