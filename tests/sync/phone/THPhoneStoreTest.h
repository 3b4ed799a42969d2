/*
 * Sets up a throwaway store for each test, fills it with objects, runs the logbook writer on it
 * and reads the resulting SQLite file back. PhoneStoreTest owns the store: the builders put
 * objects into m_context, and save() must come before write(), because the writer is given the
 * coordinator alone. write() then merges what the writer saved into m_context, so tests see new
 * identifiers and hashes on the objects they hold. query() and one() open a file directly with
 * SQLite, apart from the store, and desktopOf() gathers a context's objects for a comparison.
 */
#pragma once

// A logbook store in a temporary data home with a main context, object builders, and reading an
// SQLite file back, for the tests of the phone logbook writer and the change detection.

#include "foreign/divinglog/THDiveLogFormat.h"
#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THTankAndGas.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THSampleBlob.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace THPhoneSyncTest {

// Encodes in memory, so a test can compare the same bytes with what reaches a file or a database
// column. Different sizes and colours give pictures that can be told apart.
inline QByteArray pngOf(int width, int height, Qt::GlobalColor colour = Qt::green)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Rows of a query on an SQLite file, each row a list of values (NULL as an invalid QVariant).
inline QList<QVariantList> query(const QString &path, const QString &sql)
{
    QList<QVariantList> rows;
    sqlite3 *db = nullptr;
    // SQLite usually hands out a handle even when opening fails, so it is closed on this path too;
    // closing a null handle does nothing.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *stmt = nullptr;
    // A statement that does not compile gives an empty list, just like one without rows. stmt then
    // stays null, which sqlite3_finalize accepts.
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The switch follows the type of the stored value, not that of the column, so a
                // test can tell NULL from 0 or an empty text.
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_NULL:
                    row.append(QVariant());
                    break;
                case SQLITE_INTEGER:
                    row.append(qint64(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    row.append(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_BLOB:
                    // The pointer SQLite returns is good only until the next step, so the bytes
                    // are copied into the row.
                    row.append(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                          sqlite3_column_bytes(stmt, i)));
                    break;
                default:
                    row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i))));
                }
            }
            rows.append(row);
        }
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has an open
    // statement.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Takes the first column of the first row. The marker text keeps a query without rows apart from
// one whose value is NULL, which comes back as an invalid QVariant.
inline QVariant one(const QString &path, const QString &sql)
{
    const auto rows = query(path, sql);
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant(QStringLiteral("<no row>")) : rows.first().first();
}

// The desktop side of a comparison: every dive of the context by date, all of them chosen for the
// phone, and every gear item, diver and certification.
inline THPhoneSyncDesktop desktopOf(THManagedObjectContext &context)
{
    THPhoneSyncDesktop d;
    for (THManagedObject *o : context.executeFetchRequest(THFetchRequest(THDive::entityName())))
        d.dives.append(static_cast<THDive *>(o));
    // The fetch asks for no order, so the dives are sorted here by their start.
    std::sort(d.dives.begin(), d.dives.end(), [](THDive *a, THDive *b) { return a->date() < b->date(); });
    d.divesToSync = d.dives;
    d.gear = context.executeFetchRequest(THFetchRequest(QStringLiteral("GearItem")));
    d.divers = context.executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    d.certifications = context.executeFetchRequest(THFetchRequest(QStringLiteral("Certification")));
    return d;
}

// Googletest makes a new fixture object for each test, so every test has its own folder, store and
// counters, and none sees the objects of another.
class PhoneStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The data home is in place before the store opens and before a test asks for a picture
        // folder.
        m_home = std::make_unique<THTest::TemporaryDataHome>();
        m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(m_coordinator->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error))
            << error.toString().toStdString();
        m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
    }
    // Released from user to used: the context works on the coordinator, and the store file lies in
    // m_dir, which is removed last, together with the fixture object.
    void TearDown() override
    {
        m_context.reset();
        m_coordinator.reset();
        m_home.reset();
    }

    // Goes through key-value access, so a misspelt key is reported by name while the remaining
    // values are still set. The object stays unsaved until save().
    THManagedObject *insert(const QString &entity, const QVariantMap &values)
    {
        THManagedObject *object = m_context->insertNewObjectForEntityForName(entity);
        for (auto it = values.begin(); it != values.end(); ++it)
            EXPECT_TRUE(object->setValueForKey(it.key(), it.value())) << it.key().toStdString();
        return object;
    }
    // A picture file in the folder, under a new name.
    QString picture(const QString &folder, const QByteArray &png)
    {
        // The counter keeps names apart within a test, also between folders. The bare file name is
        // returned, as that is what an image field holds.
        const QString name = QStringLiteral("picture%1.png").arg(++m_pictures);
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        return name;
    }
    THDive *dive(const QDateTime &start, const QVariantMap &values = {})
    {
        auto *d = dynamic_cast<THDive *>(insert(QStringLiteral("Dive"), values));
        // Set after the other values, so start wins over a date given among them.
        d->setDate(start);
        return d;
    }
    // Makes three linked objects: a Tank, a Gas and the row that joins them to the dive. Each call
    // makes new ones, so nothing is shared between dives unless the code under test does it.
    THTankAndGas *tank(THDive *d, double size, double workingPressure, double start, double end, double oxygen,
                       double helium = 0, const QString &type = QString())
    {
        THManagedObject *t = insert(QStringLiteral("Tank"), {{"size", size}, {"workingPressure", workingPressure}});
        if (!type.isEmpty())
            t->setValueForKey(QStringLiteral("type"), type);
        THManagedObject *g = insert(QStringLiteral("Gas"), {{"oxygen", oxygen}, {"helium", helium}});
        auto *row =
            dynamic_cast<THTankAndGas *>(insert(QStringLiteral("TankAndGas"), {{"airStart", start}, {"airEnd", end}}));
        row->setObjectForKey(QStringLiteral("relationshipTank"), t);
        row->setObjectForKey(QStringLiteral("relationshipGas"), g);
        d->addTankAndGas(row);
        return row;
    }
    void save()
    {
        THError error;
        ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
    }
    // Writes with a new writer; the path, or empty on failure (*message then says why).
    QString write(QString *message = nullptr, const std::function<void(THPhoneLogbookWriter &)> &configure = {})
    {
        THPhoneLogbookWriter writer(m_coordinator);
        writer.setOutputFolder(m_dir.path());
        // Runs after the output folder is set and before writing, so a test can override the
        // defaults or install a hook.
        if (configure)
            configure(writer);
        THError error;
        const bool ok = writer.writeNewDatabase(&error);
        if (message)
            *message = error.message;
        // Done for a failed write as well, because the writer saves identifiers before it writes
        // the file, and those stay in the store whatever happens next.
        if (writer.savedChanges())
            m_context->mergeChangesFromContextDidSave(*writer.savedChanges());
        m_lastSaved = writer.savedChanges().has_value();
        return ok ? writer.outputPath() : QString();
    }

    // Declared first and therefore destroyed last, after the objects whose files lie in it.
    QTemporaryDir m_dir;
    std::unique_ptr<THTest::TemporaryDataHome> m_home;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
    int m_pictures = 0;
    // Tells whether the last write() saved anything to the store, which the writer itself can no
    // longer say once write() has returned.
    bool m_lastSaved = false;
};

}
