// The source list in use: the view and its model, following the logbook's changes (classified,
// then coalesced by a 2-second timer), the rebuilds that keep the chosen entry chosen, what
// choosing an entry shows, renaming smart logbooks and tags, and moving sections and smart
// logbooks by dragging them.

#include "THWindowController.h"

#include "app/THArrayController.h"
#include "app/THEditStep.h"
#include "app/THNodeType.h"
#include "app/THSourceListModel.h"
#include "app/THSourceListView.h"
#include "app/THWindowControllerShell.h"
#include "model/THDive.h"
#include "model/THDiveLog.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "model/THEntityKeys.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString kRebuild = QStringLiteral("rebuild");
const QString kRebuildSmartLogs = QStringLiteral("rebuildSmartLogs");
const QString kFoundDive = QStringLiteral("foundDive");
constexpr int rebuildDelayMs = 2000;
// How often a rebuild asked for while a long command runs looks whether it is done.
constexpr int kRebuildAfterCommandMs = 250;

const QStringList specialGroups{QStringLiteral("COMPUTERS"), QStringLiteral("COUNTRIES"), QStringLiteral("DATE"),
                                QStringLiteral("DIVE LOGS"), QStringLiteral("DIVERS"),    QStringLiteral("LIBRARY"),
                                QStringLiteral("TAGS")};

QString entityOf(const QVariant &id)
{
    return id.value<THManagedObjectID>().entityName();
}

}

// ---- The view ----------------------------------------------------------------------------------

QWidget *THWindowController::buildSourceList()
{
    auto *view = new THSourceListView;
    view->setMinimumWidth(180);
    m_shell->outlineView = view;
    m_shell->model = new THSourceListModel(view);
    setUpSourceListModel();
    view->setModel(m_shell->model);

    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_shell->syncingView || m_shell->selectingInternally)
            return;
        const QModelIndexList rows = m_shell->outlineView->selectionModel()->selectedRows();
        const THNodePtr node = rows.isEmpty() ? nullptr : m_shell->model->nodeForIndex(rows.first());
        if (node == m_shell->selection)
            return;
        m_shell->selection = node;
        sourceListSelectionDidChange();
    });
    auto remember = [this] {
        if (!m_shell->restoringExpansion && !m_shell->buildingOutlineView)
            saveCollapsedOutlineViewItems();
    };
    connect(view, &QTreeView::expanded, this, remember);
    connect(view, &QTreeView::collapsed, this, remember);

    m_shell->rebuildTimer.setSingleShot(true);
    connect(&m_shell->rebuildTimer, &QTimer::timeout, this, [this] { rebuildCallback(); });
    return view;
}

void THWindowController::setUpSourceListModel()
{
    THSourceListModel *model = m_shell->model;
    model->isGroup = [this](const THBaseNode *node) { return isSpecialGroup(node); };
    model->icon = [this](const THBaseNode *node) { return iconForNode(node); };
    model->isTemplateIcon = [this](const THBaseNode *node) { return isTemplateIcon(node); };
    model->renamed = [this](const THNodePtr &node) { outlineViewDidRenameNode(node); };
    model->dragStarted = [this](const QList<THNodePtr> &nodes) { m_shell->dragNodes = nodes; };
    model->canDrop = [this](const THNodePtr &parent, int row) {
        const QList<THNodePtr> &dragged = m_shell->dragNodes;
        if (dragged.isEmpty())
            return false;
        if (!parent) {
            // Only sections move among the sections; an entry dropped between them would leave
            // its section for the top level.
            for (const THNodePtr &node : dragged)
                if (m_shell->model->parentOf(node.get()))
                    return false;
            return true;
        }
        return parent->nodeTitle() == THSourceListSection::DiveLogs && !m_shell->model->parentOf(parent.get())
               && dragged.first()->nodeDataType() == THNodeType::Divelog && row >= 0;
    };
    model->drop = [this](const THNodePtr &parent, int row) {
        QList<int> path;
        if (parent) {
            path = {int(contents().indexOf(parent)), row};
        } else {
            path = {row < 0 ? int(contents().size()) : row};
        }
        handleInternalDrops(m_shell->dragNodes, path);
        return true;
    };
}

bool THWindowController::isSpecialGroup(const THBaseNode *node) const
{
    return node && node->nodeIcon().isNull() && specialGroups.contains(node->nodeTitle())
           && !m_shell->model->parentOf(node);
}

