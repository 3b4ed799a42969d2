#pragma once

// Shared pieces of the file import tests: importers that record what the window hands them, put
// in the importer factory's place for a while, and a recording set of the dive list's photo
// operations.

#include "app/THDiveListPhotos.h"
#include "app/THImporterFactory.h"
#include "download/THImporter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace THFileImportTest {

// Every importer class and type the window starts files with.
inline const QList<QPair<QString, QString>> allFileKinds = {
    {QStringLiteral("THImporter_Shearwater"), QStringLiteral("THImporterShearwaterXML")},
    {QStringLiteral("THImporter_DiveLog"), QStringLiteral("THImporterDiveLog")},
    {QStringLiteral("THImporter_ThalvonXML"), QStringLiteral("THImporterThalvonXML")},
    {QStringLiteral("THImporter_Pelagic"), QStringLiteral("THImporterTypeOceanicTxt")},
    {QStringLiteral("THImporter_Divesoft"), QStringLiteral("THImporterDivesoft")},
    {QStringLiteral("THImporter_FIT"), QStringLiteral("THImporterFIT")},
    {QStringLiteral("THImporter_Seabear"), QStringLiteral("THImporterSeabearCSV")},
    {QStringLiteral("THImporter_Liquivision"), QStringLiteral("THImporterLVD")},
    {QStringLiteral("THImporter_Suunto"), QStringLiteral("THImporterSDE")},
    {QStringLiteral("THImporter_Divemate"), QStringLiteral("THImporterDivemate")},
    {QStringLiteral("THImporter_SQL"), QStringLiteral("THImporterSQL")},
    {QStringLiteral("THImporter_VMS"), QStringLiteral("THImporterVMS")},
    {QStringLiteral("THImporter_UDCF"), QStringLiteral("THImporterUDCF")},
    {QStringLiteral("THImporter_UDDF"), QStringLiteral("THImporterUDDF")},
};

// One start as the importer saw it.
struct Start {
    QString importerClass;
    QString type; // the importer type the run was started with
    QString input; // the input operation: "filename", "setFilenames", "setDocuments", ...
    QStringList paths; // what the input operation received
    QString filename; // the run's file name
};

inline QString inputName(THFileImportInput input)
{
    switch (input) {
    case THFileImportInput::Filename:
        return QStringLiteral("filename");
    case THFileImportInput::Filenames:
        return QStringLiteral("setFilenames");
    case THFileImportInput::Documents:
        return QStringLiteral("setDocuments");
    case THFileImportInput::Dm4Database:
        return QStringLiteral("setDm4Database");
    case THFileImportInput::Dm4Data:
        return QStringLiteral("setDm4Data");
    case THFileImportInput::XmlDocuments:
        return QStringLiteral("setXmlDocuments");
    }
    return {};
}

// Every start, in order (runs end on their own thread, so the list is guarded).
struct Journal {
    QMutex mutex;
    QList<Start> starts;
    // Calls of the recording photo operations and of the starts, in order.
    QStringList events;
    void add(const QString &event)
    {
        QMutexLocker lock(&mutex);
        events.append(event);
    }
};
inline Journal &journal()
{
    static Journal j;
    return j;
}

// Records its input and its start, then completes with no dives.
class RecordingImporter : public THImporter {
public:
    explicit RecordingImporter(QString importerClass) : m_class(std::move(importerClass)) {}
    void import() override
    {
        Start start;
        start.importerClass = m_class;
        start.type = deviceType();
        start.input = input;
        start.paths = paths;
        start.filename = filename();
        {
            QMutexLocker lock(&journal().mutex);
            journal().starts.append(start);
        }
        if (onImport)
            onImport(*this);
        importCompletedWithNewDives(0);
    }
    QString input;
    QStringList paths;
    std::function<void(RecordingImporter &)> onImport;

private:
    QString m_class;
};

// Puts recording importers in place of the given classes and types while alive; what was
// registered before comes back afterwards. With recording off, the types are only taken away
// (their kinds cannot be imported while the guard lives).
class FactoryGuard {
public:
    FactoryGuard(const QList<QPair<QString, QString>> &classesAndTypes, bool recording = true)
        : m_pairs(classesAndTypes)
    {
        for (const auto &[cls, type] : m_pairs) {
            if (!m_makers.contains(cls))
                m_makers.insert(cls, THImporterFactory::maker(cls));
            m_setters.append(THImporterFactory::inputSetter(cls, type));
            if (!recording) {
                THImporterFactory::unregisterFileType(cls, type);
                continue;
            }
            THImporterFactory::registerClass(cls, [cls] { return std::make_shared<RecordingImporter>(cls); });
            THImporterFactory::registerFileType(
                cls, type, [cls](THImporter &importer, THFileImportInput input, const QStringList &paths) {
                    // Written down when the window hands the files over, on its own thread.
                    journal().add(QStringLiteral("start:") + cls);
                    auto &recorder = dynamic_cast<RecordingImporter &>(importer);
                    recorder.input = inputName(input);
                    recorder.paths = paths;
                    if (input == THFileImportInput::Filename)
                        importer.setFilename(paths.value(0));
                });
        }
        QMutexLocker lock(&journal().mutex);
        journal().starts.clear();
        journal().events.clear();
    }
    ~FactoryGuard()
    {
        for (qsizetype i = 0; i < m_pairs.size(); ++i) {
            const auto &[cls, type] = m_pairs.at(i);
            if (m_setters.at(i))
                THImporterFactory::registerFileType(cls, type, m_setters.at(i));
            else
                THImporterFactory::unregisterFileType(cls, type);
        }
        for (auto it = m_makers.begin(); it != m_makers.end(); ++it) {
            if (it.value())
                THImporterFactory::registerClass(it.key(), it.value());
            else
                THImporterFactory::unregisterClass(it.key());
        }
    }
    QList<Start> starts() const
    {
        QMutexLocker lock(&journal().mutex);
        return journal().starts;
    }

private:
    QList<QPair<QString, QString>> m_pairs;
    QHash<QString, THImporterFactory::Maker> m_makers;
    QList<THImporterFactory::InputSetter> m_setters;
};

// The dive list's photo operations, writing down each call, while alive.
class RecordingPhotos {
public:
    RecordingPhotos()
    {
        {
            QMutexLocker lock(&journal().mutex);
            journal().events.clear();
        }
        THDiveListPhotos::Operations operations;
        operations.addImagesWithPath = [](THViewController *, const QString &path, bool recursive) {
            journal().add(
                QStringLiteral("addImagesWithPath:%1:%2").arg(QFileInfo(path).fileName()).arg(recursive ? 1 : 0));
        };
        operations.addTemporaryImageToSelectedDives = [this](THViewController *, const QString &path) {
            temporaryImages.append(path);
            journal().add(QStringLiteral("addTemporaryImageToSelectedDives"));
        };
        operations.updateDatasource = [](THViewController *) { journal().add(QStringLiteral("updateDatasource")); };
        THDiveListPhotos::registerOperations(operations);
    }
    ~RecordingPhotos() { THDiveListPhotos::unregisterOperations(); }
    QStringList temporaryImages;
};

// The start of an XML document with a document type declaration naming a system identifier.
inline QByteArray doctype(const char *root, const QString &systemId)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + QByteArray(root) + " SYSTEM \"" + systemId.toUtf8() + "\">\n";
}

// Writes a file of the test.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes = QByteArray())
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

}
