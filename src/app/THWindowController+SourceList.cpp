// The source list's sections: building them in the stored order, filling them from the logbook,
// the predicate of each entry, badge counts off the GUI thread, icons, and the stored order and
// collapsed state of the sections.

#include "THWindowController.h"

#include "app/THDateRange.h"
#include "app/THNodeType.h"
#include "app/THSourceListModel.h"
#include "app/THSourceListView.h"
#include "app/THWindowControllerShell.h"
#include "model/THDive.h"
#include "model/THDiveLog.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THStoreWorkerPool.h"
#include "model/THTag.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THStoreMemory.h"
#include "util/THUtilities+Countries.h"
#include "util/THUtilities+Devices.h"
#include "model/THEntityKeys.h"

#include <QCollator>
#include <QDateTime>
#include <QFile>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace {

// Builds the source list's tree and keeps it up to date. Sections and entries are inserted
// relative to the selected node, so the selection doubles as an insertion cursor;
// selectingInternally is raised meanwhile, and each step leaves the cursor where the next one
// needs it. A full build runs from populateOutlineContents through the add methods to fillSection.
// A refresh reads the distinct values on a worker, returns through sectionsWereRead and refills
// four sections in fillSectionsFromLogbook. Badge numbers are counted on another pool, and request
// numbers keep late results off entries that have been counted again.
const QString kType = QStringLiteral("type");
const QString kTitle = QStringLiteral("title");
const QString kUuid = QStringLiteral("uuid");
const QString kSortOrder = QStringLiteral("sortOrder");
const QString kCount = QStringLiteral("count");
const QString kPredicate = QStringLiteral("predicate");

const QString outlineOrderKey = QStringLiteral("THOutlineViewOrder");
// What is stored under this key are the titles of the collapsed sections, whatever the key's text
// suggests.
const QString collapsedSectionsKey = QStringLiteral("outlineViewExpandedItems");

// The Recent entry's window.
constexpr qint64 recentSeconds = 2592000;
// How often badge counts put off by a long command look again whether it is done.
constexpr int kDeferredBadgesMs = 250;

// The title is more than a label: the stored order, the collapsed state and the lookups in
// contents() all identify a section by it.
struct SectionInfo {
    QString title;
    QString visibilityKey;
};

// The seven sections in their default order, with the setting that shows each.
const QList<SectionInfo> &sections()
{
    static const QList<SectionInfo> list{
        {THSourceListSection::Library, QStringLiteral("sectionVisibleLibrary")},
        {THSourceListSection::Countries, QStringLiteral("sectionVisibleCountries")},
        {THSourceListSection::Date, QStringLiteral("sectionVisibleDates")},
        {THSourceListSection::Divers, QStringLiteral("sectionVisibleDivers")},
        {THSourceListSection::Computers, QStringLiteral("sectionVisibleComputers")},
        {THSourceListSection::DiveLogs, QStringLiteral("sectionVisibleDiveLogs")},
        {THSourceListSection::Tags, QStringLiteral("sectionVisibleTags")},
    };
    return list;
}

QStringList defaultSectionOrder()
{
    QStringList titles;
    for (const SectionInfo &section : sections())
        titles.append(section.title);
    return titles;
}

// Gives null, after logging, when the format cannot be parsed. Callers pass that null on, and
// divesCountForPredicate takes a null filter to mean every dive.
THPredicatePtr predicate(const QString &format, const QVariantList &arguments)
{
    THError error;
    THPredicatePtr result = THPredicate::predicateWithFormat(format, arguments, &error);
    if (!result)
        THLog(QStringLiteral("[Core] Could not make the filter %1: %2").arg(format, error.toString()));
    return result;
}

// The date entries: the identifier's range and title key.
QVariantMap dateDescription(const QString &identifier, const QDateTime &now)
{
    THDateRange range;
    QString key;
    if (identifier == QLatin1String("THDateSectionToday")) {
        range = THDateRange::rangeForDayContainingDate(now);
        key = QStringLiteral("DateSectionToday");
    } else if (identifier == QLatin1String("THDateSectionThisWeek")) {
        range = THDateRange::rangeForWeekContainingDate(now);
        key = QStringLiteral("DateSectionThisWeek");
    } else if (identifier == QLatin1String("THDateSectionThisMonth")) {
        range = THDateRange::rangeForMonthContainingDate(now);
        key = QStringLiteral("DateSectionThisMonth");
    } else {
        // Reached by the year's identifier and by any other that is not one of the three above.
        range = THDateRange::rangeForYearContainingDate(now);
        key = QStringLiteral("DateSectionThisYear");
    }
    // A dive that starts at the range's first moment belongs to it; the next range starts at
    // its end.
    return {{kType, THNodeType::Date},
            {kTitle, THLocalized(key)},
            {kPredicate,
             QVariant::fromValue(predicate(QStringLiteral("%K >= %@ AND %K < %@"),
                                           {THDiveKeys::date, range.startDate(), THDiveKeys::date, range.endDate()}))}};
}

// Text comparison for sorted value lists: plain (code point order) or the locale's order
// ignoring letter case.
void sortValues(QVariantList &values, bool localizedCaseInsensitive)
{
    if (localizedCaseInsensitive) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(values.begin(), values.end(), [&collator](const QVariant &a, const QVariant &b) {
            return collator.compare(a.toString(), b.toString()) < 0;
        });
        return;
    }
    std::sort(values.begin(), values.end(),
              [](const QVariant &a, const QVariant &b) { return THValue::compare(a, b) < 0; });
}

QStringList toStrings(const QVariantList &values)
{
    QStringList strings;
    strings.reserve(values.size());
    for (const QVariant &value : values)
        strings.append(value.toString());
    return strings;
}

}

// ---- The tree and its selection ------------------------------------------------------------

THSourceListView *THWindowController::outlineView() const
{
    return m_shell->outlineView;
}

THSourceListModel *THWindowController::sourceListModel() const
{
    return m_shell->model;
}

QList<THNodePtr> THWindowController::contents() const
{
    return m_shell->model->contents();
}

void THWindowController::setContents(const QList<THNodePtr> &nodes)
{
    // The selected node belongs to the tree being replaced; kept, it would serve as an insertion
    // point that is no longer there.
    m_shell->selection.reset();
    m_shell->model->setContents(nodes);
}

