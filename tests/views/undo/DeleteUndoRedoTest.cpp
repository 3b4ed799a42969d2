// Deleting every dive of an imported logbook, then undo, redo and undo again in the real
// application, at many rhythms between the steps and the window's own timed work: every row, link
// and profile of the logbook comes back, in the window's objects and in the file after quitting.
#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "interchange/THXMLLogbook.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THUtilities+Store.h"
#include "platform/THSettings.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>

namespace DeleteUndoRedoTest {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;

// An own XML logbook of count dives, each with a profile of one sample a minute, a gas and a site.
QByteArray ownLogbook(int count)
{
    QByteArray bytes = "<?xml version=\"1.0\"?>\n<!DOCTYPE dives SYSTEM \""
                       + THXMLLogbook::doctypeSystemIdentifier.toUtf8()
                       + "\">\n<dives>\n<units>Metric</units>\n<schema>2.2.0</schema>\n";
    for (int i = 0; i < count; ++i) {
        const int depth = 10 + i % 20;
        bytes += QStringLiteral("<dive><date>%1-%2-%3 10:15:00</date><identifier>GEN-%4</identifier>"
                                "<diveNumber>%5</diveNumber><duration>2400</duration><maxDepth>%6.00</maxDepth>"
                                "<sampleInterval>60</sampleInterval><site><name>Site %7</name>"
                                "<country>Egypt</country></site><gases><gas><pressureStart>200</pressureStart>"
                                "<pressureEnd>50</pressureEnd><oxygen>%8</oxygen><helium>0</helium><double>0</double>"
                                "<tankSize>12</tankSize><workingPressure>232</workingPressure>"
                                "<duration>2400</duration></gas></gases><samples>")
                     .arg(2000 + i / 336)
                     .arg(i / 28 % 12 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i)
                     .arg(i + 1)
                     .arg(depth)
                     .arg(i % 7)
                     .arg(21 + i % 3 * 5)
                     .toUtf8();
        for (int minute = 0; minute <= 40; ++minute)
            bytes += QStringLiteral("<sample><time>%1.00</time><depth>%2.00</depth><pressure>%3.00</pressure>"
                                    "<temperature>22.00</temperature></sample>")
                         .arg(minute * 60)
                         .arg(std::min({minute, depth, 40 - minute}))
                         .arg(200 - minute * 3)
                         .toUtf8();
        bytes += "</samples></dive>\n";
    }
    return bytes + "</dives>\n";
}

// Every object of every entity with all its values, lazy ones included, and the keys of its
// links, one line each. The save stamp ("modified") is left out: saves write it.
QStringList objectsOf(THManagedObjectContext &context)
{
    QStringList lines;
    for (const THEntityDescription *entity : THDataModel::currentModel()->entities()) {
        QList<THManagedObject *> objects = context.executeFetchRequest(THFetchRequest(entity->name()));
        std::sort(objects.begin(), objects.end(), [](THManagedObject *a, THManagedObject *b) {
            return a->objectID().primaryKey() < b->objectID().primaryKey();
        });
        for (THManagedObject *object : objects) {
            QStringList values{entity->name(), QString::number(object->objectID().primaryKey())};
            for (const THAttributeDescription &attribute : entity->attributes()) {
                if (attribute.name() == QLatin1String("modified"))
                    continue;
                const QVariant value = object->valueForKey(attribute.name());
                values << attribute.name() + QLatin1Char('=')
                              + (value.typeId() == QMetaType::QByteArray
                                     ? QString::fromLatin1(value.toByteArray().toHex())
                                     : value.toString());
            }
            for (const THRelationshipDescription &relationship : entity->relationships()) {
                QList<qint64> keys;
                if (!relationship.isToMany()) {
                    if (THManagedObject *other = object->objectForKey(relationship.name()))
                        keys << other->objectID().primaryKey();
                }
                for (THManagedObject *other :
                     relationship.isToMany() ? object->objectsForKey(relationship.name()) : QList<THManagedObject *>())
                    keys << other->objectID().primaryKey();
                std::sort(keys.begin(), keys.end());
                QStringList texts;
                for (qint64 key : keys)
                    texts << QString::number(key);
                values << relationship.name() + QLatin1Char('=') + texts.join(QLatin1Char(','));
            }
            lines << values.join(QLatin1Char(' '));
        }
    }
    return lines;
}

// The logbook as a new reader of the file finds it.
QStringList objectsInFile()
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!coordinator->addPersistentStore(THUtilities::databasePath(), THUtilities::storeOptions(), &error)) {
        ADD_FAILURE() << error.toString().toStdString();
        return {};
    }
    THManagedObjectContext reader(THConcurrencyType::PrivateQueue, coordinator);
    return objectsOf(reader);
}

