#include "app/preferences/THPreferencesTableViewController.h"

#include "app/preferences/THPreferencesBindings.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

QString THPreferencesTableViewController::title() const
{
    return THLocalized(QStringLiteral("PreferencesTitleTable"));
}

QIcon THPreferencesTableViewController::image() const
{
    return QIcon(QStringLiteral(":/icons/preferences_columns.svg"));
}

void THPreferencesTableViewController::tablePreferencesChanged()
{
    THNotificationCenter::defaultCenter().post(QStringLiteral("THNotificationColumnsChanged"));
}

QWidget *THPreferencesTableViewController::makeView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("PreferencesTableColumns"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(new QLabel(THLocalized(QStringLiteral("PreferencesTableIntro"))));
    layout->addLayout(
        THPreferencesBindings::fieldGrid(QStringLiteral("column."), 3, [this] { tablePreferencesChanged(); }));
    layout->addStretch(1);
    return view;
}