THNodePtr THWindowController::selectedNode() const
{
    return m_shell->selection;
}

// Places the insertion cursor for addSection and addChildWithKeys without the dive list reacting
// to it.
void THWindowController::setSelectedNodeForInsertion(const THNodePtr &node)
{
    ++m_shell->selectingInternally;
    selectNode(node);
    --m_shell->selectingInternally;
}

// m_shell->selection is the selection that counts, and the view is made to follow it. The two can
// differ: a section can be selected here while the view shows no selected row.
void THWindowController::selectNode(const THNodePtr &node)
{
    const THNodePtr before = m_shell->selection;
    m_shell->selection = node;
    // The view shows the selection where a row can be selected (a section row cannot).
    QItemSelectionModel *selection = m_shell->outlineView->selectionModel();
    // Marks the view's selection changes that follow as coming from here rather than from the
    // diver.
    ++m_shell->syncingView;
    const QModelIndex index = node ? m_shell->model->indexForNode(node.get()) : QModelIndex();
    if (index.isValid() && (m_shell->model->flags(index) & Qt::ItemIsSelectable)) {
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clearSelection();
        // clearSelection leaves the current row alone, so that is reset separately.
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    --m_shell->syncingView;
    // Reported only for a real change made outside internal steps. selectingInternally is a
    // counter and not a flag because the steps nest: fillSection raises it, and addChildWithKeys
    // raises it again for each entry.
    if (before != node && m_shell->selectingInternally == 0)
        sourceListSelectionDidChange();
}

// ---- Sections --------------------------------------------------------------------------------

void THWindowController::populateOutlineContents()
{
    // Every section is filled anew here: a read of the sections under way is of an older state.
    ++m_sectionsRead.generation;
    ++m_shell->selectingInternally;
    setContents({});
    // Titles from the stored order come first, and what it does not name follows in the default
    // order. A stored order of Tags, Library gives Tags, Library, Countries, Date, Divers,
    // Computers, Dive Logs, so a section missing from an old setting still appears.
    QStringList remaining = defaultSectionOrder();
    QStringList order = remaining;
    const QVariant stored = THSettings::shared().value(outlineOrderKey);
    if (stored.isValid())
        order = stored.toStringList();
    for (const QString &title : std::as_const(order)) {
        addOutlineSection(title);
        remaining.removeAll(title);
    }
    for (const QString &title : std::as_const(remaining))
        addOutlineSection(title);
    selectNode(nullptr);
    --m_shell->selectingInternally;
    // Has to come last: addSection expands each section it makes, which would undo an earlier
    // collapse.
    loadCollapsedOutlineViewItems();
}

// Adds one section if its setting shows it. A title that matches none of the known sections, as a
// stored order may hold, adds nothing.
void THWindowController::addOutlineSection(const QString &title)
{
    for (const SectionInfo &section : sections()) {
        if (section.title != title)
            continue;
        // A section already shown (a stored order naming it twice) is not added again.
        if (!THSettings::shared().boolValue(section.visibilityKey))
            return;
        for (const THNodePtr &node : contents())
            if (node->nodeTitle() == title)
                return;
        if (title == THSourceListSection::Library)
            addLibrarySection();
        else if (title == THSourceListSection::Countries)
            addCountriesSection();
        else if (title == THSourceListSection::Date)
            addDateSection();
        else if (title == THSourceListSection::Divers)
            addDiversSection();
        else if (title == THSourceListSection::Computers)
            addComputersSection();
        else if (title == THSourceListSection::DiveLogs)
            addDiveLogsSection();
        else if (title == THSourceListSection::Tags)
            addTagsSection();
        return;
    }
}

// Where the section goes depends on the selection: at the top level with nothing selected, inside
// a selected section, or directly before a selected leaf. The new section is selected afterwards,
// so entries added next land in it.
THNodePtr THWindowController::addSection(const QString &title)
{
    THNodePtr section = THChildNode::node();
    section->setNodeTitle(title);
    const THNodePtr selected = selectedNode();
    ++m_shell->selectingInternally;
    if (!selected) {
        m_shell->model->insertNode(nullptr, -1, section);
    } else if (!selected->isLeaf()) {
        m_shell->model->insertNode(selected, -1, section);
    } else {
        const THNodePtr parent = m_shell->model->parentOf(selected.get());
        selectNode(parent);
        const QList<THNodePtr> &siblings = parent ? parent->childNodes() : m_shell->model->contents();
        // The leaf's own index is used, so the section takes its place and the leaf moves down by
        // one.
        m_shell->model->insertNode(parent, int(siblings.indexOf(selected)), section);
    }
    selectNode(section);
    --m_shell->selectingInternally;
    // New sections are shown expanded (not a choice of the user's to remember).
    ++m_shell->restoringExpansion;
    m_shell->outlineView->expand(m_shell->model->indexForNode(section.get()));
    --m_shell->restoringExpansion;
    return section;
}

void THWindowController::addLibrarySection()
{
    addSection(THSourceListSection::Library);
    // 2592000 seconds are 30 days of 86400. The cut-off is a fixed moment taken when the section
    // is built, so it does not move on until the section is built again.
    const QVariant recentCutOff = QDateTime::currentDateTime().addSecs(-recentSeconds);
    const QList<QPair<QString, QString>> entries{
        {THNodeType::AllDives, QStringLiteral("SectionTitleAllDives")},
        {THNodeType::Recent, QStringLiteral("SectionTitleRecent")},
        {THNodeType::Certification, QStringLiteral("SectionTitleCertifications")},
        {THNodeType::Critters, QStringLiteral("SectionTitleCritters")},
        {THNodeType::Divers, QStringLiteral("SectionTitleDivers")},
        {THNodeType::Gear, QStringLiteral("SectionTitleGear")},
        {THNodeType::Sites, QStringLiteral("SectionTitleSites")},
    };
    for (const auto &[type, titleKey] : entries) {
        QVariantMap description{{kType, type}, {kTitle, THLocalized(titleKey)}};
        if (type == THNodeType::Recent)
            description.insert(kPredicate, QVariant::fromValue(predicate(QStringLiteral("%K > %@"),
                                                                         {THDiveKeys::dateAdded, recentCutOff})));
        // Passing true puts the cursor back on the section after each entry, ready for the next
        // one.
        addChildWithKeys(description, true);
    }
    // Moves the cursor from the section up to the top level; otherwise the next addSection would
    // nest its section inside this one.
    selectParentFromSelection();
}

// Ends with nothing selected, which is what lets the next section be added at the top level.
void THWindowController::addFilledSection(const QString &title, const QVariantList &items, const QString &type,
                                          bool updatingCounts)
{
    addSection(title);
    fillSection(title, items, type, updatingCounts);
    selectParentFromSelection();
}

QVariantList THWindowController::sectionItems(const QStringList &values)
{
    QVariantList items;
    items.reserve(values.size());
    for (const QString &value : values)
        items.append(value);
    return items;
}

QVariantList THWindowController::sectionItems(const QList<THManagedObject *> &objects)
{
    QVariantList items;
    items.reserve(objects.size());
    // The object travels inside a QVariant, and fillSection takes it out again with
    // THKVC::objectFromValue. The list must therefore be used while the objects' context is alive.
    for (THManagedObject *object : objects)
        items.append(THKVC::fromObject(object));
    return items;
}

void THWindowController::addCountriesSection()
{
    addFilledSection(THSourceListSection::Countries, sectionItems(countries()), THNodeType::Country, false);
}

void THWindowController::addDateSection()
{
    // These are identifiers, not titles: dateDescription turns each into a range and a localized
    // name when the section is filled.
    addFilledSection(THSourceListSection::Date,
                     sectionItems({QStringLiteral("THDateSectionToday"), QStringLiteral("THDateSectionThisWeek"),
                                   QStringLiteral("THDateSectionThisMonth"), QStringLiteral("THDateSectionThisYear")}),
                     THNodeType::Date, false);
}

void THWindowController::addDiversSection()
{
    addFilledSection(THSourceListSection::Divers, sectionItems(divers()), THNodeType::Diver, false);
}

void THWindowController::addComputersSection()
{
    addFilledSection(THSourceListSection::Computers, sectionItems(diveComputers()), THNodeType::Computer, false);
}

void THWindowController::addDiveLogsSection()
{
    // Smart logbooks and tags carry badges, so these two sections start their counts as they are
    // filled; the other sections pass false.
    addFilledSection(THSourceListSection::DiveLogs, sectionItems(diveLogs()), THNodeType::Divelog, true);
}

void THWindowController::addTagsSection()
{
    addFilledSection(THSourceListSection::Tags, sectionItems(tags()), THNodeType::Tag, true);
}

// Covers the three types whose dives are found by the entry's title alone. Null for the other
// types tells addChildWithKeys to keep the filter from its description. The comparison ignores
// case and accents, so "Mexico" also finds dives stored under "México".
THPredicatePtr THWindowController::predicateForNodeType(const QString &type, const QString &title)
{
    // The entry's name is compared as a value, never read as a pattern: "D4i+" lists the dives
    // of that computer, whatever characters the name holds.
    if (type == THNodeType::Computer)
        return predicate(QStringLiteral("%K ==[cd] %@"), {THDiveKeys::computer, title});
    if (type == THNodeType::Diver)
        return predicate(QStringLiteral("relationshipDiver.displayName ==[cd] %@"), {title});
    if (type == THNodeType::Country)
        return predicate(QStringLiteral("relationshipDiveSite.%K ==[cd] %@"), {THDiveSiteKeys::country, title});
    return nullptr;
}

// Makes a leaf and inserts it at the cursor. Keys missing from the description leave the node's
// own defaults in place. With selectParent the cursor ends on the parent, for adding a row of
// siblings; without it the new leaf stays selected.
THNodePtr THWindowController::addChildWithKeys(const QVariantMap &description, bool selectParent)
{
    THNodePtr node = THChildNode::leaf();
    node->setNodeTitle(description.value(kTitle).toString());
    node->setNodeDataType(description.value(kType).toString());
    if (description.contains(kUuid))
        node->setUuid(description.value(kUuid).toString());
    if (description.contains(kSortOrder))
        node->setSortOrder(qint32(description.value(kSortOrder).toLongLong()));
    if (description.contains(kCount))
        node->setBadgeValue(qint32(description.value(kCount).toLongLong()));
    if (description.contains(kPredicate))
        node->setPredicate(description.value(kPredicate).value<THPredicatePtr>());
    // Reads the type and title set above, so it has to follow them, and it replaces a filter the
    // description brought along.
    if (THPredicatePtr typed = predicateForNodeType(node->nodeDataType(), node->nodeTitle()))
        node->setPredicate(typed);

    ++m_shell->selectingInternally;
    THNodePtr parent = selectedNode();
    // A leaf takes no children, so with a leaf selected the new node becomes its sibling.
    if (parent && parent->isLeaf()) {
        parent = m_shell->model->parentOf(parent.get());
        selectNode(parent);
    }
    m_shell->model->insertNode(parent, -1, node);
    selectNode(node);
    if (selectParent)
        selectNode(m_shell->model->parentOf(node.get()));
    --m_shell->selectingInternally;
    return node;
}

// Moves the cursor up one level. From a top-level section, or with nothing selected, it ends up on
// nothing.
void THWindowController::selectParentFromSelection()
{
    ++m_shell->selectingInternally;
    const THNodePtr selected = selectedNode();
    selectNode(selected ? m_shell->model->parentOf(selected.get()) : nullptr);
    --m_shell->selectingInternally;
}

// Replaces the entries of a section that is already in the tree; for a hidden one no entries are
// made. Items may be plain strings, date identifiers, wrapped managed objects or, for tags read on
// the worker, maps with a uuid and a name.
void THWindowController::fillSection(const QString &title, const QVariantList &items, const QString &type,
                                     bool updatingCounts)
{
    THNodePtr section;
    for (const THNodePtr &node : contents())
        if (node->nodeTitle() == title) {
            section = node;
            break;
        }
    if (section) {
        ++m_shell->selectingInternally;
        // Besides placing the cursor, this moves the selection off an entry that the next line is
        // about to remove.
        selectNode(section);
        m_shell->model->removeChildren(section);
        // Taken once for all entries, so that a fill running across midnight does not give today
        // and this week different days.
        const QDateTime now = QDateTime::currentDateTime();
        QList<QPair<THNodePtr, THPredicatePtr>> counts;
        for (const QVariant &item : items) {
            QVariantMap description;
            // Null for strings, date identifiers and maps; the tests below rely on that.
            THManagedObject *object = static_cast<THManagedObject *>(THKVC::objectFromValue(item));
            if (type == THNodeType::Date) {
                description = dateDescription(item.toString(), now);
            } else if (object && object->entity() && object->entity()->name() == THDiveLog::entityName()) {
                // A smart logbook whose stored filter cannot be read gets no entry.
                const QString format = object->valueForKey(THDiveLogKeys::predicate).toString();
                // Blank filter text is what a logbook saved without criteria holds.
                if (format.trimmed().isEmpty())
                    continue;
                THError error;
                const THPredicatePtr stored = THPredicate::predicateWithFormat(format, {}, &error);
                if (!stored)
                    continue;
                const QString name = object->valueForKey(THDiveLogKeys::name).toString();
                const qint64 order = qint32(object->valueForKey(THDiveLogKeys::sortOrder).toLongLong());
                // The badge starts at 0 and gets its number when the count comes back from the
                // worker.
                description = {{kCount, 0},
                               {kType, type},
                               {kTitle, name.isEmpty() ? THLocalized(QStringLiteral("UntitledDiveLog")) : name},
                               {kUuid, object->valueForKey(THDiveLogKeys::uuid)},
                               {kSortOrder, order},
                               {kPredicate, QVariant::fromValue(stored)}};
                // Tracks the largest sort number in use, which the increment at the end of the
                // method then passes.
                if (m_shell->diveLogSortMax < order)
                    m_shell->diveLogSortMax = order;
            } else if (const bool tagObject =
                           object && object->entity() && object->entity()->name() == THTag::entityName();
                       tagObject || (type == THNodeType::Tag && item.metaType().id() == QMetaType::QVariantMap)) {
                // A tag, or its uuid and name as the file holds them (read off this thread).
                const QVariantMap read = tagObject ? QVariantMap() : item.toMap();
                const QString uuid =
                    tagObject ? object->valueForKey(THTagKeys::uuid).toString() : read.value(kUuid).toString();
                description = {{kCount, 0},
                               {kType, type},
                               {kTitle, tagObject ? object->valueForKey(THTagKeys::name).toString()
                                                  : read.value(kTitle).toString()},
                               {kUuid, uuid},
                               {kPredicate, QVariant::fromValue(
                                                predicate(QStringLiteral("ANY relationshipTags.uuid == %@"), {uuid}))}};
            } else {
                description = {{kType, type}, {kTitle, item.toString()}};
            }
            const THNodePtr leaf = addChildWithKeys(description, true);
            // Tags that came as maps have no object and are not counted here;
            // fillSectionsFromLogbook asks for every badge itself after filling.
            if (updatingCounts && object && leaf->predicate())
                counts.append({leaf, leaf->predicate()});
        }
        selectParentFromSelection();
        --m_shell->selectingInternally;
        // Started once for the whole section, so that filters needing the dives in memory share
        // one read of them.
        if (!counts.isEmpty())
            startBadgeCounts(counts);
    }
    // Turns the largest number into the next free one: with stored orders 0, 3 and 5 and a lower
    // counter before, it becomes 5 and then 6. It rises with every fill, whichever section is
    // filled, so numbers can be skipped; sorting needs only that later ones are larger.
    ++m_shell->diveLogSortMax;
}

qint64 THWindowController::diveLogSortMax() const
{
    return m_shell->diveLogSortMax;
}

// ---- What the sections are filled from ---------------------------------------------------------

namespace {

// Collects values once each (an absent value is left out), in the order met.
class DistinctValues {
public:
    // Values are compared by their text, so two that read the same count as one and the first one
    // met is kept.
    void add(const QVariant &value)
    {
        if (!value.isValid() || value.isNull() || m_seen.contains(value.toString()))
            return;
        m_seen.insert(value.toString());
        m_values.append(value);
    }
    QVariantList sorted(bool localizedCaseInsensitive)
    {
        sortValues(m_values, localizedCaseInsensitive);
        return m_values;
    }

private:
    QSet<QString> m_seen;
    QVariantList m_values;
};

// A dive that is deleted or no longer belongs to a context must not contribute its values to the
// sections.
bool isListed(const THManagedObject *dive)
{
    return !dive->isDeleted() && dive->managedObjectContext();
}

// The distinct values of a dive key path as the store holds them, read with one query without
// reading the dives; false when the window holds unsaved changes the query would not see.
bool distinctDiveValues(THManagedObjectContext *context, const QString &keyPath, QVariantList *values)
{
    return context && context->distinctValuesInStore(THDive::entityName(), keyPath, values);
}

}

// Asks the store first and goes through the controller's dives only when the store cannot answer
// for the present state. Both ways pass through the same add step, so they follow the same rules.
QStringList THWindowController::sortedValuesForDiveKey(const QString &key) const
{
    const QString noComputer = THLocalized(QStringLiteral("NoComputer"));
    DistinctValues values;
    auto add = [&](const QString &value) {
        // Drops empty values and, for computers, the localized text that stands for having none,
        // which would otherwise show up as a computer.
        if (!value.isEmpty() && !(key == THDiveKeys::computer && value == noComputer))
            values.add(value);
    };
    QVariantList stored;
    if (distinctDiveValues(const_cast<THWindowController *>(this)->managedObjectContext(), key, &stored)) {
        for (const QVariant &value : std::as_const(stored))
            add(value.toString());
    } else {
        // A dive that is not listed yields an empty string, which the add step drops.
        for (THManagedObject *dive : divesController()->content())
            add(isListed(dive) ? dive->valueForKey(key).toString() : QString());
    }
    return toStrings(values.sorted(true));
}

// Tries three ways, cheapest first: the related value as a stored column, then the distinct
// related objects asked one by one, then every dive in the window. A diver's display name is
// worked out rather than stored, so it is served by the second way.
QVariantList THWindowController::sortedValuesForRelationship(const QString &relationship, const QString &key) const
{
    DistinctValues values;
    THManagedObjectContext *context = const_cast<THWindowController *>(this)->managedObjectContext();
    QVariantList stored;
    if (distinctDiveValues(context, relationship + QLatin1Char('.') + key, &stored)) {
        // A stored value of the related object.
        for (const QVariant &value : std::as_const(stored))
            values.add(value);
    } else if (distinctDiveValues(context, relationship, &stored)) {
        // A value the related object works out (a diver's display name): the few objects the
        // dives lead to are asked, not the dives.
        for (const QVariant &id : std::as_const(stored))
            if (THManagedObject *object = context->objectWithID(id.value<THManagedObjectID>()))
                values.add(object->valueForKey(key));
    } else {
        // The last resort also covers unsaved changes, since it reads the objects as the window
        // holds them. Dives without a related object are skipped.
        for (THManagedObject *dive : divesController()->content())
            if (THManagedObject *object = isListed(dive) ? dive->objectForKey(relationship) : nullptr)
                values.add(object->valueForKey(key));
    }
    return values.sorted(false);
}

// Goes through the controller's dives in memory and gathers a value from every related object; one
// shared by many dives appears once.
QVariantList THWindowController::sortedValuesForToManyRelationship(const QString &relationship,
                                                                   const QString &key) const
{
    DistinctValues values;
    for (THManagedObject *dive : divesController()->content())
        if (isListed(dive))
            for (THManagedObject *object : dive->objectsForKey(relationship))
                values.add(object->valueForKey(key));
    return values.sorted(false);
}

QVariantList THWindowController::sortedValuesForEntity(const QString &entity, const QString &key,
                                                       const QString &countKey)
{
    DistinctValues values;
    // With a count key, only objects whose count is above zero contribute. An empty key lets all
    // of them through.
    for (THManagedObject *object : THUtilities::objectsForEntity(entity, managedObjectContext()))
        if (countKey.isEmpty() || object->valueForKeyPath(countKey).toLongLong() > 0)
            values.add(object->valueForKey(key));
    return values.sorted(false);
}

// ---- The sections read off the window's thread ------------------------------------------------

// What the computers, countries, divers and tags sections show, as the file holds it: the
// distinct values of every dive, read on a worker with a connection of its own to the file.
struct THWindowController::SectionValues {
    // Computers, countries and divers are kept as read, neither cleaned nor sorted; computersFrom
    // and namesFrom do that when the sections are filled. Only the tags arrive in their final
    // order.
    QVariantList computers;
    QVariantList countries;
    // The names of the divers some dive points at (a diver works its name out).
    QVariantList divers;
    // The tags that have dives, by name: each one's uuid and name (kUuid, kTitle).
    QVariantList tags;
};

namespace {

// Has to follow the same rules as sortedValuesForDiveKey, or the section would change its entries
// or their order depending on which way it was read.
QStringList computersFrom(const QVariantList &stored)
{
    const QString noComputer = THLocalized(QStringLiteral("NoComputer"));
    DistinctValues values;
    for (const QVariant &value : stored) {
        const QString text = value.toString();
        if (!text.isEmpty() && text != noComputer)
            values.add(text);
    }
    return toStrings(values.sorted(true));
}

// Countries and divers' names, each once, in the order of the values.
QStringList namesFrom(const QVariantList &stored)
{
    DistinctValues values;
    for (const QVariant &value : stored)
        values.add(value);
    return toStrings(values.sorted(false));
}

}

// True means that the file does not yet hold what the sections should show, so values read from it
// must not be used. A dive on which only other keys changed does not count: such an edit leaves
// the sections as they are.
bool THWindowController::sectionsHaveUnsavedChanges() const
{
    THManagedObjectContext *context = const_cast<THWindowController *>(this)->managedObjectContext();
    if (!context || !context->hasChanges())
        return false;
    const auto isDive = [](const THManagedObject *object) {
        return object->entity() && object->entity()->name() == THDive::entityName();
    };
    // A dive that comes or goes, or changes what it points at, changes the sections; so do a
    // site's country, a diver's names and anything about a tag.
    for (const QList<THManagedObject *> &objects : {context->insertedObjects(), context->deletedObjects()})
        for (const THManagedObject *object : objects)
            if (isDive(object))
                return true;
    for (const THManagedObject *object : context->updatedObjects()) {
        const QString entity = object->entity() ? object->entity()->name() : QString();
        if (entity == THTag::entityName())
            return true;
        // For dives, sites and divers only the keys the sections are built from matter, so the
        // changed keys are looked at and not just the entity.
        const QStringList changed = object->changedKeys();
        if (entity == THDive::entityName()
            && (changed.contains(THDiveKeys::computer) || changed.contains(THDiveKeys::relationshipDiver)
                || changed.contains(THDiveKeys::relationshipDiveSite)
                || changed.contains(THDiveKeys::relationshipTags)))
            return true;
        if (entity == THDiveSite::entityName() && changed.contains(THDiveSiteKeys::country))
            return true;
        if (entity == THDiver::entityName()
            && (changed.contains(THDiverKeys::firstName) || changed.contains(THDiverKeys::lastName)))
            return true;
    }
    return false;
}

// Starts one read in the background; the result comes back through sectionsWereRead. The
// coordinator, the cancel flag and the generation are captured before the job starts, so the
// worker does not read them from the window while it runs.
void THWindowController::readSectionsOnWorker()
{
    if (!m_sectionsRead.worker)
        m_sectionsRead.worker = std::make_unique<THStoreWorkerPool>(1);
    m_sectionsRead.running = true;
    // Lets the result be recognised as outdated. If the read starts at generation 4 and
    // populateOutlineContents raises it to 5 meanwhile, sectionsWereRead drops what was read.
    const quint64 generation = m_sectionsRead.generation;
    const std::shared_ptr<const std::atomic_bool> cancel = m_sectionsRead.worker->cancelFlag();
    m_sectionsRead.worker->start([this, coordinator = persistentStoreCoordinator(), cancel, generation] {
        // Stays null unless everything was read, and null makes fillSectionsFromLogbook use the
        // window's own objects. Half-read values are not passed on.
        std::shared_ptr<SectionValues> values;
        {
            // A connection of its own to the file: the window's stays free, and the dive table's
            // pages are read here, however long the disk takes.
            const THPersistentStoreCoordinatorPtr reader = THPersistentStoreCoordinator::readerOnFile(coordinator);
            // Getting the window's own coordinator back means there is no separate connection, and
            // reading through it would take up the one the window uses.
            if (reader && reader != coordinator && !cancel->load()) {
                THManagedObjectContext context(THConcurrencyType::PrivateQueue, reader);
                auto read = std::make_shared<SectionValues>();
                QVariantList divers;
                THError error;
                // The cancel flag is looked at after each query, so a cancelled read stops after
                // the one under way and does not run the rest.
                bool ok =
                    context.distinctValuesInStore(THDive::entityName(), THDiveKeys::computer, &read->computers, &error)
                    && !cancel->load()
                    && context.distinctValuesInStore(THDive::entityName(),
                                                     THDiveKeys::relationshipDiveSite + QLatin1Char('.')
                                                         + THDiveSiteKeys::country,
                                                     &read->countries, &error)
                    && !cancel->load()
                    && context.distinctValuesInStore(THDive::entityName(), THDiveKeys::relationshipDiver, &divers,
                                                     &error)
                    && !cancel->load();
                if (ok) {
                    // The few divers the dives point at work their names out here, and the tags
                    // are read here: the window's thread reads nothing of the file for them.
                    for (const QVariant &id : std::as_const(divers))
                        if (const THManagedObject *diver = context.objectWithID(id.value<THManagedObjectID>()))
                            read->divers.append(diver->valueForKey(THDiverKeys::displayName));
                    // The same request as in tags(); the two must stay alike for both ways to list
                    // the same tags in the same order.
                    THFetchRequest request(THTag::entityName());
                    request.setPredicate(predicate(QStringLiteral("relationshipDives.@count > 0"), {}));
                    request.setSortDescriptors({THSortDescriptor(THTagKeys::name)});
                    for (const THManagedObject *tag : context.executeFetchRequest(request, &error))
                        read->tags.append(QVariantMap{{kUuid, tag->valueForKey(THTagKeys::uuid).toString()},
                                                      {kTitle, tag->valueForKey(THTagKeys::name).toString()}});
                    ok = error.isNull();
                }
                // A cancelled read ends with ok false but no error, and is not logged as a
                // failure.
                if (!ok && !error.isNull())
                    THLog(QStringLiteral("[Core] Could not read the source list's sections: %1").arg(error.toString()));
                if (ok)
                    values = std::move(read);
            }
        }
        // After a cancel nothing is handed over, so sectionsWereRead is not called for this read.
        if (cancel->load())
            return;
        // None read (no second connection to be had, or the read failed): the window reads them
        // itself, as it did before.
        THThreadHandOver::invoke(this, [this, values = std::shared_ptr<const SectionValues>(std::move(values)),
                                        generation] { sectionsWereRead(values, generation); });
    });
}

void THWindowController::sectionsWereRead(const std::shared_ptr<const SectionValues> &values, quint64 generation)
{
    // Cleared before anything else, so that the rebuild started below finds no read under way.
    m_sectionsRead.running = false;
    if (m_sectionsRead.again) {
        // Asked for again while this read ran: what it read may be older than the change that
        // asked.
        m_sectionsRead.again = false;
        rebuildOutlineView();
        return;
    }
    // The sections were filled since (from the window's own read of newer changes), an entry is
    // being named, or the window is going: a rebuild is not applied then.
    if (generation != m_sectionsRead.generation || !m_window || !m_shell || m_shell->editingNewPredicateTitle
        || m_shell->isAutoAdding)
        return;
    // Changes made while it read that the file does not hold are the window's to read.
    fillSectionsFromLogbook(values && !sectionsHaveUnsavedChanges() ? values.get() : nullptr);
}

// Refills computers, countries, divers and tags, either from the worker's values or, with null,
// from the window's objects. The library, date and smart logbook sections are not refilled here.
void THWindowController::fillSectionsFromLogbook(const SectionValues *stored)
{
    m_shell->buildingOutlineView = true;
    // Filling discards the entries, so the pointer kept here is what is left of the old selection
    // when reselectNode looks for its place in the new ones.
    const THNodePtr remembered = selectedNode();
    if (stored) {
        fillSection(THSourceListSection::Computers, sectionItems(computersFrom(stored->computers)),
                    THNodeType::Computer, false);
        fillSection(THSourceListSection::Countries, sectionItems(namesFrom(stored->countries)), THNodeType::Country,
                    false);
        fillSection(THSourceListSection::Divers, sectionItems(namesFrom(stored->divers)), THNodeType::Diver, false);
        // No counts are started here, because the badge update below covers the tags and the smart
        // logbooks together.
        fillSection(THSourceListSection::Tags, stored->tags, THNodeType::Tag, false);
    } else {
        fillSection(THSourceListSection::Computers, sectionItems(diveComputers()), THNodeType::Computer, false);
        fillSection(THSourceListSection::Countries, sectionItems(countries()), THNodeType::Country, false);
        fillSection(THSourceListSection::Divers, sectionItems(divers()), THNodeType::Diver, false);
        fillSection(THSourceListSection::Tags, sectionItems(tags()), THNodeType::Tag, false);
    }
    if (remembered)
        reselectNode(remembered);
    updateDiveLogBadgesMatchingUUID();
    loadCollapsedOutlineViewItems();
    m_shell->buildingOutlineView = false;
}

QStringList THWindowController::diveComputers() const
{
    return sortedValuesForDiveKey(THDiveKeys::computer);
}

QStringList THWindowController::countries() const
{
    return toStrings(sortedValuesForRelationship(THDiveKeys::relationshipDiveSite, THDiveSiteKeys::country));
}

QStringList THWindowController::divers() const
{
    return toStrings(sortedValuesForRelationship(THDiveKeys::relationshipDiver, THDiverKeys::displayName));
}

QList<THManagedObject *> THWindowController::tags()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return {};
    THFetchRequest request(THTag::entityName());
    // Tags that no dive uses are left out, as their entries would list nothing.
    request.setPredicate(predicate(QStringLiteral("relationshipDives.@count > 0"), {}));
    request.setSortDescriptors({THSortDescriptor(THTagKeys::name)});
    return context->executeFetchRequest(request);
}