// Every row of every table of the logbook's data, blobs in full, as SQLite holds them. Left out:
// the row versions and save stamps that every save raises, and the store's own bookkeeping.
QStringList rowsInFile()
{
    THTest::RawSQLite db(THUtilities::databasePath());
    QStringList rows;
    for (const QString &table :
         db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                                  "('Z_PRIMARYKEY', 'Z_METADATA', 'ZV_GENERATION') ORDER BY name"))) {
        QStringList columns;
        for (const QString &column :
             db.column(QStringLiteral("SELECT name FROM pragma_table_info(?)"), QStringList{table}))
            if (column != QLatin1String("Z_OPT") && column != QLatin1String("Zmodified"))
                columns << QStringLiteral("quote(\"%1\")").arg(column);
        const QString row = columns.join(QStringLiteral(" || '|' || "));
        for (const QString &text : db.column(QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY 1").arg(row, table)))
            rows << table + QLatin1Char(' ') + text;
    }
    return rows;
}

// Empty when the lists are equal, else where they first differ.
std::string difference(const QStringList &got, const QStringList &wanted)
{
    if (got == wanted)
        return {};
    qsizetype i = 0;
    while (i < got.size() && i < wanted.size() && got[i] == wanted[i])
        ++i;
    const QString a = i < got.size() ? got[i] : QStringLiteral("(none)");
    const QString b = i < wanted.size() ? wanted[i] : QStringLiteral("(none)");
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 80);
    return QStringLiteral("%1 lines, %2 wanted; line %3 differs:\n  got:    %4 ...%5\n  wanted: %4 ...%6")
        .arg(got.size())
        .arg(wanted.size())
        .arg(i)
        .arg(a.section(QLatin1Char(' '), 0, 1), a.mid(from, 240), b.mid(from, 240))
        .toStdString();
}

// One run of the application: launched (with files to import), its window, quit at the end.
class Application {
public:
    explicit Application(const QStringList &files = {})
    {
        delegate.openFilesWhenLaunched(files);
        EXPECT_TRUE(THAppTest::launch(delegate));
        // After the launch, which installs the application's own.
        host = std::make_unique<ScriptedInterfaceHost>();
    }
    ~Application()
    {
        if (!quit)
            delegate.applicationShouldTerminate();
    }
    THWindowController *wc() const { return delegate.wc(); }
    THManagedObjectContext *context() const { return wc()->managedObjectContext(); }
    THViewControllerDives *dives() const { return static_cast<THViewControllerDives *>(wc()->viewControllerDives()); }
    THArrayController *list() const { return wc()->divesController(); }

