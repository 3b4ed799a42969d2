/*
 * Keeps two tables keyed by class name: one holds the makers, the other the importer types each
 * class reads with their input setters. The interchange importers are entered when a table is
 * first used; further ones arrive through registerClass and registerFileType. makeForFiles
 * consults both tables, makes the importer and hands it the files through the stored setter. The
 * tables are shared by all callers and have no lock.
 */
#include "THImporterFactory.h"

#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"
#include "download/THImporter.h"

#include <QHash>

namespace {

QHash<QString, THImporterFactory::Maker> &makers()
{
    // Built on the first call, so a registration that runs during static initialisation already
    // finds the table complete.
    static QHash<QString, THImporterFactory::Maker> table{
        {QStringLiteral("THImporter_ThalvonXML"), [] { return std::make_shared<THImporter_ThalvonXML>(); }},
        {QStringLiteral("THImporter_UDCF"), [] { return std::make_shared<THImporter_UDCF>(); }},
        {QStringLiteral("THImporter_UDDF"), [] { return std::make_shared<THImporter_UDDF>(); }}};
    return table;
}

// Importer types read by each class, with the setter that hands a file import's input over.
QHash<QString, QHash<QString, THImporterFactory::InputSetter>> &fileTypes()
{
    static QHash<QString, QHash<QString, THImporterFactory::InputSetter>> table = [] {
        QHash<QString, QHash<QString, THImporterFactory::InputSetter>> t;
        // The interchange formats, read by the importers of the interchange layer.
        t[QStringLiteral("THImporter_ThalvonXML")].insert(QStringLiteral("THImporterThalvonXML"),
                                                          &THImporterFactory::setInputOf<THImporter_ThalvonXML>);
        t[QStringLiteral("THImporter_UDCF")].insert(QStringLiteral("THImporterUDCF"), &THImporterFactory::setBaseInput);
        t[QStringLiteral("THImporter_UDDF")].insert(QStringLiteral("THImporterUDDF"), &THImporterFactory::setBaseInput);
        return t;
    }();
    return table;
}

}

void THImporterFactory::registerFileType(const QString &className, const QString &importerType, InputSetter setter)
{
    // Calling an empty std::function throws, so a missing setter is replaced here and makeForFiles
    // can call what it finds without a test.
    if (!setter)
        setter = &setBaseInput;
    fileTypes()[className].insert(importerType, std::move(setter));
}

void THImporterFactory::unregisterFileType(const QString &className, const QString &importerType)
{
    auto it = fileTypes().find(className);
    if (it == fileTypes().end())
        return;
    it->remove(importerType);
    // Drops the class's entry along with its last type.
    if (it->isEmpty())
        fileTypes().erase(it);
}

THImporterFactory::Maker THImporterFactory::maker(const QString &className)
{
    return makers().value(className);
}

THImporterFactory::InputSetter THImporterFactory::inputSetter(const QString &className, const QString &importerType)
{
    // An unknown class or type gives an empty setter; value, unlike operator[], adds no entry
    // while looking.
    return fileTypes().value(className).value(importerType);
}

bool THImporterFactory::readsFileType(const QString &className, const QString &importerType)
{
    // A file type may be registered before its class has a maker; until then it does not count as
    // readable.
    return hasClass(className) && fileTypes().value(className).contains(importerType);
}

std::shared_ptr<THImporter> THImporterFactory::makeForFiles(const QString &className, const QString &importerType,
                                                            THFileImportInput input, const QStringList &paths)
{
    if (!readsFileType(className, importerType))
        return nullptr;
    std::shared_ptr<THImporter> importer = make(className);
    if (importer) {
        // The setter runs first, then addInputFiles gets the whole list, even where the setter
        // took only the first path.
        fileTypes().value(className).value(importerType)(*importer, input, paths);
        importer->addInputFiles(paths);
    }
    return importer;
}

void THImporterFactory::setBaseInput(THImporter &importer, THFileImportInput input, const QStringList &paths)
{
    // With Filename and the paths a and b, only a is set; an empty list sets an empty name.
    if (input == THFileImportInput::Filename || input == THFileImportInput::Dm4Database)
        importer.setFilename(paths.value(0));
    else
        importer.setFilenames(paths);
}

void THImporterFactory::registerClass(const QString &className, Maker maker)
{
    // An empty maker removes the class, so putting back what maker returned for an unknown class
    // leaves it unregistered, and make never meets an empty function.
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
    // QHash gives its keys in no fixed order; sorting makes the list repeatable.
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
