#include "THWindowController.h"

#include "download/THMemoryDump.h"

#include "app/THUserAccount.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDiver.h"
#include "model/THUtilitiesStore.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities.h"
#include "util/THUtilitiesInterface.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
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
    buildWindow();
}

THWindowController::~THWindowController()
{
    // An import still running is asked to stop; it reports to this window no more.
    if (m_importer)
        cancelImport();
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
    auto *sourceList = new QFrame;
    sourceList->setObjectName(QStringLiteral("sourceList"));
    sourceList->setMinimumWidth(180);
    auto *content = new QFrame;
    content->setObjectName(QStringLiteral("mainContentView"));
    splitter->addWidget(sourceList);
    splitter->addWidget(content);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    // The status line: the statistics text and the import texts, a spinner and its cancel
    // button beside it.
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 2, 6, 2);
    m_bottomStatisticsLabel = new QLabel;
    m_bottomStatisticsLabel->setObjectName(QStringLiteral("bottomStatisticsLabel"));
    m_importProgressIndicator = new QProgressBar;
    m_importProgressIndicator->setRange(0, 0);
    m_importProgressIndicator->setMaximumWidth(120);
    m_importProgressIndicator->setVisible(false);
    m_importProgressCancel = new QPushButton(THLocalized(QStringLiteral("Cancel")));
    m_importProgressCancel->setVisible(false);
    connect(m_importProgressCancel, &QPushButton::clicked, this, [this] { cancelImport(); });
    bottom->addWidget(m_bottomStatisticsLabel, 1);
    bottom->addWidget(m_importProgressIndicator);
    bottom->addWidget(m_importProgressCancel);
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

    buildMenus();
}

void THWindowController::buildMenus()
{
    QMenuBar *bar = m_window->menuBar();
    QMenu *file = bar->addMenu(THLocalized(QStringLiteral("MenuFile")));
    QAction *download =
        file->addAction(THLocalized(QStringLiteral("ActionDownload")), this, [this] { showImportWindow(); });
    download->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    QAction *last = file->addAction(THLocalized(QStringLiteral("ActionDownloadLast")), this, [this] { importLast(); });
    last->setObjectName(QStringLiteral("menuDownloadLast"));
    file->addSeparator();
    QAction *quit = file->addAction(THLocalized(QStringLiteral("MenuQuit")), this, [this] { m_window->close(); });
    quit->setShortcut(QKeySequence::Quit);

    QMenu *edit = bar->addMenu(THLocalized(QStringLiteral("MenuEdit")));
    m_menuUndo = edit->addAction(THLocalized(QStringLiteral("MenuUndo")), this, [this] { performUndo(); });
    m_menuUndo->setShortcut(QKeySequence::Undo);
    m_menuRedo = edit->addAction(THLocalized(QStringLiteral("MenuRedo")), this, [this] { performRedo(); });
    m_menuRedo->setShortcut(QKeySequence::Redo);

    QMenu *help = bar->addMenu(THLocalized(QStringLiteral("MenuHelp")));
    help->addAction(THLocalized(QStringLiteral("MenuAbout")), this, [this] { showAboutWindow(); });
    help->addAction(THLocalized(QStringLiteral("MenuCreateMemoryDump")), this, [this] { createMemoryDump(); });
    help->addAction(THLocalized(QStringLiteral("MenuEmailDataFile")), this, [this] { emailDataFile(); });

    for (QMenu *menu : {file, edit, help}) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction *action : menu->actions())
                if (!action->isSeparator() && !action->menu())
                    action->setEnabled(validateMenuItem(action));
        });
    }
    // The menu-bar copy of the download-last command is validated like the button's item.
    last->setProperty("downloadLast", true);
}

void THWindowController::awakeFromNib()
{
    m_initialising = true;
    // The import sheet's mode list is filled from importModes when the sheet is built.
    populateOutlineContents();
    selectParentFromSelection();
    updateBottomStatisticsLabel();

    THManagedObjectContext *context = managedObjectContext();
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    if (context) {
        m_notificationObservers.append(center.addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [this](const THNotification &) { managedObjectsChanged(); }, context));
    }
    m_notificationObservers.append(center.addObserver(QStringLiteral("THNotificationUnitsChanged"),
                                                      [this](const THNotification &) { unitPreferencesUpdated(); }));
    m_notificationObservers.append(
        center.addObserver(QStringLiteral("THNotificationTimeDisplayChanged"),
                           [this](const THNotification &) { timeDisplayPreferencesUpdated(); }));

    m_window->setAcceptDrops(true);
    createPreferencePanes();
    loadDivesView();
    setOutlineViewSelectionToNodeTitled(QStringLiteral("All Dives"));
    buildActionButton();
    buildDownloadButton();
    updateToolbar();

    createFirstDiverIfNeeded();
    configureSearchMenu();

    if (THSettings::shared().boolValue(QStringLiteral("THFirstLaunch")))
        showFirstTimeWindow();
    m_initialising = false;
}

void THWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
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
    m_managedObjectContext = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
    // The store's values win key by key when another context's save is merged: that is the
    // merge rule of mergeChangesFromContextDidSave.
    m_undoManager = std::make_shared<THUndoManager>();
    m_managedObjectContext->setUndoManager(m_undoManager);
    m_undoObserver = m_undoManager->addChangeObserver([this] {
        if (m_menuUndo)
            m_menuUndo->setEnabled(validateMenuItem(m_menuUndo));
        if (m_menuRedo)
            m_menuRedo->setEnabled(validateMenuItem(m_menuRedo));
    });
    initialiseCloudSyncing();
    return m_managedObjectContext.get();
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
    if (!context)
        return false;
    commitEditing();
    if (!context->hasChanges())
        return true;
    THError error;
    if (context->save(&error))
        return true;
    THLog(QStringLiteral("Save Failed: %1").arg(error.toString()));
    showErrorWithTitle(error.localizedDescription(), THLocalized(QStringLiteral("Error")));
    return false;
}

