/*
 * Answers duplicate questions from two in-memory sets, each filled by one fetch when first needed.
 * The identifier set serves check() and is extended by add(); the set of identifier and computer
 * pairs is separate, and add() does not touch it. A failed fetch for either set lands in
 * m_loadError, and load() takes an error found there as final.
 */
#include "THKnownDives.h"

#include "download/THImportMode.h"
#include "model/THDive.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreError.h"
#include "model/THEntityKeys.h"

bool THKnownDives::load()
{
    if (m_identifiers)
        return true;
    // A failure is remembered, so later checks do not repeat the fetch. An error left by
    // hasIdentifierOnComputer() counts here too if the identifiers were not loaded before it.
    if (!m_loadError.isNull())
        return false;
    THManagedObjectContext *context = m_importer.managedObjectContext();
    if (!context) {
        m_loadError = THMakeStoreError(THStoreErrorNoStore);
        return false;
    }
    THFetchRequest request(THDive::entityName());
    request.setPropertiesToFetch({THDiveKeys::identifier});
    THError error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    if (!error.isNull()) {
        THLog(QStringLiteral("[Importer] The logbook's dive identifiers could not be read: %1").arg(error.toString()));
        m_loadError = error;
        return false;
    }
    QSet<QString> identifiers;
    identifiers.reserve(rows.size());
    for (const QVariantMap &row : rows) {
        const QVariant value = row.value(THDiveKeys::identifier);
        // A dive without an identifier is left out, as toString() would make it an empty string
        // that counts as known.
        if (value.isValid() && !value.isNull())
            identifiers.insert(value.toString());
    }
    m_identifiers = std::move(identifiers);
    return true;
}

DiveExistsResult THKnownDives::check(const QString &identifier)
{
    const THImportMode mode = THImportModes::currentMode();
    // This mode needs no identifiers, so it returns before load() and works even when the logbook
    // cannot be read.
    if (mode == THImportMode::AllDives)
        return DiveExistsNew;
    if (!load())
        return DiveExistsSkip;
    if (!m_identifiers->contains(identifier))
        return DiveExistsNew;
    return mode == THImportMode::OnlyNewDives ? DiveExistsStop : DiveExistsSkip;
}

void THKnownDives::add(const QString &identifier)
{
    // Before load() there is no set to extend. After it, an added identifier makes a second dive
    // with the same one in this import a duplicate.
    if (m_identifiers)
        m_identifiers->insert(identifier);
}

bool THKnownDives::hasIdentifierOnComputer(const QString &identifier, const QString &computer)
{
    if (!m_onComputers) {
        QSet<QPair<QString, QString>> pairs;
        if (THManagedObjectContext *context = m_importer.managedObjectContext()) {
            THFetchRequest request(THDive::entityName());
            request.setPropertiesToFetch({THDiveKeys::identifier, THDiveKeys::computer});
            THError error;
            for (const QVariantMap &row : context->executeFetchRequestForDictionaries(request, &error))
                pairs.insert(
                    {row.value(THDiveKeys::identifier).toString(), row.value(THDiveKeys::computer).toString()});
            if (!error.isNull()) {
                THLog(QStringLiteral("[Importer] The logbook's dives could not be read: %1").arg(error.toString()));
                // An earlier error is kept, so loadError() names the first failure.
                if (m_loadError.isNull())
                    m_loadError = error;
            }
        }
        m_onComputers = std::move(pairs);
    }
    return m_onComputers->contains({identifier, computer});
}
