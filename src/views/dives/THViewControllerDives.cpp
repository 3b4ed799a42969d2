#include "THViewControllerDives.h"

#include "model/THEntityKeys.h"
#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THEvent.h"
#include "platform/THLocalization.h"
#include "platform/store/THStoreMemory.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleUtils.h"
#include "model/THSampleUtils+Dive.h"
#include "util/THSplitViewAutosave.h"
#include "views/dives/THDiveSortKeys.h"
#include "views/dives/THDivesTableModel.h"
#include "views/statistics/THStatisticsPane.h"
#include "util/THConversionFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QThreadPool>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>

namespace {

const QString splitViewKey = QStringLiteral("THDivesTableSplitView");
const QString defaultViewKey = QStringLiteral("THDivesViewDefaultView");
const QString sortKey = QStringLiteral("divesTableSort");
const QStringList zoneFiles{QStringLiteral("/etc/localtime"), QStringLiteral("/etc/timezone")};
// From this many dives on a new order is sorted in the background (a shorter list sorts in a
// few milliseconds).
constexpr qsizetype kBackgroundSortMinimum = 5000;

QString comparisonName(THValue::StringComparison comparison)
{
    switch (comparison) {
    case THValue::StringComparison::CaseInsensitive:
        return QStringLiteral("caseInsensitive");
    case THValue::StringComparison::LocalizedStandard:
        return QStringLiteral("localizedStandard");
    case THValue::StringComparison::Plain:
        break;
    }
    return QStringLiteral("plain");
}

// The width a column starts with.
int defaultWidth(const THDiveTableColumn &column)
{
    if (column.identifier == QLatin1String("diveNumber"))
        return 50;
    if (column.identifier == QLatin1String("repetitiveDiveNumber"))
        return 60;
    if (column.identifier == QLatin1String("date") || column.identifier == QLatin1String("dateAdded"))
        return 130;
    if (column.identifier == QLatin1String("maxDepth") || column.identifier == QLatin1String("averageDepth")
        || column.identifier == QLatin1String("sacRate") || column.identifier == QLatin1String("rmvRate"))
        return 110;
    if (column.identifier == QLatin1String("site") || column.identifier == QLatin1String("location"))
        return 160;
    return column.numeric ? 80 : 110;
}

}

THViewControllerDives::THViewControllerDives()
{
    setTitle(THLocalized(QStringLiteral("ViewNameDives")));
    for (const THDiveTableColumn &column : THDiveTableColumns::all())
        m_tableColumns.insert(THLocalized(column.titleKey), column.identifier);
}

THViewControllerDives::~THViewControllerDives()
{
    // The store's workers stop between batches; none outlives the view.
    m_storeWorkers->cancelAndWait();
    // Export jobs still running stop, and are waited for, before their printout folders go.
    stopExportJobs();
    for (int id : std::as_const(m_observers))
        THNotificationCenter::defaultCenter().removeObserver(id);
    for (const QString &folder : std::as_const(m_printoutFolders))
        QDir(folder).removeRecursively();
}

QString THViewControllerDives::titleForNewItemMenu() const
{
    return THLocalized(QStringLiteral("New Dive"));
}

// ---- Set-up ------------------------------------------------------------------------------------

QWidget *THViewControllerDives::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("divesView"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Vertical);
    m_split->setObjectName(splitViewKey);
    m_split->setChildrenCollapsible(false);
    m_upper = new QStackedWidget;
    m_lower = new QStackedWidget;
    m_split->addWidget(m_upper);
    m_split->addWidget(m_lower);
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 2);
    layout->addWidget(m_split);

    m_sortKeys = std::make_unique<THDiveSortKeys>(managedObjectContext());
    setUpTable();
    // The site pull-down is made when it opens, for the dive of its row: not with the window.
    installSiteColumn();
    m_statisticsPage = makeStatisticsPage();
    m_profilePage = makeProfilePage();
    m_photosPage = makePhotosPage();
    m_upper->addWidget(m_table);
    m_upper->addWidget(m_statisticsPage);
    m_lower->addWidget(m_profilePage);
    m_lower->addWidget(m_photosPage);

    // The list's selection drives the profile, the samples and the inspector.
    if (THArrayController *dives = divesController()) {
        connect(dives, &THArrayController::selectionChanged, this, [this] {
            syncTableSelection();
            selectionDidChange();
        });
        connect(dives, &THArrayController::arrangedObjectsChanged, this, [this] { syncTableSelection(); });
        dives->setSortKeyFunction(
            [this](THManagedObject *dive, const QString &keyPath) { return m_sortKeys->key(dive, keyPath); });
        dives->setSortKeysFunction(
            [this](const std::vector<THManagedObject *> &objects, const QString &keyPath, std::vector<QVariant> *keys) {
                return m_sortKeys->keys(objects, keyPath, keys);
            });
        // A new order of a long list is sorted off the window's thread.
        dives->setSortsInBackground(kBackgroundSortMinimum);
        // The kept keys learn of a change before the list reads the changed dives' keys.
        dives->setObjectsWillChangeFunction([this](const QVariantMap &userInfo) { sortKeysFollowChanges(userInfo); });
    }

    // The mode, the split position, the titles by width, the order, the columns.
    const QString mode = THSettings::shared().stringValue(defaultViewKey);
    if (const std::optional<THSplitViewAutosave::Frames> frames = THSplitViewAutosave::restoreDefault(splitViewKey))
        m_split->setSizes({qMax(1, int(frames->first.height())), qMax(1, int(frames->second.height()))});
    if (mode == QLatin1String("THDivesViewTable"))
        showModePages(0, 0);
    else if (mode == QLatin1String("THDivesViewPhoto"))
        showModePages(0, 1);
    else
        showModePages(1, 0);
    updateTitleForColumn(m_model->columnOf(QStringLiteral("diveNumber")));
    updateTitleForColumn(m_model->columnOf(QStringLiteral("repetitiveDiveNumber")));
    restoreSortOrder();
    applyDiveTableSettings();
    setUpObservers();
    setUpMergeCommands();
    updateNumberFormatters();
    syncTableSelection();
    installExportMenu();
    installListCommands();
    QTimer::singleShot(0, this, [this] { prepareFigures(); });
    return view;
}