THUndoManager *THWindowController::windowWillReturnUndoManager()
{
    THManagedObjectContext *context = managedObjectContext();
    return context ? context->undoManager() : nullptr;
}

void THWindowController::performUndo()
{
    if (THUndoManager *undo = windowWillReturnUndoManager())
        undo->undo();
    // The dive statistics follow the undone change once the dive list shows them.
    QMetaObject::invokeMethod(
        this, [this] { updateBottomStatisticsLabel(); }, Qt::QueuedConnection);
}

void THWindowController::performRedo()
{
    if (THUndoManager *undo = windowWillReturnUndoManager())
        undo->redo();
    QMetaObject::invokeMethod(
        this, [this] { updateBottomStatisticsLabel(); }, Qt::QueuedConnection);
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
    const bool metric = THSettings::shared().intValue(QStringLiteral("units")) == 0;
    return THLocalized(metric ? QStringLiteral("TankSizeMetric") : QStringLiteral("TankSizeImperial"));
}

QString THWindowController::pressureUnitString() const
{
    const bool metric = THSettings::shared().intValue(QStringLiteral("units")) == 0;
    return THLocalized(metric ? QStringLiteral("PressureMetric") : QStringLiteral("PressureImperial"));
}

QString THWindowController::distanceUnitString() const
{
    const bool metric = THSettings::shared().intValue(QStringLiteral("units")) == 0;
    return THLocalized(metric ? QStringLiteral("DepthMetric") : QStringLiteral("DepthImperial"));
}

QStringList THWindowController::unitTypes() const
{
    return THUtilities::unitTypes();
}

void THWindowController::unitPreferencesUpdated()
{
    // The dive list and the sites view redraw in the new units once they exist.
    Q_EMIT tankSizeUnitStringChanged();
    Q_EMIT pressureUnitStringChanged();
}

void THWindowController::timeDisplayPreferencesUpdated()
{
    updateBottomStatisticsLabel();
}

void THWindowController::managedObjectsChanged()
{
    // The source list rebuilds itself from the changed store once it exists.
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
    const QVariantMap name = THUtilities::diverNameFromString(THUserAccount::fullUserName());
    THManagedObject *diver = context->insertNewObjectForEntityForName(THDiver::entityName());
    if (!diver)
        return;
    diver->setValueForKey(QStringLiteral("firstName"), name.value(QStringLiteral("firstName")));
    diver->setValueForKey(QStringLiteral("lastName"), name.value(QStringLiteral("lastName")));
    context->processPendingChanges();
    saveAction();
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
        m_firstTimeWindow = dialog;
    }
    // Shown once: later launches find the setting off.
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    m_firstTimeWindow->setWindowModality(Qt::ApplicationModal);
    m_firstTimeWindow->open();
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
        auto *name = new QLabel(QStringLiteral("<b>Thalvon</b>"));
        name->setAlignment(Qt::AlignCenter);
        layout->addWidget(name);
        auto *version = new QLabel;
        version->setObjectName(QStringLiteral("aboutWindowVersion"));
        version->setAlignment(Qt::AlignCenter);
        layout->addWidget(version);
        auto *contact = new QLabel(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(THMemoryDump::supportAddress().toHtmlEscaped()));
        contact->setObjectName(QStringLiteral("aboutWindowContactEmail"));
        contact->setAlignment(Qt::AlignCenter);
        contact->setTextFormat(Qt::RichText);
        contact->setTextInteractionFlags(Qt::TextBrowserInteraction);
        contact->setOpenExternalLinks(true);
        layout->addWidget(contact);
        m_aboutWindow = dialog;
    }
    if (auto *version = m_aboutWindow->findChild<QLabel *>(QStringLiteral("aboutWindowVersion")))
        version->setText(aboutVersionString());
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->activateWindow();
}

// ---- Files ---------------------------------------------------------------------------------

bool THWindowController::application_openFile(const QString &path)
{
    application_openFiles(QStringList{path});
    return true;
}

void THWindowController::application_openFiles(const QStringList &paths)
{
    // Files are dispatched by their kind to the file imports, which are added with them.
    THLog(QStringLiteral("[Import] No file import is available for %1").arg(paths.join(QStringLiteral(", "))));
}

// ---- Termination ---------------------------------------------------------------------------

void THWindowController::performPrecloseOperations()
{
    autosaveSplitviews();
    commitEditing();
    saveCollapsedOutlineViewItems();
    saveOutlineViewOrder();
    THSettings::shared().sync();
}

THWindowController::TerminateReply THWindowController::applicationShouldTerminate()
{
    performPrecloseOperations();
    if (!m_managedObjectContext)
        return TerminateNow;
    if (!commitEditing())
        return TerminateCancel;
    if (!m_managedObjectContext->hasChanges())
        return TerminateNow;

    THError error;
    if (m_managedObjectContext->save(&error))
        return TerminateNow;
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
    return answer.button == 0 ? TerminateNow : TerminateCancel;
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
    }
    return QObject::eventFilter(watched, event);
}
