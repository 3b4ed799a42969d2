#include "THDiveIdentifierIndex.h"

#include "download/THImportMode.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

bool THDiveIdentifierIndex::load(THManagedObjectContext *context)
{
    m_identifiers.clear();
    m_hasNull = false;
    m_loaded = false;
    if (!context)
        return false;
    THFetchRequest request(QStringLiteral("Dive"));
    request.setPropertiesToFetch({QStringLiteral("identifier")});
    THError error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    if (!error.isNull()) {
        THLog(QStringLiteral("[Importer] Could not read the logbook's dive identifiers: %1").arg(error.toString()));
        return false;
    }
    for (const QVariantMap &row : rows)
        insert(row.value(QStringLiteral("identifier")).toString());
    m_loaded = true;
    return true;
}

void THDiveIdentifierIndex::insert(const QString &identifier)
{
    if (identifier.isNull())
        m_hasNull = true;
    else
        m_identifiers.insert(identifier);
}

DiveExistsResult THDiveIdentifierIndex::check(const QString &identifier) const
{
    const THImportMode mode = THImportModes::currentMode();
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    if (!m_loaded)
        return DiveExistsSkip;
    const bool known = identifier.isNull() ? m_hasNull : m_identifiers.contains(identifier);
    if (!known)
        return DiveExistsNew;
    return mode == THImportMode::OnlyNewDives ? DiveExistsStop : DiveExistsSkip;
}
