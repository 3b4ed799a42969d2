#pragma once

// Shared pieces of the source-list and content-view tests: a main window on a temporary logbook,
// set up the way the application sets it up; a small logbook builder; a content view that records
// the messages the window sends it.

#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THBaseNode.h"
#include "app/THViewController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <functional>
#include <memory>
#include <sqlite3.h>

namespace THShellTest {

// Runs the event loop until condition holds or timeoutMs passed; true when it holds. The same
// wait as every other test's (THTest::waitUntil, stretched by THTest::timeoutScale()).
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    return THTest::waitUntil(condition, timeoutMs);
}

// A few turns of the event loop (queued calls, the context's change notification).
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Overwrites the top page of a table in the closed logbook file at path with a pattern that is no
// page at all, as a failing disk does: the file still opens, reads of that table fail. False
// when the table or page cannot be found.
inline bool damageTablePage(const QString &path, const QString &table)
{
    sqlite3 *db = nullptr;
    qint64 page = 0;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &q, nullptr);
        const QByteArray name = table.toUtf8();
        sqlite3_bind_text(q, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW)
            page = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    QFile file(path);
    if (page < 2 || !file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = file.read(100);
    const qint64 pageSize = header.size() < 18 ? 0 : (quint8(header[16]) << 8) | quint8(header[17]);
    if (pageSize < 512 || page * pageSize > file.size())
        return false;
    QByteArray garbage(pageSize, '\0');
    for (qint64 i = 0; i < pageSize; ++i)
        garbage[i] = char(0xA5 ^ (i & 0x3F));
    return file.seek((page - 1) * pageSize) && file.write(garbage) == pageSize;
}

// Builds logbook objects in a context.
class Logbook {
public:
    explicit Logbook(THManagedObjectContext *context) : m_context(context) {}

    THManagedObject *dive(const QVariantMap &values = {})
    {
        THManagedObject *d = m_context->insertNewObjectForEntityForName(THDive::entityName());
        for (auto it = values.begin(); it != values.end(); ++it)
            d->setValueForKey(it.key(), it.value());
        return d;
    }
    THManagedObject *site(const QString &name, const QString &country)
    {
        THManagedObject *s = m_context->insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
        s->setValueForKey(QStringLiteral("name"), name);
        if (!country.isNull())
            s->setValueForKey(QStringLiteral("country"), country);
        return s;
    }
    THManagedObject *diver(const QString &first, const QString &last)
    {
        THManagedObject *d = m_context->insertNewObjectForEntityForName(QStringLiteral("Diver"));
        d->setValueForKey(QStringLiteral("firstName"), first);
        d->setValueForKey(QStringLiteral("lastName"), last);
        return d;
    }
    THManagedObject *tag(const QString &name, const QList<THManagedObject *> &dives)
    {
        THManagedObject *t = m_context->insertNewObjectForEntityForName(QStringLiteral("Tag"));
        if (!name.isNull())
            t->setValueForKey(QStringLiteral("name"), name);
        for (THManagedObject *d : dives)
            d->addObjectForKey(QStringLiteral("relationshipTags"), t);
        return t;
    }
    THManagedObject *diveLog(const QString &name, const QString &predicate, int sortOrder)
    {
        THManagedObject *l = m_context->insertNewObjectForEntityForName(QStringLiteral("DiveLog"));
        if (!name.isNull())
            l->setValueForKey(QStringLiteral("name"), name);
        l->setValueForKey(QStringLiteral("predicate"), predicate);
        l->setValueForKey(QStringLiteral("sortOrder"), sortOrder);
        return l;
    }
    void save()
    {
        THError error;
        EXPECT_TRUE(m_context->save(&error)) << error.toString().toStdString();
    }

private:
    THManagedObjectContext *m_context;
};

// A content view that answers every message by writing its name down.
class RecordingViewController : public THViewController {
public:
    QStringList messages;
    void prepareStatistics() override { messages << QStringLiteral("prepareStatistics"); }
    void setShouldDisplayProfiles(bool display) override
    {
        messages << QStringLiteral("setShouldDisplayProfiles:%1").arg(display ? "YES" : "NO");
    }
    void loadProfile() override { messages << QStringLiteral("loadProfile"); }
    void removeGetInfoPanel() override { messages << QStringLiteral("removeGetInfoPanel"); }
    void removeWindows() override { messages << QStringLiteral("removeWindows"); }
    void applyFilter(const THPredicatePtr &predicate) override
    {
        messages << QStringLiteral("applyFilter:%1").arg(predicate ? predicate->predicateFormat() : "nil");
    }
    void toggleDisabledGear() override { messages << QStringLiteral("toggleDisabledGear"); }
    void prepareView() override { messages << QStringLiteral("prepareView"); }
    void willRaise() override { messages << QStringLiteral("willRaise"); }
    void switchView(int segment) override { messages << QStringLiteral("switchView:%1").arg(segment); }
    void addDive() override { messages << QStringLiteral("addDive"); }
    void addSite() override { messages << QStringLiteral("addSite"); }
    void unitPreferencesDidChange() override { messages << QStringLiteral("unitPreferencesDidChange"); }
    void reloadDives() override { messages << QStringLiteral("reloadDives"); }
    void getInfo() override { messages << QStringLiteral("getInfo"); }
};

