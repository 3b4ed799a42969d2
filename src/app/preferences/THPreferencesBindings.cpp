/*
 * Builds check boxes and pop-ups that are bound to settings in both directions. A change by the
 * diver writes the setting and then runs the caller's reaction; a change of the setting comes back
 * through an observer that updates the widget with its signals blocked, so the two directions do
 * not feed each other. The field grid reuses the check boxes for a whole family of settings, whose
 * keys are made from a prefix and the names in one shared table.
 */
#include "app/preferences/THPreferencesBindings.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>

namespace {

// Ties the widget's life to an observer of the setting.
void follow(QWidget *widget, const QString &settingKey, const std::function<void(const QVariant &)> &update)
{
    // The update function holds a bare pointer to the widget, so the observer must go when the
    // widget does; otherwise the next change of the setting would write to a deleted object. The
    // id is captured by value because this function has long returned by then.
    const int id = THSettings::shared().observe(settingKey, update);
    QObject::connect(widget, &QObject::destroyed, [id] { THSettings::shared().removeObserver(id); });
}

}

QCheckBox *THPreferencesBindings::checkBox(const QString &titleKey, const QString &settingKey,
                                           const std::function<void()> &changed)
{
    auto *box = new QCheckBox(THLocalized(titleKey));
    // The setting key doubles as the object name, so the control can be found by the setting it
    // edits.
    box->setObjectName(settingKey);
    // Set before toggled is connected, so showing the stored value neither writes it back nor runs
    // the reaction.
    box->setChecked(THSettings::shared().boolValue(settingKey));
    QObject::connect(box, &QCheckBox::toggled, box, [settingKey, changed](bool on) {
        // Written before the reaction runs, so that code reading the setting in changed sees the
        // new value.
        THSettings::shared().setValue(settingKey, on);
        if (changed)
            changed();
    });
    follow(box, settingKey, [box](const QVariant &value) {
        // Unlike clicked, toggled also fires for setChecked. Without the blocker a change made
        // elsewhere would write the setting a second time and run the reaction as if the diver had
        // clicked.
        const QSignalBlocker blocker(box);
        box->setChecked(value.toBool());
    });
    return box;
}

QComboBox *THPreferencesBindings::indexPopup(const QStringList &titles, const QString &settingKey,
                                             const std::function<void()> &changed)
{
    auto *popup = new QComboBox;
    popup->setObjectName(settingKey);
    popup->addItems(titles);
    // The stored number is the row itself, so reordering the titles changes the meaning of values
    // already saved. A number past the last title leaves nothing selected.
    popup->setCurrentIndex(THSettings::shared().intValue(settingKey));
    // Sent only for a choice by the diver, and also when the current entry is picked again; the
    // setting is then rewritten and the reaction runs although the value is the same.
    QObject::connect(popup, &QComboBox::activated, popup, [settingKey, changed](int index) {
        THSettings::shared().setValue(settingKey, index);
        if (changed)
            changed();
    });
    follow(popup, settingKey, [popup](const QVariant &value) {
        const QSignalBlocker blocker(popup);
        popup->setCurrentIndex(value.toInt());
    });
    return popup;
}