std::function<void(qint64, qint64)> THViewControllerDives::figuresProgress(
    const QPointer<THViewControllerDives> &controller)
{
    return [controller](qint64 done, qint64 total) {
        THThreadHandOver::invoke(qApp, [self = controller, done, total] {
            if (!self)
                return;
            self->showFiguresProgress(done, total);
            Q_EMIT self->figuresProgressed(done, total);
        });
    };
}

bool THViewControllerDives::isSortingInBackground() const
{
    return m_backgroundSorts > 0 || (divesController() && divesController()->isSortPending());
}

bool THViewControllerDives::isAwaitingWorkers() const
{
    return isPreparingFigures() || m_readingFiguresForRows || isSortingInBackground()
           || (m_statsPane && m_statsPane->isWorking());
}

void THViewControllerDives::showFiguresProgress(qint64 done, qint64 total)
{
    THWindowController *window = windowController();
    if (!window)
        return;
    // Kept in the status line across anything that would show the summary meanwhile (the
    // window keeps an import's own messages first).
    window->setBackgroundStatus(m_sortAwaitingFigures.isEmpty()
                                    ? THLocalized(QStringLiteral("PreparingDiveFigures")).arg(done).arg(total)
                                    : THLocalized(QStringLiteral("PreparingDiveFiguresForSort"))
                                          .arg(done)
                                          .arg(total)
                                          .arg(m_sortAwaitingFigures));
    m_figuresProgressShown = true;
}

void THViewControllerDives::restoreStatusAfterFigures()
{
    if (m_preparingFigures || m_backgroundSorts > 0 || !m_figuresProgressShown || m_statusRestoreQueued)
        return;
    // The summary adds up the durations of every listed dive, which in a long list costs as
    // much as the arrangement handed over with the figures: it comes back in a turn of the event
    // loop of its own. A fill or a sort waiting for figures begun meanwhile keeps its progress.
    m_statusRestoreQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_statusRestoreQueued = false;
        if (m_preparingFigures || m_backgroundSorts > 0 || !m_figuresProgressShown)
            return;
        m_figuresProgressShown = false;
        if (windowController())
            windowController()->setBackgroundStatus(QString());
    });
}

void THViewControllerDives::prepareFigures()
{
    THWindowController *window = windowController();
    THPersistentStoreCoordinatorPtr coordinator = window ? window->persistentStoreCoordinator() : nullptr;
    if (!coordinator || coordinator->isReadOnly() || m_preparingFigures)
        return;
    m_preparingFigures = true;
    QPointer<THViewControllerDives> self(this);
    // On the view's own worker, which the sorts' reads of the figures then follow.
    m_storeWorkers->start([self, coordinator, stop = m_storeWorkers->cancelFlag()] {
        // A logbook that has every dive's figures costs one query here.
        qint64 lacking = THDiveFigures::countMissing(coordinator);
        if (lacking > 0) {
            // The fill decodes every profile: the window, the search's and the statistics'
            // readers go first when they want the processors (this worker's later reads of
            // the figures are background work too).
            THStoreWorkerPool::yieldToOtherThreads();
            THDiveFigures::fillMissing(coordinator, figuresProgress(self), stop.get());
            // What the fill used goes back to the system, here rather than on the window's
            // thread (trimming a heap that large takes a long turn's time).
            THStoreMemory::releaseFreedMemory();
        }
        THThreadHandOver::invoke(qApp, [self] {
            if (!self)
                return;
            self->m_preparingFigures = false;
            self->restoreStatusAfterFigures();
            Q_EMIT self->figuresPrepared();
        });
    });
}

