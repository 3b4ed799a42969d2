// The dive list's side of the inspector and the site menu: the inspector is made on the first
// getInfo and receives the selection from then on; the dive list answers the inspector's
// delegate messages; the table's site column opens the menu of sites as a pull-down.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "views/dives/THDivesTableModel.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THSiteMenu.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

// The site column draws a pull-down arrow and opens the site menu when clicked.
class THSiteColumnDelegate : public QStyledItemDelegate {
public:
    THSiteColumnDelegate(THViewControllerDives *list, QObject *parent) : QStyledItemDelegate(parent), m_list(list) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        // Keeps the text clear of the arrow. In a cell whose right edge is 200 the text ends at
        // 186, and the 9 pixel arrow covers 188 to 196.
        opt.rect.setRight(opt.rect.right() - 14);
        QStyledItemDelegate::paint(painter, opt, index);
        QStyleOption arrow;
        arrow.rect = QRect(option.rect.right() - 12, option.rect.center().y() - 4, 9, 9);
        // Palette and state come from the cell, so the arrow is drawn with the same selected or
        // disabled look as the text.
        arrow.palette = option.palette;
        arrow.state = option.state;
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter);
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        // The menu opens on release of the left button inside the cell. Returning true marks the
        // event as handled; all other events go on to the base class.
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint())) {
                const int row = index.row();
                // Queued so that the table finishes with the mouse event before the menu appears.
                // With the list as context object, the call is dropped if the list goes first. The
                // row travels as a number, and popUpSiteMenuForRow checks its range again.
                QMetaObject::invokeMethod(
                    m_list, [list = m_list, row] { list->popUpSiteMenuForRow(row); }, Qt::QueuedConnection);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    THViewControllerDives *m_list;
};

// F4 or Alt+Down in the dive table opens the site pull-down of the current row.
class THSiteMenuKeys : public QObject {
public:
    THSiteMenuKeys(THViewControllerDives *list, QObject *parent) : QObject(parent), m_list(list) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // F4 opens the menu with or without modifiers, while the Down key needs Alt, so plain
            // Down still moves through the rows.
            const bool opens =
                key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier));
            if (opens && m_list->tableView() && m_list->tableView()->currentIndex().isValid()) {
                m_list->popUpSiteMenuForRow(m_list->tableView()->currentIndex().row());
                // Swallows the key, so Alt+Down does not also move the current row. Without a
                // valid current row the key goes on to the table.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    THViewControllerDives *m_list;
};

// Holds everything the list keeps for the inspector and the site menu, and acts as the inspector's
// delegate. The dive and site pointers are borrowed from the list's context; the inspector and the
// menu are owned.
struct THDivesInspectorParts : public THViewControllerInspectorDelegate {
    THViewControllerDives *list = nullptr;
    std::unique_ptr<THViewControllerInspector> inspector;
    QMenu *siteMenu = nullptr;
    QHash<QString, QAction *> siteToMenuItem;
    // The dive whose row opened the pull-down last; rebuildSiteMenu passes it on when the menu is
    // built.
    THManagedObject *popupDive = nullptr;
    // Carries the pick from the menu's action to the handler that runs after the menu has closed.
    // Null means that nothing was picked.
    THManagedObject *lastSelectedSite = nullptr;
    // Owned by the table. A value here also tells installSiteColumn that its work is done.
    THSiteColumnDelegate *siteDelegate = nullptr;

    ~THDivesInspectorParts() override { delete siteMenu; }

    THSiteMenu::LocationSource source() const
    {
        return THSiteMenu::defaultLocationSource(list->managedObjectContext());
    }