QList<THManagedObject *> THWindowController::diveLogs()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return {};
    THFetchRequest request(THDiveLog::entityName());
    // This order becomes the order of the entries, since fillSection adds them as they come.
    request.setSortDescriptors({THSortDescriptor(THDiveLogKeys::sortOrder)});
    return context->executeFetchRequest(request);
}

// Null when there is no context or no such logbook; savePredicate relies on that to notice that a
// logbook was removed while its sheet was open.
THManagedObject *THWindowController::diveLogWithUuid(const QString &uuid)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    THFetchRequest request(THDiveLog::entityName());
    request.setPredicate(predicate(QStringLiteral("%K == %@"), {THDiveLogKeys::uuid, uuid}));
    request.setFetchLimit(1);
    const QList<THManagedObject *> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : found.first();
}

THManagedObject *THWindowController::objectOfType(const QString &entity, const QString &uuid)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    const QList<THManagedObject *> found = THUtilities::objectsForEntityNamed(
        entity, predicate(QStringLiteral("%K == %@"), {THEveryEntityKeys::uuid, uuid}), context);
    // The uuid is compared once more as exact text, so an object is returned only if its own value
    // equals the one asked for.
    for (THManagedObject *object : found)
        if (object->valueForKey(THEveryEntityKeys::uuid).toString() == uuid)
            return object;
    return nullptr;
}