void THViewControllerDives::readFiguresForRows()
{
    THWindowController *window = windowController();
    const THPersistentStoreCoordinatorPtr coordinator = window ? window->persistentStoreCoordinator() : nullptr;
    if (m_figuresRead || m_readingFiguresForRows)
        return;
    if (!coordinator) {
        m_figuresRead = true; // every dive works its figures out itself
        return;
    }
    m_readingFiguresForRows = true;
    QPointer<THViewControllerDives> self(this);
    // After the fill of an older logbook's figures when one runs (the same worker): then it
    // reads what the fill kept.
    m_storeWorkers->start([self, coordinator, stop = m_storeWorkers->cancelFlag()] {
        THDiveSortKeys::FiguresByKey figures = THDiveSortKeys::readFigures(coordinator, {}, stop.get());
        if (stop->load())
            return;
        THThreadHandOver::invoke(qApp, [self, figures = std::move(figures)]() mutable {
            if (!self)
                return;
            self->m_sortKeys->addFigures(std::move(figures));
            self->m_figuresRead = true;
            self->m_readingFiguresForRows = false;
            if (self->m_model)
                self->m_model->reloadFigures();
        });
    });
}

void THViewControllerDives::setUpTable()
{
    m_table = new THTableView;
    m_table->setObjectName(QStringLiteral("divesTable"));
    m_model = new THDivesTableModel(divesController(), m_table);
    // A row's figures of its profile come from those the store keeps, read for every dive at
    // once off the window's thread; a dive changed since works them out itself.
    m_model->setFiguresSource([this](const THDive &dive, THDiveFigures *figures) {
        using Figures = THDivesTableModel::Figures;
        const qint64 pk = dive.primaryKey();
        if (pk <= 0 || !m_sortKeys || m_sortKeys->changedSinceFigures(pk))
            return Figures::AskTheDive;
        if (const THDiveFigures *kept = m_sortKeys->figuresOf(pk)) {
            *figures = *kept;
            return Figures::AtHand;
        }
        readFiguresForRows();
        return m_readingFiguresForRows ? Figures::NotYet : Figures::AskTheDive;
    });
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setCornerButtonEnabled(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->setDeleteDelegate(this);
    m_table->setBonusHandler([this] {
        if (windowController())
            windowController()->showBonusWindow();
    });
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // Columns start wide enough for their titles (the two number columns narrow, with short
    // titles).
    const QFontMetrics titles(header->font());
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const THDiveTableColumn &c = m_model->columnAt(column);
        const bool numbers =
            c.identifier == QLatin1String("diveNumber") || c.identifier == QLatin1String("repetitiveDiveNumber");
        const int fit = titles.horizontalAdvance(THLocalized(c.titleKey)) + 28;
        header->resizeSection(column, numbers ? defaultWidth(c) : qMax(defaultWidth(c), fit));
    }
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { tableViewDidClickColumn(column); });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) { updateTitleForColumn(column); });
    connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint &at) {
        if (m_headerMenu)
            m_headerMenu->popup(m_table->horizontalHeader()->mapToGlobal(at));
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableSelectionChanged(); });
    // A new arrangement of the list (a sort, a filter) resets the table's rows; the columns the
    // diver scrolled to stay in view.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_horizontalScroll = m_table->horizontalScrollBar()->value(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { restoreHorizontalScroll(); });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this] { getInfo(); });
}

void THViewControllerDives::setUpObservers()
{
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(QStringLiteral("THNotificationColumnsChanged"),
                                          [this](const THNotification &) { tablePreferencesDidChange(); }));
    if (managedObjectContext())
        m_observers.append(center.addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [this](const THNotification &notification) { managedObjectsChanged(notification.userInfo); },
            managedObjectContext()));
    for (const QString &name : {THUndoManagerDidUndoChangeNotification, THUndoManagerDidRedoChangeNotification})
        m_observers.append(center.addObserver(name, [this](const THNotification &) { undoManagerDidUndoRedo(); }));
    // Linux announces no change of the machine's zone: the zone files are watched instead.
    for (const QString &file : zoneFiles)
        if (QFile::exists(file))
            m_zoneWatcher.addPath(file);
    connect(&m_zoneWatcher, &QFileSystemWatcher::fileChanged, this, [this](const QString &) {
        // A replaced file (a new link) drops out of the watch: it is watched again.
        for (const QString &file : zoneFiles)
            if (QFile::exists(file) && !m_zoneWatcher.files().contains(file))
                m_zoneWatcher.addPath(file);
        systemTimezoneDidChange();
    });
}

// ---- Modes ---------------------------------------------------------------------------------------

QWidget *THViewControllerDives::upperView() const
{
    return m_upper ? m_upper->currentWidget() : nullptr;
}

QWidget *THViewControllerDives::lowerView() const
{
    return m_lower ? m_lower->currentWidget() : nullptr;
}

void THViewControllerDives::showModePages(int upper, int lower)
{
    if (upper >= 0)
        m_upper->setCurrentIndex(upper);
    if (lower >= 0)
        m_lower->setCurrentIndex(lower);
}