    // Builds a separate menu for the inspector's dive and reports through picked, so the
    // pull-down's own menu, item cache and pending pick are left untouched.
    QMenu *inspectorNewSiteMenuForDive(THViewControllerInspector *, THManagedObject *dive,
                                       const std::function<void(THManagedObject *)> &picked) override
    {
        const THSiteMenu::Tree tree =
            THSiteMenu::build(THSiteMenu::sortedSites(list->managedObjectContext()), dive, source());
        return THSiteMenu::makeMenu(tree, picked);
    }
    // A photo file dropped on the inspector goes to the edited dives (the list's selection) like
    // one added in the list; anything else is refused.
    bool inspectorAddImageWithPath(THViewControllerInspector *, const QString &path) override
    {
        // A missing path or a folder fails isFile and is refused before the image test.
        const QFileInfo info(path);
        if (!info.isFile() || !THUtilities::isImage(path))
            return false;
        list->addAnImageWithPath(path);
        return true;
    }
    void inspectorShouldSelectNextDive(THViewControllerInspector *) override
    {
        if (THArrayController *dives = list->divesController())
            dives->selectNext();
    }
    void inspectorShouldSelectPreviousDive(THViewControllerInspector *) override
    {
        if (THArrayController *dives = list->divesController())
            dives->selectPrevious();
    }
    void inspectorDiverDidChange(THViewControllerInspector *) override { list->reloadDives(); }
    void inspectorDidRearrangeImages(THViewControllerInspector *) override { list->refreshImages(); }
    void inspectorDidDeleteImages(THViewControllerInspector *) override { list->refreshImages(); }
};

// Creates the parts on first use and sets the back pointer before anyone can reach them. The const
// accessors below look at m_inspectorParts directly, so asking for the inspector or the menu
// creates nothing.
THDivesInspectorParts &THViewControllerDives::inspectorParts()
{
    if (!m_inspectorParts) {
        m_inspectorParts = std::make_shared<THDivesInspectorParts>();
        m_inspectorParts->list = this;
    }
    return *m_inspectorParts;
}

THViewControllerInspector *THViewControllerDives::inspectorController() const
{
    return m_inspectorParts ? m_inspectorParts->inspector.get() : nullptr;
}

QMenu *THViewControllerDives::siteMenu() const
{
    return m_inspectorParts ? m_inspectorParts->siteMenu : nullptr;
}

// Returns a reference, so a static empty hash stands in until the parts exist. The contents change
// with each rebuildSiteMenu, and actions taken from an earlier menu must not be kept.
const QHash<QString, QAction *> &THViewControllerDives::siteToMenuItem() const
{
    static const QHash<QString, QAction *> none;
    return m_inspectorParts ? m_inspectorParts->siteToMenuItem : none;
}