// A null filter counts every dive given. The dives must belong to a context the calling thread may
// use: the badge worker passes dives from its own context, not the window's.
qint64 THWindowController::divesCountForPredicate(const THPredicatePtr &predicate,
                                                  const QList<THManagedObject *> &dives)
{
    if (!predicate)
        return dives.size();
    qint64 count = 0;
    for (THManagedObject *dive : dives)
        if (predicate->evaluateWithObject(dive))
            ++count;
    return count;
}

qint64 THWindowController::divesCountForPredicate(const THPredicatePtr &predicate)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return 0;
    // Reads every dive and tests each on the calling thread, so the caller waits. It is used for
    // single new entries; whole sections go through startBadgeCounts.
    return divesCountForPredicate(predicate, THUtilities::objectsForEntity(THDive::entityName(), context));
}

// ---- Badge counts --------------------------------------------------------------------------------

void THWindowController::startBadgeCounts(const QList<QPair<THNodePtr, THPredicatePtr>> &pairs)
{
    THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    if (!coordinator || pairs.isEmpty())
        return;
    struct Request {
        // A weak pointer, so that a running count does not keep alive an entry that has been
        // removed from the tree.
        std::weak_ptr<THBaseNode> node;
        quint64 number;
        THPredicatePtr predicate;
    };
    QList<Request> requests;
    for (const auto &[node, filter] : pairs) {
        // Each count gets a new number, and the entry remembers the latest. If an entry is counted
        // as request 7 and again as 9, the answer to 7 no longer matches and is dropped, even if
        // it arrives last.
        node->badgeRequest = ++m_shell->badgeRequests;
        requests.append({node, node->badgeRequest, filter});
    }
    // Counts jobs, not entries: raised here before the job starts and lowered in its final
    // hand-over.
    ++m_shell->badgeJobsRunning;
    // One worker per request list, in a context of its own: each entry's dives are counted with
    // SQL where its filter translates; the others are counted in memory over every dive, read
    // once for all of them. The numbers come back to the GUI thread, which never waits.
    THThreadHandOver::start(&m_shell->badgePool, [this, coordinator, requests] {
        bool fetched = false;
        {
            // The inner block ends the context and lets go of its dives before releaseFreedMemory
            // runs; called any earlier, it would find that memory still in use.
            QList<THManagedObject *> dives;
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
            THError error;
            for (const Request &request : requests) {
                THFetchRequest counting(THDive::entityName());
                counting.setPredicate(request.predicate);
                qint64 count = 0;
                // False without an error means that the filter cannot be counted in the store, and
                // only then are the dives read and tested in memory.
                if (!context.countInStore(counting, &count, &error) && error.isNull()) {
                    if (!fetched) {
                        // Read for the first filter that needs it and reused for the others. With
                        // five such filters the dives are still read once.
                        dives = context.executeFetchRequest(THFetchRequest(THDive::entityName()), &error);
                        fetched = true;
                    }
                    count = error.isNull() ? divesCountForPredicate(request.predicate, dives) : 0;
                }
                // Sent for each entry as soon as it is counted, so quick counts show up while
                // slower ones still run.
                THThreadHandOver::invoke(this, [this, request, count] {
                    const THNodePtr node = request.node.lock();
                    // An entry gone, or counted again since this count started, keeps its number.
                    if (!node || node->badgeRequest != request.number)
                        return;
                    node->setBadgeValue(count);
                    m_shell->model->nodeChanged(node.get());
                });
            }
        }
        // Every dive read into the worker's context: that memory goes back to the system.
        if (fetched)
            THStoreMemory::releaseFreedMemory();
        THThreadHandOver::invoke(this, [this] {
            m_shell->outlineView->viewport()->update();
            // Several jobs can run at the same time; the signal is given only when the last of
            // them is done.
            if (--m_shell->badgeJobsRunning == 0)
                Q_EMIT badgeCountsApplied();
        });
    });
}