void THViewControllerDives::selectView(int index)
{
    view();
    switch (index) {
    case PhotoMode:
        showModePages(0, 1);
        THSettings::shared().setValue(defaultViewKey, QStringLiteral("THDivesViewPhoto"));
        setShouldDisplayProfiles(true);
        break;
    case TableMode:
        showModePages(0, 0);
        THSettings::shared().setValue(defaultViewKey, QStringLiteral("THDivesViewTable"));
        setShouldDisplayProfiles(true);
        break;
    case StatisticsMode:
        showModePages(1, -1);
        THSettings::shared().setValue(defaultViewKey, QStringLiteral("THDivesViewStatistics"));
        prepareStatistics();
        break;
    default:
        break;
    }
}

void THViewControllerDives::switchView(int segment)
{
    selectView(segment);
    checkLayers();
    if (windowController())
        windowController()->updateBottomStatisticsLabel();
}

void THViewControllerDives::setShouldDisplayProfiles(bool display)
{
    m_shouldDisplay = display;
}

void THViewControllerDives::autosaveSplitview()
{
    if (!m_split)
        return;
    THSplitViewAutosave::saveDefault(splitViewKey, {QRectF(m_upper->geometry()), QRectF(m_lower->geometry())});
}

void THViewControllerDives::unitPreferencesDidChange()
{
    if (m_sortKeys)
        m_sortKeys->unitsChanged();
    loadProfile();
    reloadDives();
    inspectorSetDives();
    updateNumberFormatters();
    prepareStatistics();
}

void THViewControllerDives::reloadDives()
{
    if (m_model)
        m_model->reloadAll();
}

// ---- Columns ---------------------------------------------------------------------------------------

void THViewControllerDives::applyDiveTableSettings()
{
    if (!m_table)
        return;
    QStringList titles = m_tableColumns.keys();
    std::sort(titles.begin(), titles.end());
    auto *menu = new QMenu(m_table);
    menu->setObjectName(QStringLiteral("divesHeaderMenu"));
    for (const QString &title : std::as_const(titles)) {
        const QString identifier = m_tableColumns.value(title);
        const int column = m_model->columnOf(identifier);
        const QVariant stored = THSettings::shared().value(QStringLiteral("column.") + identifier);
        const bool shown = !stored.isValid() || stored.toBool();
        m_table->setColumnHidden(column, !shown);
        QAction *item = menu->addAction(title);
        item->setCheckable(true);
        item->setChecked(shown);
        item->setData(identifier);
        connect(item, &QAction::triggered, this, [this, item] { contextMenuSelected(item); });
    }
    delete m_headerMenu;
    m_headerMenu = menu;
}

void THViewControllerDives::contextMenuSelected(QAction *item)
{
    const QString identifier = item->data().toString();
    const int column = m_model->columnOf(identifier);
    if (column < 0)
        return;
    // The action has already flipped its check mark.
    const bool shown = item->isChecked();
    THSettings::shared().setValue(QStringLiteral("column.") + identifier, shown);
    m_table->setColumnHidden(column, !shown);
}

void THViewControllerDives::updateTitleForColumn(int column)
{
    if (!m_model || column < 0)
        return;
    const QString identifier = m_model->columnAt(column).identifier;
    const int width = m_table->horizontalHeader()->sectionSize(column);
    if (identifier == QLatin1String("diveNumber"))
        m_model->setHeaderTitle(column,
                                width < 62 ? QStringLiteral("#") : THLocalized(QStringLiteral("ColDiveNumber")));
    else if (identifier == QLatin1String("repetitiveDiveNumber"))
        m_model->setHeaderTitle(column, width < 85 ? QStringLiteral("Rep. #")
                                                   : THLocalized(QStringLiteral("ColRepDiveNumber")));
}

void THViewControllerDives::updateNumberFormatters()
{
    if (!m_model)
        return;
    m_model->updateNumberFormatters(THConversionFunctions::currentUnits());
    m_model->reloadAll();
}

// ---- Sort order ------------------------------------------------------------------------------------

QStringList THViewControllerDives::encodeSortDescriptors(const QList<THSortDescriptor> &descriptors)
{
    QStringList entries;
    for (const THSortDescriptor &descriptor : descriptors)
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(descriptor.keyPath(),
                                descriptor.ascending() ? QStringLiteral("ascending") : QStringLiteral("descending"),
                                comparisonName(descriptor.comparison())));
    return entries;
}

QList<THSortDescriptor> THViewControllerDives::decodeSortDescriptors(const QVariant &stored)
{
    // Anything but a list of texts (an archive of an older version, a number ...) is not read.
    if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QVariantList
        && stored.typeId() != QMetaType::QString)
        return {};
    QStringList entries = stored.toStringList();
    if (stored.typeId() == QMetaType::QVariantList)
        for (const QVariant &entry : stored.toList())
            if (entry.typeId() != QMetaType::QString)
                return {};
    QList<THSortDescriptor> descriptors;
    for (const QString &entry : std::as_const(entries)) {
        const QStringList parts = entry.split(QLatin1Char(' '));
        if (parts.size() != 3)
            return {};
        const THDiveTableColumn *column = THDiveTableColumns::columnForSortKey(parts[0]);
        if (!column || (parts[1] != QLatin1String("ascending") && parts[1] != QLatin1String("descending")))
            return {};
        THValue::StringComparison comparison;
        if (parts[2] == QLatin1String("plain"))
            comparison = THValue::StringComparison::Plain;
        else if (parts[2] == QLatin1String("caseInsensitive"))
            comparison = THValue::StringComparison::CaseInsensitive;
        else if (parts[2] == QLatin1String("localizedStandard"))
            comparison = THValue::StringComparison::LocalizedStandard;
        else
            return {};
        descriptors.append(THSortDescriptor(column->sortKey, parts[1] == QLatin1String("ascending"), comparison));
    }
    return descriptors;
}