// Registers recording makers for some kinds while alive (and forgets them afterwards).
class RecordingMakers {
public:
    RecordingMakers(const QList<THViewController::Kind> &kinds,
                    THViewController::Operations operations = THViewController::AddItem | THViewController::GetInfo)
        : m_kinds(kinds)
    {
        for (THViewController::Kind kind : kinds)
            THViewController::registerMaker(
                kind,
                [this, kind]() -> std::unique_ptr<THViewController> {
                    auto made = std::make_unique<RecordingViewController>();
                    made_[int(kind)] = made.get();
                    return made;
                },
                operations);
    }
    ~RecordingMakers()
    {
        for (THViewController::Kind kind : m_kinds)
            THViewController::unregisterMaker(kind);
    }
    RecordingViewController *made(THViewController::Kind kind) const { return made_.value(int(kind)); }
    QHash<int, RecordingViewController *> made_;

private:
    QList<THViewController::Kind> m_kinds;
};

// The main window on a temporary logbook, built as the application builds it (the first-time
// window off). fill runs on the main context before the window's set-up.
class Window {
public:
    using Maker = std::function<std::unique_ptr<THWindowController>(THPersistentStoreCoordinatorPtr)>;
    explicit Window(const std::function<void(Logbook &)> &fill = {}, const Maker &make = {})
        : settings({QStringLiteral("THFirstLaunch"), QStringLiteral("THOutlineViewOrder"),
                    QStringLiteral("outlineViewExpandedItems"), QStringLiteral("sectionVisibleTags"),
                    QStringLiteral("sectionVisibleDivers"), QStringLiteral("sectionVisibleCountries"),
                    QStringLiteral("sectionVisibleDates"), QStringLiteral("sectionVisibleComputers"),
                    QStringLiteral("sectionVisibleDiveLogs"), QStringLiteral("sectionVisibleLibrary"),
                    QStringLiteral("THPreferencePreferShortTimes"), QStringLiteral("THDivesViewDefaultView"),
                    QStringLiteral("THGearViewDefault"), QStringLiteral("THPreferenceSearchNotes"),
                    QStringLiteral("column.tags"), QStringLiteral("units"), QStringLiteral("divesTableSort"),
                    QStringLiteral("THDivesTableSplitView")})
    {
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = make ? make(store.coordinator) : std::make_unique<THWindowController>(nullptr, store.coordinator);
        if (fill) {
            // A diver is there already, as on any launch after the first.
            Logbook logbook(context());
            fill(logbook);
            logbook.save();
        }
    }
    void awake()
    {
        wc->awakeFromNib();
        settle();
    }
    THManagedObjectContext *context() { return wc->managedObjectContext(); }
    // Waits until every badge count asked for so far has been applied.
    bool waitForBadges()
    {
        return waitFor([this] { return !wc->badgeCountsRunning(); });
    }
    THNodePtr section(const QString &title) const
    {
        for (const THNodePtr &node : wc->contents())
            if (node->nodeTitle() == title)
                return node;
        return nullptr;
    }
    QStringList sectionTitles() const
    {
        QStringList titles;
        for (const THNodePtr &node : wc->contents())
            titles << node->nodeTitle();
        return titles;
    }
    QStringList entries(const QString &title) const
    {
        QStringList titles;
        if (const THNodePtr s = section(title))
            for (const THNodePtr &node : s->childNodes())
                titles << node->nodeTitle();
        return titles;
    }
    THNodePtr entry(const QString &sectionTitle, const QString &title) const
    {
        if (const THNodePtr s = section(sectionTitle))
            for (const THNodePtr &node : s->childNodes())
                if (node->nodeTitle() == title)
                    return node;
        return nullptr;
    }

    THAppTest::ScriptedInterfaceHost host;
    THAppTest::SettingsGuard settings;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
};

}

// Readable texts in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
