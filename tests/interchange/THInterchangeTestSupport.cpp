#include "THInterchangeTestSupport.h"

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"

#include <QFile>

namespace THInterchangeTest {

QString outcomeName(THExportOutcome outcome)
{
    switch (outcome) {
    case THExportOutcome::Written:
        return QStringLiteral("written");
    case THExportOutcome::Failed:
        return QStringLiteral("failed");
    case THExportOutcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

bool RecordingExportHost::waitForCompletion(int timeoutMs)
{
    return THTest::waitUntil([this] { return completions > 0; }, timeoutMs);
}

void StoreTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(m_coordinator->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

void StoreTest::TearDown()
{
    m_context.reset();
    m_coordinator.reset();
    THSettings::shared().remove(QStringLiteral("units"));
    qputenv("XDG_DATA_HOME", m_previousDataHome);
}

THDive *StoreTest::newDive(const QString &identifier, const QDateTime &start)
{
    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    dive->setValueForKey(QStringLiteral("identifier"), identifier);
    dive->setDate(start);
    return dive;
}

void StoreTest::save()
{
    THError error;
    ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
}

bool StoreTest::runExport(const std::function<void()> &start, RecordingExportHost &host)
{
    start();
    return host.waitForCompletion();
}

QByteArray StoreTest::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void StoreTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}