QList<THSortDescriptor> THViewControllerDives::defaultSortDescriptors()
{
    return {THSortDescriptor(QStringLiteral("date"), true)};
}

void THViewControllerDives::restoreSortOrder()
{
    QList<THSortDescriptor> descriptors = decodeSortDescriptors(THSettings::shared().value(sortKey));
    if (descriptors.isEmpty())
        descriptors = defaultSortDescriptors();
    applySortDescriptors(descriptors);
}

void THViewControllerDives::tableViewDidClickColumn(int column)
{
    THArrayController *dives = divesController();
    if (!dives || !m_model)
        return;
    const THDiveTableColumn &clicked = m_model->columnAt(column);
    QList<THSortDescriptor> descriptors = dives->sortDescriptors();
    bool ascending = true;
    if (!descriptors.isEmpty() && descriptors.first().keyPath() == clicked.sortKey)
        ascending = !descriptors.first().ascending();
    descriptors.removeIf([&clicked](const THSortDescriptor &d) { return d.keyPath() == clicked.sortKey; });
    descriptors.prepend(THSortDescriptor(clicked.sortKey, ascending, clicked.comparison));
    applySortDescriptors(descriptors);
    THSettings::shared().setValue(sortKey, encodeSortDescriptors(descriptors));
}

void THViewControllerDives::applySortDescriptors(const QList<THSortDescriptor> &descriptors, bool readAside)
{
    THArrayController *dives = divesController();
    if (!dives)
        return;
    // The header shows the first key's column and direction.
    if (m_table && !descriptors.isEmpty())
        if (const THDiveTableColumn *column = THDiveTableColumns::columnForSortKey(descriptors.first().keyPath()))
            m_table->horizontalHeader()->setSortIndicator(m_model->columnOf(column->identifier),
                                                          descriptors.first().ascending() ? Qt::AscendingOrder
                                                                                          : Qt::DescendingOrder);
    m_sortKeys->setListedDives(dives->content().size());
    // A long list reads the dive's own columns and the dates it has not read yet off the window's
    // thread first (at the window's start too: the dates of the saved order), then arranges
    // itself with them; it shows its last arrangement meanwhile.
    const qsizetype longList = dives->sortsInBackgroundFrom();
    if (readAside && windowController() && longList > 0 && dives->content().size() >= longList) {
        QStringList keyPaths;
        for (const THSortDescriptor &descriptor : descriptors)
            keyPaths << descriptor.keyPath();
        const QStringList unread = m_sortKeys->storedValuesToRead(keyPaths);
        const bool dates = keyPaths.contains(QStringLiteral("date")) && m_sortKeys->storedDatesToRead();
        if (!unread.isEmpty() || dates) {
            ++m_backgroundSorts;
            QPointer<THViewControllerDives> self(this);
            m_storeWorkers->start([self, coordinator = windowController()->persistentStoreCoordinator(), unread, dates,
                                   descriptors, generation = m_sortKeys->storedValuesGeneration(),
                                   stop = m_storeWorkers->cancelFlag()] {
                std::vector<std::pair<QString, std::shared_ptr<THDiveSortKeys::StoredValues>>> read;
                for (const QString &keyPath : unread)
                    read.emplace_back(keyPath, THDiveSortKeys::readStoredValues(coordinator, keyPath, stop.get()));
                std::shared_ptr<THDiveSortKeys::StoredDates> storedDates =
                    dates ? THDiveSortKeys::readStoredDates(coordinator, stop.get()) : nullptr;
                if (stop->load())
                    return;
                THThreadHandOver::invoke(qApp, [self, read = std::move(read), dates,
                                                storedDates = std::move(storedDates), descriptors,
                                                generation]() mutable {
                    if (!self)
                        return;
                    for (auto &[keyPath, values] : read)
                        self->m_sortKeys->addStoredValues(keyPath, std::move(values), generation);
                    // Dates that could not be read here are read by the list itself (and, where
                    // that fails too, asked of each dive).
                    const bool datesRead = !dates || storedDates;
                    if (storedDates)
                        self->m_sortKeys->addStoredDates(std::move(storedDates), generation);
                    --self->m_backgroundSorts;
                    self->applySortDescriptors(descriptors, datesRead);
                });
            });
            return;
        }
    }
    QList<THSortDescriptor> withoutFigures;
    for (const THSortDescriptor &descriptor : descriptors)
        if (!THDiveSortKeys::isProfileKey(descriptor.keyPath()))
            withoutFigures.append(descriptor);
    const bool profileKeys = withoutFigures.size() < descriptors.size();
    if (!profileKeys || m_sortKeys->hasProfileKeys(dives->content()) || !windowController()) {
        dives->setSortDescriptors(descriptors);
        return;
    }
    // The profiles' figures are read from the store off the GUI thread (an older logbook works
    // out those it lacks, once); the list is arranged when they are at hand, and the window
    // answers meanwhile.
    ++m_backgroundSorts;
    windowController()->startProgressIndicator();
    THPersistentStoreCoordinatorPtr coordinator = windowController()->persistentStoreCoordinator();
    // A list not arranged yet (the saved order at start) in an older logbook waits for the
    // figures to be worked out: it shows meanwhile in the order's keys that need none (by date
    // when there is none), and the status line says which column it waits for. A logbook that
    // keeps every dive's figures reads them at once and is arranged only once.
    if (dives->sortDescriptors().isEmpty()) {
        const qint64 lacking = THDiveFigures::countMissing(coordinator);
        if (lacking > 0) {
            const THDiveTableColumn *waitedFor = nullptr;
            for (const THSortDescriptor &descriptor : descriptors)
                if (!waitedFor && THDiveSortKeys::isProfileKey(descriptor.keyPath()))
                    waitedFor = THDiveTableColumns::columnForSortKey(descriptor.keyPath());
            m_sortAwaitingFigures = waitedFor ? THLocalized(waitedFor->titleKey) : descriptors.first().keyPath();
            dives->setSortDescriptors(withoutFigures.isEmpty() ? defaultSortDescriptors() : withoutFigures);
            showFiguresProgress(0, lacking);
        }
    }
    QPointer<THViewControllerDives> self(this);
    // After the fill of an older logbook's figures when one runs (the same worker), so that it
    // reads what the fill kept; where no fill ran before, this read works them out itself and
    // shows how far it has come.
    m_storeWorkers->start([self, coordinator, descriptors, stop = m_storeWorkers->cancelFlag()] {
        THDiveSortKeys::FiguresByKey figures =
            THDiveSortKeys::readFigures(coordinator, figuresProgress(self), stop.get());
        // What the read used goes back to the system, here rather than on the window's thread.
        THStoreMemory::releaseFreedMemory();
        THThreadHandOver::invoke(qApp, [self, figures = std::move(figures), descriptors]() mutable {
            if (!self)
                return;
            self->m_sortKeys->addFigures(std::move(figures));
            self->m_figuresRead = true;
            if (self->m_model)
                self->m_model->reloadFigures();
            if (--self->m_backgroundSorts == 0) {
                self->m_sortAwaitingFigures.clear();
                if (self->windowController())
                    self->windowController()->stopProgressIndicator();
            }
            self->restoreStatusAfterFigures();
            if (THArrayController *list = self->divesController())
                list->setSortDescriptors(descriptors);
            Q_EMIT self->sortApplied();
        });
    });
}