bool THWindowController::badgeCountsRunning() const
{
    return m_shell->badgeJobsRunning > 0;
}

// Counts one entry again, or every smart logbook and tag when the uuid is empty.
void THWindowController::updateDiveLogBadgesMatchingUUID(const QString &uuid)
{
    // Counts read the store: what the window holds is saved first (a failure is only logged by
    // the save; the counts then leave the unsaved changes out). While a long command runs, its
    // changes go to the file in saves of its own, written in the background: a save here would
    // wait for the one being written and then write and sync the file on the window's thread.
    // The counts are taken once the command is done instead (every badge, covering this one).
    if (THManagedObjectContext *context = managedObjectContext()) {
        if (context->hasChanges() && (context->isWritingInBackground() || isRunningCommand())) {
            // One timer serves all calls that come in while the command runs; the flag keeps them
            // from each starting their own.
            if (!m_shell->badgesDeferred) {
                m_shell->badgesDeferred = true;
                QTimer::singleShot(kDeferredBadgesMs, this, [this] {
                    m_shell->badgesDeferred = false;
                    // Asks for every badge, since the calls put off may have named different
                    // entries. If the command is still busy, the same test fails again and another
                    // 250 ms wait begins.
                    updateDiveLogBadgesMatchingUUID();
                });
            }
            return;
        }
        if (context->hasChanges())
            static_cast<void>(context->save());
    }
    QList<QPair<THNodePtr, THPredicatePtr>> pairs;
    for (const THNodePtr &section : contents()) {
        for (const THNodePtr &leaf : section->childNodes()) {
            if (leaf->nodeDataType() != THNodeType::Divelog && leaf->nodeDataType() != THNodeType::Tag)
                continue;
            if (!uuid.isEmpty() && leaf->uuid() != uuid)
                continue;
            pairs.append({leaf, leaf->predicate()});
            // Leaves only the inner loop: the uuid is found once in a section, and the search goes
            // on in the next one.
            if (!uuid.isEmpty())
                break;
        }
    }
    startBadgeCounts(pairs);
}

