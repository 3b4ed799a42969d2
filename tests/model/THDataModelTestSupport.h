#pragma once

// A logbook store in a temporary folder with the real data model, for the entity tests. The
// data location (XDG_DATA_HOME) points into the same folder, so the image folders are fresh
// for each test too.

#include "model/THDataModel.h"

#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THUndoManager.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

namespace THModelTest {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        ASSERT_TRUE(THDataModel::currentModel());
        open();
    }

    void TearDown() override
    {
        m_context.reset();
        m_coordinator.reset();
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    }

    // A new coordinator and main context on the store file (the old context is dropped).
    void open()
    {
        m_context.reset();
        m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(m_coordinator->addPersistentStore(storePath(), {}, &error)) << error.toString().toStdString();
        m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
    }

    void enableUndo() { m_context->setUndoManager(std::make_shared<THUndoManager>()); }

    void save()
    {
        THError error;
        ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
    }

    template <typename T> T *insert() { return m_context->insertNewObject<T>(T::entityName()); }
    THManagedObject *insert(const QString &entity) { return m_context->insertNewObjectForEntityForName(entity); }

    QList<THManagedObject *> all(const QString &entity)
    {
        return m_context->executeFetchRequest(THFetchRequest(entity));
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("Thalvon.sqlite")); }
    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

    // Writes a small file (making its folder) and returns its path.
    static QString writeFile(const QString &path, const QByteArray &bytes = QByteArrayLiteral("picture"))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    THManagedObjectContext &context() { return *m_context; }

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

}
