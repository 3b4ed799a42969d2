#pragma once

#include <QList>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QWidget;

// The controls of the preference panes, each tied to one setting: it shows the setting's value,
// writes the setting when the diver changes it (then runs the pane's reaction, such as posting
// a notification) and follows changes of the setting made elsewhere while it exists.
namespace THPreferencesBindings {

// A check box for a Boolean setting, titled with the localised text of titleKey.
QCheckBox *checkBox(const QString &titleKey, const QString &settingKey, const std::function<void()> &changed = {});

// A pop-up for an integer setting holding the index of the chosen title.
QComboBox *indexPopup(const QStringList &titles, const QString &settingKey, const std::function<void()> &changed = {});

// One field of the dive list and of the CSV dive export: its name (the part after "column." or
// "csv.") and the localisation key of its title.
struct Field {
    QString name;
    QString titleKey;
};
// Every field either of the two knows, in the dive list's order.
const QList<Field> &diveFields();

// Check boxes for the fields whose "<prefix><name>" setting is registered, laid out in columns
// (columnCount of them, filled top to bottom) in the order of diveFields.
QGridLayout *fieldGrid(const QString &prefix, int columnCount, const std::function<void()> &changed = {});

}