bool THWindowController::outlineViewSectionContainsItemWithTitle(const QString &section, const QString &title) const
{
    for (const THNodePtr &node : contents())
        if (node->nodeTitle() == section)
            for (const THNodePtr &child : node->childNodes())
                if (child->nodeTitle() == title)
                    return true;
    return false;
}

// ---- Change handling ---------------------------------------------------------------------------

void THWindowController::managedObjectsChanged(const QVariantMap *userInfo)
{
    if (QThread::currentThread() != thread() || isImporting())
        return;
    if (isVisibleController(gearController()) || isVisibleController(certsController()))
        return;

    bool rebuild = false;
    bool rebuildSmartLogs = false;
    bool foundDive = false;
    bool statistics = false;
    if (userInfo) {
        THManagedObjectContext *context = managedObjectContext();
        for (const QVariant &id : userInfo->value(QStringLiteral("deleted")).toList()) {
            const QString entity = entityOf(id);
            if (entity == THDiveLog::entityName())
                rebuildSmartLogs = true;
            else if (entity == THDive::entityName() || entity == THDiveSite::entityName())
                rebuild = true;
        }
        for (const QVariant &id : userInfo->value(QStringLiteral("inserted")).toList()) {
            const QString entity = entityOf(id);
            if (entity == THDiveLog::entityName())
                rebuildSmartLogs = true;
            // Dives that come (back, as when a deletion is undone) bring their countries,
            // computers and divers with them.
            else if (entity == THDive::entityName() || entity == THDiveSite::entityName())
                rebuild = true;
        }
        const THSettings &settings = THSettings::shared();
        for (const QVariant &value : userInfo->value(QStringLiteral("updated")).toList()) {
            const THManagedObjectID id = value.value<THManagedObjectID>();
            const QString entity = id.entityName();
            THManagedObject *object = context ? context->objectWithID(id) : nullptr;
            // The keys this object holds changed and not yet saved (their values are not read).
            const QStringList changed = object ? object->changedKeys() : QStringList();
            if (entity == THDive::entityName()) {
                foundDive = true;
                if (changed.contains(THDiveKeys::computer) || changed.contains(THDiveKeys::relationshipDiver)
                    || changed.contains(THDiveKeys::relationshipDiveSite)
                    || changed.contains(THDiveKeys::relationshipTags)) {
                    rebuild = true;
                    break;
                }
                // A notes edit changes no section; it leaves a rebuild already asked for alone.
                if (changed.contains(THDiveKeys::notes))
                    break;
                if (changed.contains(THDiveKeys::totalDuration))
                    statistics = true;
            } else if (entity == THDiveLog::entityName()) {
                rebuildSmartLogs = true;
            } else if (entity == THDiver::entityName() && settings.boolValue(QStringLiteral("sectionVisibleDivers"))) {
                if (changed.contains(THDiverKeys::firstName) || changed.contains(THDiverKeys::lastName)) {
                    rebuild = true;
                    break;
                }
            } else if (entity == THDiveSite::entityName()
                       && settings.boolValue(QStringLiteral("sectionVisibleCountries"))) {
                if (changed.contains(THDiveSiteKeys::country)) {
                    rebuild = true;
                    break;
                }
            }
            if (rebuild)
                break;
        }
    }
    // Re-arming keeps what the pending request already asked for.
    QVariantMap &flags = m_shell->rebuildFlags;
    if (!m_shell->rebuildTimer.isActive())
        flags.clear();
    flags.insert(kRebuild, flags.value(kRebuild).toBool() || rebuild);
    flags.insert(kRebuildSmartLogs, flags.value(kRebuildSmartLogs).toBool() || rebuildSmartLogs);
    flags.insert(kFoundDive, flags.value(kFoundDive).toBool() || foundDive);
    m_shell->rebuildTimer.start(rebuildDelayMs);
    if (statistics)
        refreshStatisticsLabelIfDivesShown();
}

bool THWindowController::isRebuildPending() const
{
    return m_shell->rebuildTimer.isActive() || m_sectionsRead.running;
}

QVariantMap THWindowController::pendingRebuildFlags() const
{
    return m_shell->rebuildTimer.isActive() ? m_shell->rebuildFlags : QVariantMap();
}