// ---- Selection -------------------------------------------------------------------------------------

QList<THManagedObject *> THViewControllerDives::selectedDives() const
{
    THArrayController *dives = divesController();
    return dives ? dives->selectedObjects() : QList<THManagedObject *>();
}

void THViewControllerDives::syncTableSelection()
{
    if (!m_table || !divesController())
        return;
    m_syncingSelection = true;
    m_table->selectRows(divesController()->selectionIndexes());
    const QList<int> &rows = divesController()->selectionIndexes();
    if (!rows.isEmpty()) {
        const QModelIndex current = m_table->selectionModel()->currentIndex();
        if (!current.isValid() || !rows.contains(current.row())) {
            const QModelIndex first = m_model->index(rows.first(), qMax(0, current.column()));
            m_table->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            // Down to the selected row, leaving the columns in view as they are.
            const int horizontal = m_table->horizontalScrollBar()->value();
            m_table->scrollTo(first);
            m_table->horizontalScrollBar()->setValue(horizontal);
        }
    }
    m_syncingSelection = false;
}

void THViewControllerDives::restoreHorizontalScroll()
{
    if (m_horizontalScroll < 0)
        return;
    // The table lays its columns out again after a reset: the position is set again then.
    const int position = std::exchange(m_horizontalScroll, -1);
    QScrollBar *bar = m_table->horizontalScrollBar();
    bar->setValue(position);
    QTimer::singleShot(0, m_table, [bar = QPointer<QScrollBar>(bar), position] {
        if (bar)
            bar->setValue(position);
    });
}

void THViewControllerDives::tableSelectionChanged()
{
    if (m_syncingSelection || !divesController())
        return;
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    m_syncingSelection = true;
    divesController()->setSelectionIndexes(rows);
    m_syncingSelection = false;
}

void THViewControllerDives::selectionDidChange()
{
    if (m_shouldDisplay)
        loadProfile();
    refreshCurrentSamples();
    inspectorSetDives();
}