// The inspector: made on first use, its panel shown on the selected dives.
void THViewControllerDives::getInfo()
{
    THDivesInspectorParts &parts = inspectorParts();
    // Context, window and delegate are set once, before the panel is first asked for. The delegate
    // address stays valid because the parts are made once and then kept.
    if (!parts.inspector) {
        parts.inspector = std::make_unique<THViewControllerInspector>();
        parts.inspector->setManagedObjectContext(managedObjectContext());
        parts.inspector->setWindowController(windowController());
        parts.inspector->setDelegate(&parts);
    }
    QWidget *panel = parts.inspector->inspector();
    // Fills the panel before it is shown, so that it opens on the current selection.
    inspectorSetDives();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// Hides the panel but keeps the inspector, so the next getInfo shows the same one again.
void THViewControllerDives::removeGetInfoPanel()
{
    if (THViewControllerInspector *inspector = inspectorController())
        inspector->inspector()->hide();
}

// The selection, whether a next and a previous dive can be chosen.
void THViewControllerDives::inspectorSetDives()
{
    // Does nothing until getInfo has made the inspector, so selection changes may call this at any
    // time.
    THViewControllerInspector *inspector = inspectorController();
    if (!inspector)
        return;
    QList<THDive *> dives;
    for (THManagedObject *object : selectedDives())
        if (auto *dive = dynamic_cast<THDive *>(object))
            dives.append(dive);
    THArrayController *list = divesController();
    inspector->setCanSelectNext(list && list->canSelectNext());
    inspector->setCanSelectPrevious(list && list->canSelectPrevious());
    inspector->setDives(dives);
}

void THViewControllerDives::installSiteColumn()
{
    THDivesInspectorParts &parts = inspectorParts();
    // Called on each menu rebuild, so the siteDelegate test prevents a second delegate and a
    // second key filter, which would handle each key twice. While the table or model is missing
    // nothing is recorded, and a later call tries again.
    if (m_table && m_model && !parts.siteDelegate) {
        parts.siteDelegate = new THSiteColumnDelegate(this, m_table);
        m_table->setItemDelegateForColumn(m_model->columnOf(QStringLiteral("site")), parts.siteDelegate);
        m_table->installEventFilter(new THSiteMenuKeys(this, m_table));
    }
}

// The site column's menu, with every site item cached by uuid; the suggestion is for the dive
// whose cell was prepared last.
void THViewControllerDives::rebuildSiteMenu()
{
    installSiteColumn();
    THDivesInspectorParts &parts = inspectorParts();
    // The cached actions belong to the old menu, so they are dropped before that menu is let go.
    // deleteLater leaves it alive until control returns to the event loop, in case it is still
    // handling an event.
    parts.siteToMenuItem.clear();
    if (parts.siteMenu)
        parts.siteMenu->deleteLater();
    parts.siteMenu = nullptr;
    const THSiteMenu::Tree tree =
        THSiteMenu::build(THSiteMenu::sortedSites(managedObjectContext()), parts.popupDive, parts.source());
    // Choosing a site only notes it in lastSelectedSite; the dive is changed later, by
    // assignSiteToRow. The last argument fills the cache of items.
    QMenu *menu = THSiteMenu::makeMenu(
        tree, [this](THManagedObject *site) { inspectorParts().lastSelectedSite = site; }, &parts.siteToMenuItem);
    if (!menu)
        return;
    // The pull-down's own title item: choosing it picks nothing.
    QAction *blank = new QAction(menu);
    blank->setObjectName(QStringLiteral("siteMenuBlankItem"));
    // In a menu without actions value(0) is null and insertAction appends, so the title item comes
    // first either way.
    menu->insertAction(menu->actions().value(0), blank);
    parts.siteMenu = menu;
}

void THViewControllerDives::popUpSiteMenuForRow(int row)
{
    THArrayController *dives = divesController();
    if (!dives || row < 0 || row >= dives->count())
        return;
    THDivesInspectorParts &parts = inspectorParts();
    // Must be set before the rebuild, which builds the menu for this dive. Clearing the last pick
    // keeps an earlier choice from being applied to this row.
    parts.popupDive = dives->arrangedObjects().value(row);
    parts.lastSelectedSite = nullptr;
    rebuildSiteMenu();
    if (!parts.siteMenu)
        return;
    QPoint at;
    if (m_table && m_model) {
        const QModelIndex index = m_model->index(row, m_model->columnOf(QStringLiteral("site")));
        const QRect cell = m_table->visualRect(index);
        at = m_table->viewport()->mapToGlobal(cell.bottomLeft());
    }
    QMenu *menu = parts.siteMenu;
    // QMenu hides before it triggers the chosen action, so the pick is not yet known here. On a
    // choice the order is hide, action sets lastSelectedSite, queued call assigns it; on a
    // dismissal the site stays null and assignSiteToRow returns.
    connect(
        menu, &QMenu::aboutToHide, this,
        [this, row] {
            // The pick (if any) is applied once the menu has delivered its action.
            QMetaObject::invokeMethod(
                this,
                [this, row] {
                    THDivesInspectorParts &p = inspectorParts();
                    THManagedObject *site = p.lastSelectedSite;
                    p.lastSelectedSite = nullptr;
                    assignSiteToRow(row, site);
                },
                Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    menu->popup(at);
}

void THViewControllerDives::assignSiteToRow(int row, THManagedObject *site)
{
    THArrayController *dives = divesController();
    // The row is checked again because the list may have changed while the menu was open. A null
    // site means that nothing was picked.
    if (!site || !dives || row < 0 || row >= dives->count())
        return;
    THManagedObject *dive = dives->arrangedObjects().value(row);
    // Choosing the site the dive already has ends here, so no undo step is made without a change.
    if (!dive || dive->objectForKey(THDiveKeys::relationshipDiveSite) == site)
        return;
    THInspectorCompletion::undoStep(managedObjectContext(), THLocalized(QStringLiteral("ChooseSite")),
                                    [&] { dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site); });
    // Reloads just the one cell that changed, then lets an existing inspector show the new site as
    // well.
    if (m_model)
        m_model->reloadCells({row}, m_model->columnOf(QStringLiteral("site")));
    if (THViewControllerInspector *inspector = inspectorController())
        inspector->refresh();
}