// ---- Order and collapsed state ------------------------------------------------------------------

void THWindowController::saveOutlineViewOrder()
{
    QStringList titles;
    for (const THNodePtr &section : contents())
        titles.append(section->nodeTitle());
    THSettings::shared().setValue(outlineOrderKey, titles);
}

void THWindowController::saveCollapsedOutlineViewItems()
{
    QStringList collapsed;
    // The collapsed sections are stored rather than the expanded ones, so a section the setting
    // does not name starts out open.
    for (const THNodePtr &section : contents())
        if (!m_shell->outlineView->isExpanded(m_shell->model->indexForNode(section.get())))
            collapsed.append(section->nodeTitle());
    THSettings::shared().setValue(collapsedSectionsKey, collapsed);
}

// Only collapses and never expands, relying on addSection having opened each new section. With
// nothing stored, the tree is left as it is.
void THWindowController::loadCollapsedOutlineViewItems()
{
    const QVariant stored = THSettings::shared().value(collapsedSectionsKey);
    if (!stored.isValid())
        return;
    const QStringList collapsed = stored.toStringList();
    // Marks these changes as restored ones, so that they are not taken for the user's own choice
    // and remembered.
    ++m_shell->restoringExpansion;
    for (const THNodePtr &section : contents())
        if (collapsed.contains(section->nodeTitle()))
            m_shell->outlineView->collapse(m_shell->model->indexForNode(section.get()));
    --m_shell->restoringExpansion;
}

