#include "THImportMode.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"

namespace THImportModes {

QString keyForMode(THImportMode mode)
{
    switch (mode) {
    case THImportMode::AllDives:
        return QStringLiteral("ImportModeAllDives");
    case THImportMode::CheckAll:
        return QStringLiteral("ImportModeCheckAll");
    case THImportMode::OnlyNewDives:
        return QStringLiteral("ImportModeOnlyNewDives");
    }
    return QStringLiteral("ImportModeOnlyNewDives");
}

THImportMode modeFromValue(const QVariant &value)
{
    // No stored mode at all is treated like an unknown one: known dives are skipped and the
    // download goes on.
    if (!value.isValid() || value.isNull())
        return THImportMode::CheckAll;
    const QString text = value.toString();
    for (THImportMode mode : {THImportMode::AllDives, THImportMode::OnlyNewDives, THImportMode::CheckAll}) {
        const QString key = keyForMode(mode);
        if (text == key || text == THLocalized(key))
            return mode;
    }
    return THImportMode::CheckAll;
}

THImportMode currentMode()
{
    return modeFromValue(THSettings::shared().value(settingKey));
}

void setCurrentMode(THImportMode mode)
{
    THSettings::shared().setValue(settingKey, keyForMode(mode));
}

}