    // The event loop's work during a pause of ms between two key presses, without sleeping
    // through it: what is due at once (queued calls and changes, zero timers, the steps of a
    // running command, the dive list's idle reads once begun); the first idle read when the
    // pause is at least the quarter second it waits after the window shows; and the source
    // list's rebuild, which saves the logbook, when the pause is as long as the 2 s it waits
    // for the changes to end.
    void pause(int ms, bool firstAfterShowing = false)
    {
        if (ms <= 0)
            return;
        if (firstAfterShowing && ms >= 250) {
            QElapsedTimer clock;
            clock.start();
            THTest::waitUntil([&] { return clock.elapsed() >= 260; });
        }
        drain();
        if (ms >= 2000 && wc()->isRebuildPending()) {
            wc()->rebuildCallback();
            drain();
        }
    }
    void drain()
    {
        for (int i = 0; i < 20 || dives()->isRunningCommand() || wc()->isRunningCommand(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Ctrl+A, Delete and Return on the dive list: every dive, confirmed; the command runs to its
    // end (the steps of a long deletion are its own).
    void deleteAll()
    {
        list()->setSelectedObjects(list()->arrangedObjects());
        dives()->deleteSelectedItems();
        while (dives()->isRunningCommand())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    void quitNow()
    {
        EXPECT_TRUE(delegate.applicationShouldTerminate());
        quit = true;
    }

    ThalvonAppDelegate delegate;
    std::unique_ptr<ScriptedInterfaceHost> host;
    bool quit = false;
};

struct Case {
    int dives;
    bool importedNow; // imported in this run of the application, else in an earlier one
    // Pauses in ms: after the window showed (the import ended), after the deletion, the undo,
    // the redo and the second undo (before quitting).
    std::array<int, 5> pauses;
};

class DeleteUndoRedo : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THContentViews::registerContentViews();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    }

    // Runs the cases in order; a case imported now starts from an empty logbook, the others from
    // the logbook the case before left.
    void run(const std::vector<Case> &cases)
    {
        QTemporaryDir dir;
        QStringList before, beforeRows;
        int imported = 0;
        for (const Case &c : cases) {
            const std::string label = QStringLiteral("%1 dives, imported %2, pauses %3 %4 %5 %6 %7 ms")
                                          .arg(c.dives)
                                          .arg(c.importedNow ? "now" : "earlier")
                                          .arg(c.pauses[0])
                                          .arg(c.pauses[1])
                                          .arg(c.pauses[2])
                                          .arg(c.pauses[3])
                                          .arg(c.pauses[4])
                                          .toStdString();
            SCOPED_TRACE(label);
            THTest::LogCapture log;
            QStringList files;
            if (c.importedNow || imported != c.dives) {
                THAppTest::removeLogbookFiles();
                const QString xml = dir.filePath(QStringLiteral("logbook-%1.xml").arg(c.dives));
                if (!QFile::exists(xml)) {
                    QFile file(xml);
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write(ownLogbook(c.dives));
                }
                files << xml;
            }
            Application app(files);
            ASSERT_TRUE(app.wc());
            THManagedObjectContext *context = app.context();
            ASSERT_TRUE(context && context->undoManager());
            if (!files.isEmpty()) {
                ASSERT_TRUE(THTest::waitUntil(
                    [&] { return !app.wc()->isImporting() && app.list()->arrangedObjects().size() == c.dives; },
                    120000));
                ASSERT_FALSE(context->hasChanges());
                imported = c.dives;
                before = objectsInFile();
                beforeRows = rowsInFile();
                ASSERT_EQ(
                    std::count_if(beforeRows.begin(), beforeRows.end(),
                                  [](const QString &row) { return row.startsWith(QLatin1String("ZB_Dive_samples")); }),
                    c.dives);
            }
            ASSERT_EQ(app.list()->arrangedObjects().size(), c.dives);
            const QList<THManagedObject *> shown = app.list()->arrangedObjects();

            app.pause(c.pauses[0], true);
            app.deleteAll();
            ASSERT_EQ(context->countForFetchRequest(THFetchRequest(THDive::entityName())), 0);
            app.pause(c.pauses[1]);
            app.wc()->performUndo();
            app.pause(c.pauses[2]);
            app.wc()->performRedo();
            app.pause(c.pauses[3]);
            app.wc()->performUndo();
            app.pause(c.pauses[4]);
            // An undo or redo of the long deletion runs a few dives a turn, the presses made
            // meanwhile after it.
            ASSERT_TRUE(THTest::waitUntil([&] { return !app.wc()->isRunningCommand(); }, 120000));

            // In the window: the very objects it showed, each with every value it had.
            for (THManagedObject *dive : shown) {
                ASSERT_EQ(dive->managedObjectContext(), context);
                ASSERT_EQ(context->objectWithID(dive->objectID()), dive);
            }
            EXPECT_EQ(difference(objectsOf(*context), before), "");
            app.quitNow();
            // In the file after quitting.
            EXPECT_EQ(difference(objectsInFile(), before), "");
            EXPECT_EQ(difference(rowsInFile(), beforeRows), "");
            for (const QString &line : log.lines())
                EXPECT_FALSE(line.contains(QLatin1String("[Store]"))) << line.toStdString();
            if (HasFailure())
                return;
        }
    }

    SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THTest::TemporaryDataHome home;
};

// 0: the next key at once; 100 and 600: what is due in between runs; 3000: the source list's
// rebuild saves the logbook in between as well.
TEST_F(DeleteUndoRedo, FiftyDivesComeBackWholeAtEveryRhythm)
{
    run({
        {50, true, {0, 0, 0, 0, 0}},
        {50, true, {600, 600, 600, 600, 600}},
        {50, true, {3000, 3000, 3000, 3000, 3000}},
        {50, true, {100, 3000, 0, 3000, 600}},
        {50, false, {0, 0, 0, 0, 0}},
        {50, false, {0, 3000, 3000, 3000, 0}},
        {50, false, {100, 3000, 600, 3000, 100}},
        {50, false, {600, 0, 3000, 0, 3000}},
        {50, false, {3000, 600, 3000, 600, 0}},
        {50, false, {600, 600, 600, 600, 600}},
    });
}

TEST_F(DeleteUndoRedo, ThreeThousandDivesComeBackWhole)
{
    run({
        {3000, true, {600, 3000, 3000, 3000, 600}},
        {3000, false, {0, 600, 600, 600, 0}},
        {3000, false, {300, 0, 3000, 0, 3000}},
    });
}

}