QMap<int, THManagedObject *> THViewControllerDives::eventsBySample(const std::vector<THSample> &samples,
                                                                   const QList<THManagedObject *> &events)
{
    QMap<int, THManagedObject *> byIndex;
    for (THManagedObject *object : events) {
        const auto *event = dynamic_cast<const THEvent *>(object);
        if (!event || event->type() == 14)
            continue;
        const double time = event->time();
        int index = int(samples.size());
        bool before = false;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].time <= time)
                before = true;
            if (samples[i].time > time) {
                index = int(i);
                break;
            }
        }
        // Only an event with a sample at or before it has a row; the last of two wins.
        if (before)
            byIndex.insert(index, object);
    }
    return byIndex;
}

void THViewControllerDives::refreshCurrentSamples()
{
    m_currentEvents.clear();
    m_currentSamples.reset();
    const QList<THManagedObject *> selected = selectedDives();
    if (selected.size() != 1)
        return;
    const auto *dive = dynamic_cast<const THDive *>(selected.first());
    if (!dive)
        return;
    m_currentSamples = THSampleUtils::samplesForDive(dive);
    if (!m_currentSamples)
        return;
    m_currentEvents = eventsBySample(*m_currentSamples, dive->objectsForKey(THDiveKeys::relationshipDiveToEvents));
}

QList<THManagedObject *> THViewControllerDives::imagesInDisplayOrder(const QList<THManagedObject *> &dives)
{
    QList<THManagedObject *> byDate = dives;
    std::stable_sort(byDate.begin(), byDate.end(), [](const THManagedObject *a, const THManagedObject *b) {
        return THValue::compare(a->valueForKey(THDiveKeys::rawDate), b->valueForKey(THDiveKeys::rawDate)) > 0;
    });
    // A missing value comes before a present one; two missing ones go on to the next key.
    auto compareOptional = [](const QVariant &a, const QVariant &b) {
        if (!a.isValid() && !b.isValid())
            return 0;
        if (!a.isValid())
            return -1;
        if (!b.isValid())
            return 1;
        return THValue::compare(a, b);
    };
    QList<THManagedObject *> images;
    for (THManagedObject *dive : std::as_const(byDate)) {
        QList<THManagedObject *> photos = dive->objectsForKey(THDiveKeys::relationshipDiveImages);
        std::stable_sort(photos.begin(), photos.end(), [&](const THManagedObject *a, const THManagedObject *b) {
            int order =
                compareOptional(a->valueForKey(THDiveImageKeys::position), b->valueForKey(THDiveImageKeys::position));
            if (order == 0 && !a->valueForKey(THDiveImageKeys::position).isValid()) {
                const THManagedObject *ea = a->objectForKey(THDiveImageKeys::relationshipDiveImageToEvent);
                const THManagedObject *eb = b->objectForKey(THDiveImageKeys::relationshipDiveImageToEvent);
                order = compareOptional(ea ? ea->valueForKey(THEventKeys::time) : QVariant(),
                                        eb ? eb->valueForKey(THEventKeys::time) : QVariant());
                if (order == 0 && !(ea && ea->valueForKey(THEventKeys::time).isValid()))
                    order =
                        a->valueForKey(THDiveImageKeys::originalPath)
                            .toString()
                            .section(QLatin1Char('/'), -1)
                            .compare(
                                b->valueForKey(THDiveImageKeys::originalPath).toString().section(QLatin1Char('/'), -1));
            }
            return order < 0;
        });
        images.append(photos);
    }
    return images;
}

void THViewControllerDives::refreshImages()
{
    m_currentImages = imagesInDisplayOrder(selectedDives());
    inspectorSetDives();
}

// ---- Store, undo, time zone --------------------------------------------------------------------------

void THViewControllerDives::sortKeysFollowChanges(const QVariantMap &userInfo)
{
    // The sort keys follow every change, an import's too: the list arranges itself by them (the
    // window fetches it again when an import ends), and keys read before would leave changed
    // or new dives out of their place.
    if (!m_sortKeys)
        return;
    const bool importing = windowController() && windowController()->isImporting();
    bool rows = false;
    bool otherObjects = false;
    QList<THManagedObjectID> changedDives;
    QList<THManagedObjectID> insertedOrDeleted;
    for (const QString &kind : {QStringLiteral("inserted"), QStringLiteral("updated"), QStringLiteral("deleted")}) {
        for (const QVariant &value : userInfo.value(kind).toList()) {
            const THManagedObjectID id = value.value<THManagedObjectID>();
            const QString entity = id.entityName();
            if (entity == QLatin1String("TankAndGas")) {
                rows = true;
                // A tank row changes its dive's consumption (an imported row's dive is new).
                THManagedObject *row =
                    !importing && managedObjectContext() ? managedObjectContext()->objectWithID(id) : nullptr;
                if (THManagedObject *dive = row ? row->objectForKey(THTankAndGasKeys::relationshipDive) : nullptr)
                    changedDives.append(dive->objectID());
            } else if (entity == THDive::entityName()) {
                (kind == QLatin1String("updated") ? changedDives : insertedOrDeleted).append(id);
            } else if (entity == QLatin1String("Tag") || entity == QLatin1String("Buddy")
                       || entity == QLatin1String("DiveType") || entity == QLatin1String("DiveImage")) {
                rows = true;
            }
            if (entity != THDive::entityName())
                otherObjects = true;
        }
    }
    for (const THManagedObjectID &id : std::as_const(insertedOrDeleted))
        m_sortKeys->diveInsertedOrDeleted(id);
    // The tank rows of a dive that comes or goes with them (back by Undo, away by a delete) come
    // and go as they were: its kept figures still hold.
    for (const THManagedObjectID &id : std::as_const(changedDives))
        if (!insertedOrDeleted.contains(id))
            m_sortKeys->diveChanged(id);
    if (rows)
        m_sortKeys->relatedRowsChanged();
    if (otherObjects)
        m_sortKeys->relatedObjectsChanged();
}