// ---- Icons ----------------------------------------------------------------------------------------

QIcon THWindowController::iconForNode(const THBaseNode *node)
{
    if (!node)
        return QIcon();
    const QString type = node->nodeDataType();
    // Tags, dates and smart logbooks have one icon for the whole type, so they share a key and a
    // renamed entry needs no new one. The other types add the title, which is what tells one
    // country's flag from another's.
    const QString key = (type == THNodeType::Tag || type == THNodeType::Date || type == THNodeType::Divelog)
                            ? type
                            : QStringLiteral("%1_%2").arg(type, node->nodeTitle());
    const auto cached = m_shell->iconCache.constFind(key);
    if (cached != m_shell->iconCache.constEnd())
        return *cached;

    static const QHash<QString, QString> drawings{
        {THNodeType::Gear, QStringLiteral("sidebar_gear")},
        {THNodeType::AllDives, QStringLiteral("sidebar_all_dives")},
        {THNodeType::Sites, QStringLiteral("sidebar_sites")},
        {THNodeType::Diver, QStringLiteral("sidebar_diver")},
        {THNodeType::Divers, QStringLiteral("sidebar_diver")},
        {THNodeType::Recent, QStringLiteral("sidebar_recent")},
        {THNodeType::Divelog, QStringLiteral("sidebar_all_dives")},
        {THNodeType::Print, QStringLiteral("sidebar_print")},
        {THNodeType::Certification, QStringLiteral("sidebar_certification")},
        {THNodeType::Critters, QStringLiteral("sidebar_critters")},
        {THNodeType::Phone, QStringLiteral("sidebar_ios_sync")},
        {THNodeType::Date, QStringLiteral("sidebar_date")},
        {THNodeType::Tag, QStringLiteral("sidebar_tags")},
    };
    QString file;
    bool drawing = false;
    if (type == THNodeType::Country) {
        file = THUtilities::flagImageFilenameForCountry(node->nodeTitle());
    } else if (type == THNodeType::Computer) {
        file = THUtilities::manufacturerImageFilenameForComputer(node->nodeTitle());
    } else if (drawings.contains(type)) {
        file = QStringLiteral(":/icons/%1.svg").arg(drawings.value(type));
        // Set only for the drawings of the table above; flag and maker images leave it false and
        // so stay out of templateIconKeys.
        drawing = true;
    } else {
        THLog(QStringLiteral("Warning: couldn't find icon for: %1").arg(type));
        return QIcon();
    }
    if (file.isEmpty() || !QFile::exists(file))
        return QIcon();
    const QIcon icon(file);
    m_shell->iconCache.insert(key, icon);
    // Our own drawings are templates that take the list's colours; flags and maker badges keep
    // their own (tinted, they would all be the same blot).
    if (drawing)
        m_shell->templateIconKeys.insert(key);
    return icon;
}

bool THWindowController::isTemplateIcon(const THBaseNode *node)
{
    if (!node)
        return false;
    // Called for its effect on templateIconKeys: without it, an entry whose icon had not been
    // loaded yet would be reported as not a template.
    iconForNode(node);
    const QString type = node->nodeDataType();
    // Must be built exactly as in iconForNode, or the lookup misses and the icon is not tinted.
    const QString key = (type == THNodeType::Tag || type == THNodeType::Date || type == THNodeType::Divelog)
                            ? type
                            : QStringLiteral("%1_%2").arg(type, node->nodeTitle());
    return m_shell->templateIconKeys.contains(key);
}
