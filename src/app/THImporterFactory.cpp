#include "THImporterFactory.h"

#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"

#include <QHash>

namespace {

QHash<QString, THImporterFactory::Maker> &makers()
{
    static QHash<QString, THImporterFactory::Maker> table{
        {QStringLiteral("THImporter_ThalvonXML"), [] { return std::make_shared<THImporter_ThalvonXML>(); }},
        {QStringLiteral("THImporter_UDCF"), [] { return std::make_shared<THImporter_UDCF>(); }},
        {QStringLiteral("THImporter_UDDF"), [] { return std::make_shared<THImporter_UDDF>(); }}};
    return table;
}

}

void THImporterFactory::registerClass(const QString &className, Maker maker)
{
    if (maker)
        makers().insert(className, std::move(maker));
    else
        makers().remove(className);
}

void THImporterFactory::unregisterClass(const QString &className)
{
    makers().remove(className);
}

bool THImporterFactory::hasClass(const QString &className)
{
    return makers().contains(className);
}

QStringList THImporterFactory::registeredClasses()
{
    QStringList names = makers().keys();
    names.sort();
    return names;
}

std::shared_ptr<THImporter> THImporterFactory::make(const QString &className)
{
    const auto it = makers().constFind(className);
    if (it == makers().constEnd())
        return nullptr;
    return (*it)();
}
