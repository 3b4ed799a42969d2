#include "app/preferences/THPreferencesGeneralViewController.h"

#include "app/preferences/THPreferencesBindings.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "util/THUtilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace THPreferencesBindings;

QString THPreferencesGeneralViewController::title() const
{
    return THLocalized(QStringLiteral("PreferencesTitleGeneral"));
}

QIcon THPreferencesGeneralViewController::image() const
{
    return QIcon(QStringLiteral(":/icons/preferences_general.svg"));
}

QStringList THPreferencesGeneralViewController::unitTypes() const
{
    return THUtilities::unitTypes();
}

void THPreferencesGeneralViewController::unitPreferencesChanged()
{
    THNotificationCenter::defaultCenter().post(QStringLiteral("THNotificationUnitsChanged"));
}

void THPreferencesGeneralViewController::alarmPreferencesChanged()
{
    THNotificationCenter::defaultCenter().post(QStringLiteral("THNotificationAlarmsChanged"));
}

void THPreferencesGeneralViewController::timeDisplayPreferencesChanged()
{
    THNotificationCenter::defaultCenter().post(QStringLiteral("THNotificationTimeDisplayChanged"));
}

void THPreferencesGeneralViewController::openDataDirectory()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(THUtilities::applicationSupportFolder()));
}

QWidget *THPreferencesGeneralViewController::makeView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("PreferencesGeneral"));
    auto *form = new QFormLayout(view);
    form->setContentsMargins(24, 20, 24, 20);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    form->addRow(THLocalized(QStringLiteral("PreferencesUnits")),
                 indexPopup(unitTypes(), QStringLiteral("units"), [this] { unitPreferencesChanged(); }));

    auto *profile = new QVBoxLayout;
    profile->setSpacing(4);
    profile->addWidget(checkBox(QStringLiteral("PreferencesShowAlarms"), QStringLiteral("showAlarms"),
                                [this] { alarmPreferencesChanged(); }));
    profile->addWidget(checkBox(QStringLiteral("PreferencesShowImages"), QStringLiteral("showImages")));
    profile->addWidget(checkBox(QStringLiteral("PreferencesProfilePopup"), QStringLiteral("THPreferenceProfilePopup")));
    profile->addWidget(
        checkBox(QStringLiteral("PreferencesProfileAscents"), QStringLiteral("THPreferenceProfileAscents")));
    profile->addWidget(
        checkBox(QStringLiteral("PreferencesProfileRealTime"), QStringLiteral("THPreferenceProfileRealTime")));
    profile->addWidget(
        checkBox(QStringLiteral("PreferencesNormaliseDepths"), QStringLiteral("THPreferenceNormaliseProfileDepths")));
    form->addRow(THLocalized(QStringLiteral("PreferencesProfile")), profile);

    form->addRow(THLocalized(QStringLiteral("PreferencesTimes")),
                 checkBox(QStringLiteral("PreferencesShortTimes"), QStringLiteral("THPreferencePreferShortTimes"),
                          [this] { timeDisplayPreferencesChanged(); }));

    auto *import = new QVBoxLayout;
    import->setSpacing(4);
    import->addWidget(checkBox(QStringLiteral("PreferencesBottomTime"), QStringLiteral("preferBottomTime")));
    import->addWidget(checkBox(QStringLiteral("PreferencesNumberByDiver"), QStringLiteral("numberBasedOnDiver")));
    import->addWidget(
        checkBox(QStringLiteral("PreferencesMergeCheck"), QStringLiteral("performMergeCheckAfterImport")));
    form->addRow(THLocalized(QStringLiteral("PreferencesImport")), import);

    auto *warnings = new QVBoxLayout;
    warnings->setSpacing(4);
    warnings->addWidget(checkBox(QStringLiteral("PreferencesWarnDelete"), QStringLiteral("warnBeforeDeletingItems")));
    warnings->addWidget(
        checkBox(QStringLiteral("PreferencesWarnCobalt"), QStringLiteral("warnBeforeDownloadingCobalt")));
    form->addRow(THLocalized(QStringLiteral("PreferencesWarnings")), warnings);

    auto *open = new QPushButton(THLocalized(QStringLiteral("PreferencesOpenDataFolder")));
    open->setObjectName(QStringLiteral("openDataDirectory"));
    connect(open, &QPushButton::clicked, this, [this] { openDataDirectory(); });
    form->addRow(THLocalized(QStringLiteral("PreferencesData")), open);
    return view;
}
