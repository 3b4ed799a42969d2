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
    request.setPropertiesToFetch({QStringLiteral("identifier"), QStringLiteral("rawDate")});
    THError error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    if (!error.isNull()) {
        THLog(QStringLiteral("[Importer] Could not read the logbook's dive identifiers: %1").arg(error.toString()));
        return false;
    }
    for (const QVariantMap &row : rows)
        insert(row.value(QStringLiteral("identifier")).toString(), row.value(QStringLiteral("rawDate")).toDateTime());
    m_loaded = true;
    return true;
}

void THDiveIdentifierIndex::insert(const QString &identifier, const QDateTime &start)
{
    if (identifier.isNull()) {
        m_hasNull = true;
        if (start.isValid())
            m_nullStarts.append(start.toMSecsSinceEpoch());
        return;
    }
    m_identifiers.insert(identifier);
    if (start.isValid())
        m_starts[identifier].append(start.toMSecsSinceEpoch());
}

DiveExistsResult THDiveIdentifierIndex::check(const QString &identifier, const QDateTime &start) const
{
    if (THImportModes::currentMode() == THImportMode::AllDives)
        return DiveExistsNew;
    if (!m_loaded)
        return DiveExistsSkip;
    return answer(isKnown(identifier, start));
}

bool THDiveIdentifierIndex::isKnown(const QString &identifier, const QDateTime &start) const
{
    if (!m_loaded)
        return true;
    if (identifier.isNull())
        return start.isValid() ? m_nullStarts.contains(start.toMSecsSinceEpoch()) : m_hasNull;
    const auto it = m_starts.constFind(identifier);
    const bool known = it != m_starts.constEnd() && start.isValid() && it->contains(start.toMSecsSinceEpoch());
    return known || (!start.isValid() && m_identifiers.contains(identifier));
}

DiveExistsResult THDiveIdentifierIndex::answer(bool known) const
{
    if (!known)
        return DiveExistsNew;
    return THImportModes::currentMode() == THImportMode::OnlyNewDives ? DiveExistsStop : DiveExistsSkip;
}

DiveExistsResult THDiveIdentifierIndex::check(const QString &identifier) const
{
    const THImportMode mode = THImportModes::currentMode();
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    if (!m_loaded)
        return DiveExistsSkip;
    return answer(identifier.isNull() ? m_hasNull : m_identifiers.contains(identifier));
}