void THWindowController::rebuildCallback()
{
    // The sections are read from the file, each a scan of every dive: while a long command runs,
    // or a save's write is under way, they would read a file about to change (and the changes
    // not yet in it on this thread). They are read once the command and the write are done, as
    // the badge counts are; the entries stand until then.
    const THManagedObjectContext *context = managedObjectContext();
    if ((isRunningCommand() || (context && context->isWritingInBackground())) && !m_shell->rebuildFlags.isEmpty()) {
        m_shell->rebuildTimer.start(kRebuildAfterCommandMs);
        return;
    }
    m_shell->rebuildTimer.stop();
    const QVariantMap flags = m_shell->rebuildFlags;
    m_shell->rebuildFlags.clear();
    const bool rebuild = flags.value(kRebuild).toBool();
    const bool smartLogs = flags.value(kRebuildSmartLogs).toBool();
    if (rebuild)
        rebuildOutlineView();
    if (smartLogs)
        rebuildOutlineViewSmartLogs();
    if (!rebuild && !smartLogs && flags.value(kFoundDive).toBool())
        updateDiveLogBadgesMatchingUUID();
}

// ---- Rebuilds ----------------------------------------------------------------------------------

void THWindowController::rebuildOutlineView()
{
    if (m_shell->editingNewPredicateTitle || m_shell->isAutoAdding)
        return;
    // The sections' values are distinct values over every dive: read on the window's thread
    // from a file whose pages the disk has to bring in (after a long command, or with other
    // programs busy on it), that is a turn spent asleep. Whatever the file holds is read on a
    // worker, through a connection of its own, and the sections are filled from it when it is
    // back; the entries stand until then. Changes the file does not hold yet are read here, as
    // ever, and so is a logbook without a file of its own for a second connection.
    const THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    const bool fromFile = coordinator && !coordinator->storePath().isEmpty() && !sectionsHaveUnsavedChanges();
    if (fromFile && m_sectionsRead.running) {
        m_sectionsRead.again = true;
        return;
    }
    // A read under way is of an older state from here on.
    ++m_sectionsRead.generation;
    if (!fromFile) {
        fillSectionsFromLogbook(nullptr);
        return;
    }
    // Changes the sections do not show are saved now, as the badge counts that follow every
    // rebuild would save them (and, as there, not into a command's or a write's saves).
    THManagedObjectContext *context = managedObjectContext();
    if (context && context->hasChanges() && !context->isWritingInBackground() && !isRunningCommand())
        static_cast<void>(context->save());
    readSectionsOnWorker();
}

void THWindowController::rebuildOutlineViewSmartLogs()
{
    if (m_shell->editingNewPredicateTitle)
        return;
    const THNodePtr remembered = selectedNode();
    fillSection(THSourceListSection::DiveLogs, sectionItems(diveLogs()), THNodeType::Divelog, false);
    updateDiveLogBadgesMatchingUUID();
    if (!remembered)
        return;
    if (remembered->nodeDataType() == THNodeType::Divelog) {
        reselectNode(remembered);
        const THNodePtr now = selectedNode();
        if (now && now->nodeDataType() == THNodeType::Divelog)
            divesController()->setFilterPredicate(now->predicate());
    } else {
        // Any other entry stays chosen; what it shows has not changed.
        ++m_shell->selectingInternally;
        reselectNode(remembered);
        --m_shell->selectingInternally;
    }
}

void THWindowController::reselectNode(const THNodePtr &node)
{
    if (!node)
        return;
    const bool byUuid = !node->uuid().isEmpty();
    for (const THNodePtr &section : contents()) {
        for (const THNodePtr &child : section->childNodes()) {
            const bool same = byUuid ? child->uuid() == node->uuid() : child->nodeTitle() == node->nodeTitle();
            if (same && child->nodeDataType() == node->nodeDataType()) {
                selectNode(child);
                return;
            }
        }
    }
}

// ---- Choosing an entry -------------------------------------------------------------------------

void THWindowController::sourceListSelectionDidChange()
{
    if (m_shell->buildingOutlineView)
        return;
    const THNodePtr node = selectedNode();
    if (!node)
        return;
    const QString type = node->nodeDataType();
    const bool loading = !m_initialising;
    if (type == THNodeType::Gear) {
        if (loading)
            loadGearManagementView();
    } else if (type == THNodeType::Sites) {
        if (loading)
            loadSiteManagementView();
    } else if (type == THNodeType::Divers) {
        if (loading)
            loadDiversView();
    } else if (type == THNodeType::Phone) {
        if (loading)
            loadLegacySyncView();
    } else if (type == THNodeType::Print) {
        if (loading)
            loadPrintViewWithFilename(QString());
    } else if (type == THNodeType::Certification) {
        if (loading)
            loadCertificationsView();
    } else if (type == THNodeType::Critters) {
        if (loading)
            loadCrittersView();
    } else {
        // The list arranged by the filter it already has (the first "All Dives" at start, or the
        // entry chosen again) is not arranged again: that would be a full sort for nothing.
        THArrayController *dives = divesController();
        if (!dives->hasFetched() || dives->filterPredicate() != node->predicate())
            dives->setFilterPredicate(node->predicate());
        if (m_shell->searchField)
            m_shell->searchField->clear();
        if (loading)
            loadDivesView();
    }
}