void THViewControllerDives::managedObjectsChanged(const QVariantMap &userInfo)
{
    // While an import runs the list leaves its cells, menus and events alone (the window fetches
    // the list again when the import ends). The sort keys have followed the change already
    // (sortKeysFollowChanges, called by the list before it places the changed dives).
    if (windowController() && windowController()->isImporting())
        return;
    THManagedObjectContext *context = managedObjectContext();
    bool tankRows = false;
    bool sites = false;
    for (const QString &kind : {QStringLiteral("inserted"), QStringLiteral("updated"), QStringLiteral("deleted")}) {
        const bool updated = kind == QLatin1String("updated");
        for (const QVariant &value : userInfo.value(kind).toList()) {
            const THManagedObjectID id = value.value<THManagedObjectID>();
            const QString entity = id.entityName();
            tankRows = tankRows || entity == QLatin1String("TankAndGas");
            if (sites || entity != QLatin1String("DiveSite"))
                continue;
            // The menu shows the sites' names and places: a site whose dives came or went (a
            // dive deleted, or brought back by Undo) leaves it as it is. A change of unknown
            // keys (merged from another context) rebuilds it.
            THManagedObject *site = updated && context ? context->objectWithID(id) : nullptr;
            sites = !site || !onlyDivesOfSiteChanged(site);
        }
    }
    if (tankRows)
        checkEvents();
    if (sites)
        rebuildSiteMenu();
    // A selected dive whose site changed shows its new site at once. The selected rows are
    // looked at, not the changed objects: finding those in a long list would index all of it
    // at every change (the sites, divers and tank rows a deletion touches are never listed).
    THArrayController *dives = divesController();
    const QList<int> selection = dives ? dives->selectionIndexes() : QList<int>();
    if (context && m_model && !selection.isEmpty()) {
        QSet<THManagedObjectID> changedDives;
        for (const QVariant &value : userInfo.value(QStringLiteral("updated")).toList()) {
            const THManagedObjectID id = value.value<THManagedObjectID>();
            if (id.entityName() == THDive::entityName())
                changedDives.insert(id);
        }
        QList<int> rows;
        const QList<THManagedObject *> &arranged = dives->arrangedObjects();
        for (const int row : changedDives.isEmpty() ? QList<int>() : selection) {
            THManagedObject *dive = row >= 0 && row < arranged.size() ? arranged[row] : nullptr;
            if (dive && changedDives.contains(dive->objectID())
                && dive->changedKeys().contains(THDiveKeys::relationshipDiveSite))
                rows.append(row);
        }
        m_model->reloadCells(rows, m_model->columnOf(QStringLiteral("site")));
    }
}

bool THViewControllerDives::onlyDivesOfSiteChanged(THManagedObject *site)
{
    // The keys alone: the value of a site's changed list of dives is not read.
    const QStringList changed = site->changedKeys();
    if (changed.isEmpty())
        return false;
    for (const QString &key : changed)
        if (key != THDiveSiteKeys::relationshipDives && key != THDiveSiteKeys::hasDives)
            return false;
    return true;
}

void THViewControllerDives::undoManagerDidUndoRedo()
{
    THManagedObjectContext *context = managedObjectContext();
    THUndoManager *undo = context ? context->undoManager() : nullptr;
    if (!undo)
        return;
    const QString join = THLocalized(QStringLiteral("JoinDives"));
    const QString name = !undo->undoActionName().isEmpty() ? undo->undoActionName() : undo->redoActionName();
    if (name != join && undo->redoActionName() != join)
        return;
    // The joined dive's samples were replaced: the profile is decoded afresh.
    THSampleUtils::resetSampleCache();
    loadProfile();
}

void THViewControllerDives::systemTimezoneDidChange()
{
    // The C library reads the zone again, then every listed dive its local start.
    tzset();
    if (m_sortKeys)
        m_sortKeys->timeZoneChanged();
    if (THArrayController *dives = divesController()) {
        for (THManagedObject *object : dives->arrangedObjects())
            if (auto *dive = dynamic_cast<THDive *>(object))
                dive->clearCachedDate();
        // Dives without a zone of their own start at other places among the rest.
        dives->rearrangeObjects();
    }
    reloadDives();
}

void THViewControllerDives::deleteKeyPressed(QTableView *, int row)
{
    if (row < 0)
        return;
    if (supports(DeleteSelectedItems))
        deleteSelectedItems();
}
