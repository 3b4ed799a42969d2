#include "THFailingLogbook.h"

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "support/THDamagedTable.h"
#include "support/THNoKeysLeftLogbook.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>

namespace THForeignTest {

namespace {

const char *faultName(LogbookFault fault)
{
    switch (fault) {
    case LogbookFault::UnreadableDives:
        return "dives that cannot be read";
    case LogbookFault::ReadOnly:
        return "open read-only";
    case LogbookFault::NoKeysLeft:
        return "no key left";
    }
    return "";
}

// Every file below the folder.
QSet<QString> filesBelow(const QString &folder)
{
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

}

bool FailingLogbookTest::openStore(const QString &path, bool readOnly)
{
    m_context.reset();
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    QVariantMap options;
    if (readOnly)
        options.insert(THStoreOption::ReadOnly, true);
    if (!m_coordinator->addPersistentStore(path, options, &error)) {
        ADD_FAILURE() << error.toString().toStdString();
        return false;
    }
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
    return true;
}

bool FailingLogbookTest::openFailingLogbook(LogbookFault fault, const QString &path)
{
    if (!openStore(path, false))
        return false;
    // Two dives the files do not hold.
    for (int i = 1; i <= 2; ++i) {
        THManagedObject *dive = context().insertNewObjectForEntityForName(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("KNOWN-%1").arg(i));
        dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2001, 2, i), QTime(9, 0), Qt::UTC));
    }
    THError error;
    if (!context().save(&error)) {
        ADD_FAILURE() << error.toString().toStdString();
        return false;
    }
    m_context.reset();
    m_coordinator.reset();
    switch (fault) {
    case LogbookFault::UnreadableDives: {
        const QString table = THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table;
        if (!THTest::damageTablePages(path, table)) {
            ADD_FAILURE() << "the dives' table was not damaged";
            return false;
        }
        return openStore(path, false);
    }
    case LogbookFault::ReadOnly:
        return openStore(path, true);
    case LogbookFault::NoKeysLeft:
        THTest::useUpKeys(path);
        return openStore(path, false);
    }
    return false;
}

void FailingLogbookTest::expectEveryFaultReported(const Maker &make, const QList<LogbookFault> &faults)
{
    for (const LogbookFault fault : faults) {
        SCOPED_TRACE(faultName(fault));
        const QString path = tempPath(QStringLiteral("Logbook%1.sqlite").arg(++m_logbooks));
        if (!openFailingLogbook(fault, path))
            continue;
        const QString folder = tempPath(QStringLiteral("input%1").arg(m_logbooks));
        QDir().mkpath(folder);
        std::shared_ptr<THImporter> importer = make(folder);
        if (!importer)
            return;
        importer->setPsc(m_coordinator);

        // What the store says when the window tries the same: a new item saved, or the dives read.
        QString storeSays;
        if (fault != LogbookFault::UnreadableDives) {
            context().insertNewObjectForEntityForName(QStringLiteral("Buddy"));
            THError error = context().insertRefusal();
            if (error.isNull()) {
                EXPECT_FALSE(context().save(&error));
            }
            storeSays = error.message;
            context().rollback();
        }
        const QByteArray before = readFile(path);
        const QSet<QString> homeBefore = filesBelow(m_home->path());

        RecordingHost host(&context());
        ASSERT_TRUE(runToEnd(importer, host));
        EXPECT_EQ(host.endCount, 1);

        if (fault == LogbookFault::UnreadableDives) {
            THError error;
            context().executeFetchRequest(THFetchRequest(THDive::entityName()), &error);
            storeSays = error.message;
        }
        ASSERT_FALSE(storeSays.isEmpty());
        const QString end = host.endCall();
        EXPECT_TRUE(end.startsWith(QLatin1String("error:")) && end.contains(storeSays))
            << end.toStdString() << "\nnot the store's words: " << storeSays.toStdString();
        EXPECT_EQ(readFile(path), before) << "the logbook file changed";
        EXPECT_EQ(filesBelow(m_home->path()), homeBefore) << "files were left in the application folder";
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
    }
}

}
