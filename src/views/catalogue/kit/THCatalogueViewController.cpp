/*
 * Carries the shared life of a catalogue view: building its page, switching modes, following
 * changes in the store and grouping edits into undo steps. makeCataloguePage comes first, since it
 * creates the sort button and the page stack that makeSortMenu and addModePage use without a
 * check. The mode number is also the index in that stack and in the stored values, so pages and
 * values must be given in the same order. Change notices lead to managedObjectsChanged, which
 * refreshes the panel and label. Undo steps form a stack, so they may nest, and each beginStep
 * needs its own endStep.
 */
#include "THCatalogueViewController.h"

#include "THCatalogueChanges.h"

#include "app/THArrayController.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

THCatalogueViewController::THCatalogueViewController(const QString &entityName, const QString &title,
                                                     const QString &newItemTitle)
    : m_items(new THArrayController(entityName, this)), m_newItemTitle(newItemTitle)
{
    setTitle(title);
    m_items->setAvoidsEmptySelection(false);
}

THCatalogueViewController::~THCatalogueViewController()
{
    // The observer's callback captures this, so it is taken off before the members go.
    stopObservingChanges();
}

QString THCatalogueViewController::titleForNewItemMenu() const
{
    return THLocalized(m_newItemTitle);
}

void THCatalogueViewController::applyFilter(const THPredicatePtr &predicate)
{
    // The label is updated last so that it follows the new filter. A null predicate, as passed by
    // removeFilter, takes the filter off.
    removeWindows();
    m_items->setFilterPredicate(predicate);
    updateBottomLabel();
}

void THCatalogueViewController::setTableSort(const QString &key, bool ascending)
{
    if (m_tableKit)
        m_tableKit->setSort(key, ascending);
}

QWidget *THCatalogueViewController::makeCataloguePage(const QString &buttonName,
                                                      const QList<THArrayController *> &further)
{
    THManagedObjectContext *context = managedObjectContext();
    QList<THArrayController *> controllers{m_items};
    controllers << further;
    for (THArrayController *controller : controllers) {
        // The context is set before the fetch, which reads from it.
        controller->setManagedObjectContext(context);
        controller->fetch();
    }
    QVBoxLayout *layout = nullptr;
    m_page = THCatalogueKit::makePage(buttonName, &m_sortButton, &layout);
    m_placeholder = new QStackedWidget(m_page);
    layout->addWidget(m_placeholder, 1);
    return m_page;
}

void THCatalogueViewController::addModePage(QWidget *page)
{
    m_placeholder->addWidget(page);
}

THCollectionView *THCatalogueViewController::newCollection(const QString &objectName)
{
    auto *collection = new THCollectionView;
    collection->setObjectName(objectName);
    collection->setWindowController(windowController());
    return collection;
}

QString THCatalogueViewController::emptyTextFor(const QString &key)
{
    return THLocalized(key);
}

void THCatalogueViewController::makeSortMenu(std::initializer_list<THCatalogueKit::SortEntry> entries,
                                             const std::function<void(int)> &sort,
                                             std::initializer_list<MenuCommand> commands)
{
    // The page is the menu's parent, so both go together. addSortEntries ends with a separator,
    // which divides the orders from the commands added next.
    m_sortMenu = new QMenu(m_page);
    THCatalogueKit::addSortEntries(m_sortMenu, entries, this, sort);
    for (const MenuCommand &command : commands)
        connect(m_sortMenu->addAction(THLocalized(QString::fromLatin1(command.title))), &QAction::triggered, this,
                command.run);
    m_sortButton->setMenu(m_sortMenu);
}

void THCatalogueViewController::readMode(const QString &setting, const QStringList &values, int otherwise)
{
    m_modeSetting = setting;
    m_modeValues = values;
    const QString stored = THSettings::shared().stringValue(setting);
    const int index = int(values.indexOf(stored));
    // With two stored values and otherwise 1, an empty setting gives mode 0, the second value
    // gives 1, and an unknown value gives 1. The page is not switched here; showModePage does
    // that.
    m_mode = stored.isEmpty() ? 0 : index >= 0 ? index : otherwise;
}