const QList<THPreferencesBindings::Field> &THPreferencesBindings::diveFields()
{
    // Built on the first call and shared by reference afterwards. The names are parts of setting
    // keys, so changing one cuts it off from its saved setting. Titles are not unique: rmvRate and
    // rmv share one, so only the name identifies a field.
    static const QList<Field> fields{
        {QStringLiteral("diveNumber"), QStringLiteral("ColDiveNumber")},
        {QStringLiteral("repetitiveDiveNumber"), QStringLiteral("ColRepDiveNumber")},
        {QStringLiteral("date"), QStringLiteral("ColDate")},
        {QStringLiteral("site"), QStringLiteral("ColSiteName")},
        {QStringLiteral("location"), QStringLiteral("ColLocation")},
        {QStringLiteral("country"), QStringLiteral("ColCountry")},
        {QStringLiteral("gpsLat"), QStringLiteral("ColGPSLat")},
        {QStringLiteral("gpsLon"), QStringLiteral("ColGPSLon")},
        {QStringLiteral("maxDepth"), QStringLiteral("ColMaxDepth")},
        {QStringLiteral("averageDepth"), QStringLiteral("ColAvgDepth")},
        {QStringLiteral("totalDuration"), QStringLiteral("ColTotalDuration")},
        {QStringLiteral("bottomTime"), QStringLiteral("ColBottomTime")},
        {QStringLiteral("surfaceInterval"), QStringLiteral("ColSurfaceInterval")},
        {QStringLiteral("tempLow"), QStringLiteral("ColTempLow")},
        {QStringLiteral("tempHigh"), QStringLiteral("ColTempHigh")},
        {QStringLiteral("airTemp"), QStringLiteral("ColAirTemp")},
        {QStringLiteral("sacRate"), QStringLiteral("ColSacRate")},
        {QStringLiteral("rmvRate"), QStringLiteral("ColRMV")},
        {QStringLiteral("rmv"), QStringLiteral("ColRMV")},
        {QStringLiteral("airStart"), QStringLiteral("ColPressureStart")},
        {QStringLiteral("airEnd"), QStringLiteral("ColPressureEnd")},
        {QStringLiteral("airUsed"), QStringLiteral("ColPressureUsed")},
        {QStringLiteral("tanks"), QStringLiteral("ColTanks")},
        {QStringLiteral("oxygenContent"), QStringLiteral("ColOxygenContent")},
        {QStringLiteral("nitroxEnrichment"), QStringLiteral("PreferencesFieldNitrox")},
        {QStringLiteral("gasModel"), QStringLiteral("ColGasModel")},
        {QStringLiteral("decoModel"), QStringLiteral("ColDecoModel")},
        {QStringLiteral("setPointLow"), QStringLiteral("ColSetPointLow")},
        {QStringLiteral("setPointHigh"), QStringLiteral("ColSetPointHigh")},
        {QStringLiteral("scrubberBrand"), QStringLiteral("ColScrubberBrand")},
        {QStringLiteral("scrubberBefore"), QStringLiteral("ColScrubberBefore")},
        {QStringLiteral("scrubberAfter"), QStringLiteral("ColScrubberAfter")},
        {QStringLiteral("rating"), QStringLiteral("ColRating")},
        {QStringLiteral("computer"), QStringLiteral("ColDiveComputer")},
        {QStringLiteral("computerSerial"), QStringLiteral("ColDiveComputerSerial")},
        {QStringLiteral("diver"), QStringLiteral("ColDiver")},
        {QStringLiteral("buddies"), QStringLiteral("ColBuddies")},
        {QStringLiteral("certification"), QStringLiteral("ColCertification")},
        {QStringLiteral("diveMaster"), QStringLiteral("ColDiveMaster")},
        {QStringLiteral("diveOperator"), QStringLiteral("ColDiveOperator")},
        {QStringLiteral("boatName"), QStringLiteral("ColBoatName")},
        {QStringLiteral("boatCaptain"), QStringLiteral("ColBoatCaptain")},
        {QStringLiteral("tags"), QStringLiteral("ColTags")},
        {QStringLiteral("types"), QStringLiteral("ColDiveType")},
        {QStringLiteral("visibility"), QStringLiteral("ColVisibility")},
        {QStringLiteral("waterType"), QStringLiteral("ColWaterType")},
        {QStringLiteral("weight"), QStringLiteral("ColWeight")},
        {QStringLiteral("crittersCount"), QStringLiteral("ColCrittersCount")},
        {QStringLiteral("photosCount"), QStringLiteral("ColPhotos")},
        {QStringLiteral("notes"), QStringLiteral("ColNotes")},
        {QStringLiteral("dateAdded"), QStringLiteral("ColDateAdded")},
    };
    return fields;
}

QGridLayout *THPreferencesBindings::fieldGrid(const QString &prefix, int columnCount,
                                              const std::function<void()> &changed)
{
    // Collected first, because the number of rows depends on how many fields pass the test below.
    QList<QCheckBox *> boxes;
    for (const Field &field : diveFields()) {
        const QString key = prefix + field.name;
        // A registered default is what makes a field belong to the prefix. With "csv." and
        // diveNumber the key is "csv.diveNumber"; if no default is registered for it, the field
        // gets no box and leaves no gap.
        if (THSettings::shared().registeredDefault(key).isValid())
            boxes.append(checkBox(field.titleKey, key, changed));
    }
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    // With no boxes rows would be 0, and the modulo and division in the loop would divide by zero.
    if (boxes.isEmpty())
        return grid;
    // At least one column, so that a zero or negative columnCount cannot become the divisor.
    const int columns = std::max(columnCount, 1);
    // Rounds up so that the last boxes find a place. Seven boxes in three columns give (7 + 2) / 3
    // = 3 rows, and box 4 lands in row 4 % 3 = 1, column 4 / 3 = 1. Four boxes give 2 rows and
    // fill only two of the three columns.
    const int rows = (int(boxes.size()) + columns - 1) / columns;
    for (int i = 0; i < boxes.size(); ++i)
        grid->addWidget(boxes[i], i % rows, i / rows);
    return grid;
}
