#pragma once

#include <QString>
#include <QVariant>

// How a download treats dives the logbook already holds (setting "import.mode"):
// - AllDives: every dive is imported again, known or not;
// - CheckAll: known dives are skipped and the whole device is read;
// - OnlyNewDives: the download stops at the first known dive (devices deliver newest first).
enum class THImportMode {
    AllDives,
    CheckAll,
    OnlyNewDives,
};

namespace THImportModes {

inline const QString settingKey = QStringLiteral("import.mode");

// The stored form of a mode: its strings-table key ("ImportModeAllDives", "ImportModeCheckAll",
// "ImportModeOnlyNewDives"). The title shown for it is THLocalized of that key.
QString keyForMode(THImportMode mode);

// The mode a stored value names. The key is the stored form; a title as older versions stored
// it (the localised text of a key) is still understood. No value at all, and any other text (a
// title of another language), behave as CheckAll, so known dives are skipped and nothing is
// imported twice. (The application registers OnlyNewDives as the default.)
THImportMode modeFromValue(const QVariant &value);

// The mode in the settings now.
THImportMode currentMode();
// Stores the mode as its key.
void setCurrentMode(THImportMode mode);

}