void THCatalogueViewController::showModePage()
{
    if (m_placeholder)
        m_placeholder->setCurrentIndex(m_mode);
}

bool THCatalogueViewController::changeMode(int segment, QWidget *loosePanel)
{
    if (loosePanel)
        loosePanel->setParent(nullptr);
    removeWindows();
    // The windows are already gone when a segment is refused, but the mode and its setting stay as
    // they were. The limit comes from readMode's values, so until that has run each segment is
    // refused.
    if (segment < 0 || segment >= m_modeValues.size())
        return false;
    m_mode = segment;
    THSettings::shared().setValue(m_modeSetting, m_modeValues.at(segment));
    showModePage();
    return true;
}

void THCatalogueViewController::observeChanges()
{
    // Only one observer number is kept, so an earlier watch has to be stopped before a new one
    // starts.
    m_contextObserver = THCatalogueChanges::observe(
        managedObjectContext(), this, [this](const QVariantMap &changes) { managedObjectsChanged(changes); });
}

void THCatalogueViewController::stopObservingChanges()
{
    THCatalogueChanges::stopObserving(m_contextObserver);
}

void THCatalogueViewController::managedObjectsChanged(const QVariantMap &userInfo)
{
    // Only inserts and deletes of the items' own entity affect the label; changed values refresh
    // just the panel.
    const bool label = THCatalogueChanges::insertsOrDeletes(userInfo, {m_items->entityName()});
    if (m_items->selectedObjects().isEmpty())
        removeWindows();
    reloadPanel();
    if (label)
        updateBottomLabel();
}

THManagedObject *THCatalogueViewController::insertSelected(THArrayController *controller, const QString &stepName,
                                                           const std::function<void()> &prepare, bool noticeNow)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    // Building the view fetches the controllers, and prepare may need its widgets, so both come
    // before the step and stay outside it.
    view();
    prepare();
    beginStep(stepName);
    THManagedObject *object = context->insertNewObjectForEntityForName(controller->entityName());
    // A refused insert gives the step up (the diver is told why).
    if (!endStep(noticeNow) || !object)
        return nullptr;
    // Without undo steps the controller learns of the object only from the change notice.
    if (noticeNow && !context->undoManager())
        context->processPendingChanges();
    // The new object must be among the arranged objects before it can be selected there.
    controller->rearrangeObjects();
    if (object)
        controller->setSelectedObjects({object});
    return object;
}

void THCatalogueViewController::beginStep(const QString &name)
{
    m_steps.push_back(std::make_unique<THEditStep>(managedObjectContext(), name));
}

bool THCatalogueViewController::endStep(bool noticeNow)
{
    // Without an open step there is nothing to refuse, so the call counts as a success.
    if (m_steps.empty())
        return true;
    // The step leaves the stack before it ends, so the enclosing step is the innermost again
    // whether or not this one is refused.
    const std::unique_ptr<THEditStep> step = std::move(m_steps.back());
    m_steps.pop_back();
    if (!step->end())
        return false;
    THManagedObjectContext *context = managedObjectContext();
    // Only a context with an undo manager is processed here; insertSelected handles one without,
    // so an insert asks for its notice once.
    if (noticeNow && context && context->undoManager())
        context->processPendingChanges();
    return true;
}

bool THCatalogueViewController::abandonStepIfRefused()
{
    // The step stays on the stack even when given up, so the caller still has to call endStep.
    return !m_steps.empty() && m_steps.back()->abandonIfRefused();
}

void THCatalogueViewController::updateBottomLabelLater()
{
    // Each call queues its own update, and one still waiting is dropped when the view is
    // destroyed.
    QTimer::singleShot(0, this, [self = QPointer<THCatalogueViewController>(this)] {
        if (self)
            self->updateBottomLabel();
    });
}