void THWindowController::setOutlineViewSelectionToNodeType(const QString &type)
{
    for (const THNodePtr &section : contents())
        for (const THNodePtr &child : section->childNodes())
            if (child->nodeDataType() == type) {
                selectNode(child);
                return;
            }
}

void THWindowController::setOutlineViewSelectionToNodeTitled(const QString &title)
{
    for (const THNodePtr &section : contents())
        for (const THNodePtr &child : section->childNodes())
            if (child->nodeTitle() == title) {
                selectNode(child);
                return;
            }
}

// ---- Renaming ----------------------------------------------------------------------------------

void THWindowController::outlineViewDidRenameNode(const THNodePtr &node)
{
    THManagedObjectContext *context = managedObjectContext();
    const QString title = node->nodeTitle();
    // A name the store refuses is taken back (THEditStep: the diver is told why).
    if (node->nodeDataType() == THNodeType::Divelog) {
        if (THManagedObject *log = diveLogWithUuid(node->uuid())) {
            THEditStep step(context, THLocalized(QStringLiteral("RenameSmartLog")));
            log->setValueForKey(THDiveLogKeys::name, title);
        }
    } else if (node->nodeDataType() == THNodeType::Tag) {
        if (THManagedObject *tag = objectOfType(QStringLiteral("Tag"), node->uuid())) {
            THEditStep step(context, THLocalized(QStringLiteral("RenameTag")));
            tag->setValueForKey(THTagKeys::name, title);
        }
        THError error;
        node->setPredicate(
            THPredicate::predicateWithFormat(QStringLiteral("ANY relationshipTags.name ==[cd] %@"), {title}, &error));
        if (selectedNode() == node)
            divesController()->setFilterPredicate(node->predicate());
        if (THSettings::shared().boolValue(QStringLiteral("column.tags")))
            if (THViewController *dives = viewControllerDives())
                dives->reloadDives();
    }
    m_shell->editingNewPredicateTitle = false;
    managedObjectsChanged(nullptr);
}

// ---- Dragging sections and smart logbooks --------------------------------------------------------

void THWindowController::handleInternalDrops(const QList<THNodePtr> &nodes, const QList<int> &indexPath)
{
    if (indexPath.isEmpty() || nodes.isEmpty())
        return;
    THNodePtr parent;
    int row = indexPath.last();
    if (indexPath.size() > 1) {
        if (indexPath.first() < 0 || indexPath.first() >= contents().size())
            return;
        parent = contents().at(indexPath.first());
    }
    // The last dragged goes first, each to the same place, so they keep their order.
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it) {
        const THNodePtr &node = *it;
        const THNodePtr from = m_shell->model->parentOf(node.get());
        const QList<THNodePtr> &siblings = from ? from->childNodes() : contents();
        const int at = int(siblings.indexOf(node));
        m_shell->model->moveNode(node, parent, row);
        // Moving down within the same list shifts the place of the nodes that follow.
        if (from == parent && at >= 0 && at < row)
            --row;
    }
    for (const THNodePtr &node : nodes)
        if (m_shell->model->flags(m_shell->model->indexForNode(node.get())) & Qt::ItemIsSelectable) {
            selectNode(node);
            break;
        }
    applySortOrderToNodes();
}

void THWindowController::applySortOrderToNodes()
{
    THManagedObjectContext *context = managedObjectContext();
    for (const THNodePtr &section : contents()) {
        if (section->nodeTitle() != THSourceListSection::DiveLogs || !isSpecialGroup(section.get()))
            continue;
        // The new order stands whole or not at all (THEditStep: the diver is told why).
        THEditStep step(context, THLocalized(QStringLiteral("ReorderSmartLogs")));
        m_shell->diveLogSortMax = 1;
        for (const THNodePtr &child : section->childNodes()) {
            child->setSortOrder(m_shell->diveLogSortMax);
            if (THManagedObject *log = diveLogWithUuid(child->uuid()))
                if (log->valueForKey(THDiveLogKeys::sortOrder).toLongLong() != m_shell->diveLogSortMax)
                    log->setValueForKey(THDiveLogKeys::sortOrder, m_shell->diveLogSortMax);
            ++m_shell->diveLogSortMax;
        }
    }
}
