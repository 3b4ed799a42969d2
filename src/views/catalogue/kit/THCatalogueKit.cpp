/*
 * Builds the widgets that catalogue views share and keeps their sort choice in the settings. The
 * make functions return widgets without a parent, so the caller owns each one until it goes into a
 * layout or window. The sort menu and the stored choice meet in an integer tag: a menu action
 * passes its tag to the callback given to addSortEntries, and chooseSort turns such a tag into an
 * order and a direction. The remaining functions act on a window, and the label is touched only
 * while the view is the one shown.
 */
#include "THCatalogueKit.h"

#include "app/THViewController.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace THCatalogueKit {

QWidget *makePage(const QString &buttonName, QToolButton **sortButton, QVBoxLayout **layout)
{
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addStretch(1);
    auto *button = new QToolButton;
    if (!buttonName.isEmpty())
        button->setObjectName(buttonName);
    button->setText(THLocalized(QStringLiteral("Sort options")));
    button->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(button);
    pageLayout->addLayout(bar);
    *sortButton = button;
    *layout = pageLayout;
    return page;
}

QWidget *makePanel(const QString &objectName, QSize size, bool minimum)
{
    auto *panel = new QWidget;
    panel->setObjectName(objectName);
    panel->resize(size);
    if (minimum)
        panel->setMinimumSize(size);
    return panel;
}

QWidget *makeBrowserPage(const QString &browserName, const QStringList &columnNames, QWidget *table, int tableStretch,
                         QList<QListWidget *> *columns)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *browser = new QSplitter(Qt::Horizontal);
    if (!browserName.isEmpty())
        browser->setObjectName(browserName);
    // The lists are appended to *columns, which is not emptied first, in the order in which the
    // splitter shows them.
    for (const QString &name : columnNames) {
        auto *column = new QListWidget;
        column->setObjectName(name);
        browser->addWidget(column);
        *columns << column;
    }
    browser->setMaximumHeight(160);
    layout->addWidget(browser);
    layout->addWidget(table, tableStretch);
    return page;
}

void addSortEntries(QMenu *menu, std::initializer_list<SortEntry> entries, QObject *context,
                    const std::function<void(int)> &sort)
{
    for (const SortEntry &entry : entries) {
        // A null title has to be caught before fromLatin1, and its tag is never read.
        if (!entry.title) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(THLocalized(QString::fromLatin1(entry.title)));
        action->setData(entry.tag);
        // The tag is copied because the entry belongs to the initializer list, which is gone by
        // the time the action is triggered.
        const int tag = entry.tag;
        QObject::connect(action, &QAction::triggered, context, [sort, tag] { sort(tag); });
    }
    menu->addSeparator();
}

SortChoice chooseSort(int tag, const QString &prefix, const QStringList &names)
{
    THSettings &settings = THSettings::shared();
    // The last order is the fallback, so the loop leaves its flag unread: with three names the
    // choice starts at 2 and only flags 0 and 1 are looked at, the first one set winning.
    SortChoice choice{int(names.size()) - 1, settings.boolValue(prefix + QStringLiteral("Asc"))};
    for (int order = 0; order + 1 < names.size(); ++order)
        if (settings.boolValue(prefix + names.at(order))) {
            choice.order = order;
            break;
        }
    // The direction tags are tested first, since 98 and 99 are also >= 0 and would otherwise be
    // taken as orders. A direction keeps the stored order, an order keeps the stored direction,
    // and -1 changes neither.
    if (tag == SortAscendingTag)
        choice.ascending = true;
    else if (tag == SortDescendingTag)
        choice.ascending = false;
    else if (tag >= 0)
        choice.order = tag;
    // Every flag is rewritten so that the previous order's flag is cleared: tag 1 with three names
    // stores false, true, false.
    for (int order = 0; order < names.size(); ++order)
        settings.setValue(prefix + names.at(order), choice.order == order);
    settings.setValue(prefix + QStringLiteral("Asc"), choice.ascending);
    settings.setValue(prefix + QStringLiteral("Desc"), !choice.ascending);
    return choice;
}

void save(THWindowController *window, THManagedObjectContext *context)
{
    if (window)
        window->saveAction();
    else if (context)
        static_cast<void>(context->save());
}

THWindowController *labelWindow(const THViewController *view)
{
    THWindowController *window = view ? view->windowController() : nullptr;
    return window && window->isVisibleController(view) ? window : nullptr;
}

void showCount(const THViewController *view, int count, const QString &oneKey, const QString &manyKey)
{
    // Zero takes the plural text too; only that text has a place for the number.
    if (THWindowController *window = labelWindow(view))
        window->updateStatusBarLabelWithString(count == 1 ? THLocalized(oneKey) : THLocalized(manyKey).arg(count));
}

}
