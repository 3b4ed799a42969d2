#include "THParserRegistry.h"

#include "THParser.h"

#include "platform/THLog.h"

#include <QMutexLocker>
#include <algorithm>

THParserRegistry &THParserRegistry::shared()
{
    static THParserRegistry registry;
    static const bool linked = (linkBuiltInParsers(), true);
    (void)linked;
    return registry;
}

bool THParserRegistry::registerParser(const QString &parserType, int version, Factory factory)
{
    if (parserType.isEmpty() || version < 1 || !factory) {
        THLog(QStringLiteral("[Parser] Refused parser registration [%1] (%2)").arg(parserType).arg(version));
        return false;
    }
    QMutexLocker lock(&m_mutex);
    m_entries.insert(parserType, Entry{parserType, version, std::move(factory)});
    return true;
}

void THParserRegistry::unregisterParser(const QString &parserType)
{
    QMutexLocker lock(&m_mutex);
    m_entries.remove(parserType);
}

std::optional<THParserRegistry::Entry> THParserRegistry::entryForType(const QString &parserType) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_entries.constFind(parserType);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

int THParserRegistry::currentVersionForType(const QString &parserType) const
{
    const std::optional<Entry> entry = entryForType(parserType);
    return entry ? entry->version : 0;
}

std::unique_ptr<THParser> THParserRegistry::createParser(const QString &parserType, THDive *dive) const
{
    const std::optional<Entry> entry = entryForType(parserType);
    if (!entry)
        return nullptr;
    return entry->factory(dive);
}

QStringList THParserRegistry::parserTypes() const
{
    QMutexLocker lock(&m_mutex);
    QStringList types = m_entries.keys();
    std::sort(types.begin(), types.end());
    return types;
}
