// The source list's computers, countries, divers and tags sections are rebuilt from values read on
// a worker with a connection of its own to the logbook: the window's thread reads nothing of the
// file for them (a file held by another program's commit leaves it free), the sections show what
// the file holds and, as before, what the window changed and has not saved; a window closed while
// the worker reads waits for it.

#include "ListCommandsTestSupport.h"
#include "platform/StoreCommitHold.h"

#include "app/THNodeType.h"
#include "model/THStoreWorkerPool.h"

#include <QMainWindow>

#include <atomic>
#include <thread>

using namespace ListCommandsTest;

namespace SourceListSectionsTest {

const QString COMPUTERS = QStringLiteral("COMPUTERS");
const QString COUNTRIES = QStringLiteral("COUNTRIES");
const QString DIVERS = QStringLiteral("DIVERS");
const QString TAGS = QStringLiteral("TAGS");

// Another program's save to the logbook: a site no dive uses, written through a connection of its
// own on a thread of its own (an armed hold stops it inside its commit, holding the file).
class OtherWriter {
public:
    explicit OtherWriter(const THAppTest::TemporaryStore &store)
        : m_thread([&store] {
              THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.open());
              Logbook(&context).site(QStringLiteral("Unused"), QStringLiteral("Nowhere"));
              THError error;
              EXPECT_TRUE(context.save(&error)) << error.toString().toStdString();
          })
    {
    }
    ~OtherWriter() { m_thread.join(); }

private:
    std::thread m_thread;
};

}

using namespace SourceListSectionsTest;

TEST(SourceListSections, RebuildReadsOnAWorkerAndShowsTheFileAndUnsavedChanges)
{
    StoreCommitHold::Hold commit;
    THManagedObject *kept = nullptr;
    THManagedObject *last = nullptr;
    DiveList d([&](Logbook &l) {
        THManagedObject *malta = l.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
        THManagedObject *egypt = l.site(QStringLiteral("Wreck"), QStringLiteral("Egypt"));
        THManagedObject *ann = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
        THManagedObject *bo = l.diver(QStringLiteral("Bo"), QStringLiteral("Sand"));
        kept = l.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
        kept->setObjectForKey(QStringLiteral("relationshipDiveSite"), malta);
        kept->setObjectForKey(QStringLiteral("relationshipDiver"), ann);
        l.tag(QStringLiteral("Night"), {kept});
        // The only dive of its computer, country, diver and tag.
        last = l.dive({{QStringLiteral("computer"), QStringLiteral("Teric")}});
        last->setObjectForKey(QStringLiteral("relationshipDiveSite"), egypt);
        last->setObjectForKey(QStringLiteral("relationshipDiver"), bo);
        l.tag(QStringLiteral("Deep"), {last});
    });
    THSettings::shared().setValue(QStringLiteral("sectionVisibleTags"), true);
    THWindowController *wc = d.window.wc.get();
    wc->populateOutlineContents();
    Window &w = d.window;
    ASSERT_EQ(w.entries(COMPUTERS), (QStringList{QStringLiteral("Perdix"), QStringLiteral("Teric")}));
    ASSERT_EQ(w.entries(COUNTRIES), (QStringList{QStringLiteral("Egypt"), QStringLiteral("Malta")}));
    ASSERT_EQ(w.entries(DIVERS), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Bo Sand")}));
    ASSERT_EQ(w.entries(TAGS), (QStringList{QStringLiteral("Deep"), QStringLiteral("Night")}));
    wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Perdix"));

    // Saved: a new computer, country, diver and tag come; the last dive of the others goes.
    Logbook l(w.context());
    THManagedObject *added = l.dive({{QStringLiteral("computer"), QStringLiteral("Petrel")}});
    added->setObjectForKey(QStringLiteral("relationshipDiveSite"),
                           l.site(QStringLiteral("Bay"), QStringLiteral("Greece")));
    added->setObjectForKey(QStringLiteral("relationshipDiver"), l.diver(QStringLiteral("Cy"), QStringLiteral("Ray")));
    l.tag(QStringLiteral("Wreck"), {added});
    w.context()->deleteObject(last);
    l.save();
    ASSERT_FALSE(w.context()->hasChanges());

    // Another program's commit holds the file, as a busy disk does: the rebuild leaves the
    // window's thread free, the entries standing, until the file is read.
    commit.arm();
    {
        OtherWriter writer(w.store);
        ASSERT_TRUE(commit.waitUntilHeld());
        wc->rebuildOutlineView();
        EXPECT_TRUE(commit.stillHeld()) << "the window's thread read the file for the sections";
        EXPECT_TRUE(wc->isRebuildPending());
        EXPECT_EQ(w.entries(COMPUTERS), (QStringList{QStringLiteral("Perdix"), QStringLiteral("Teric")}));
        commit.release();
    }
    ASSERT_TRUE(waitFor([&] { return !wc->isRebuildPending(); }, 10000));
    EXPECT_EQ(w.entries(COMPUTERS), (QStringList{QStringLiteral("Perdix"), QStringLiteral("Petrel")}));
    EXPECT_EQ(w.entries(COUNTRIES), (QStringList{QStringLiteral("Greece"), QStringLiteral("Malta")}));
    EXPECT_EQ(w.entries(DIVERS), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Cy Ray")}));
    EXPECT_EQ(w.entries(TAGS), (QStringList{QStringLiteral("Night"), QStringLiteral("Wreck")}));
    ASSERT_NE(wc->selectedNode(), nullptr);
    EXPECT_EQ(wc->selectedNode()->nodeTitle(), QStringLiteral("Perdix")) << "the chosen entry stays chosen";

    ASSERT_TRUE(w.waitForBadges());
    EXPECT_EQ(w.entry(TAGS, QStringLiteral("Night"))->badgeValue(), 1) << "the new entries are counted";
    EXPECT_EQ(w.entry(TAGS, QStringLiteral("Wreck"))->badgeValue(), 1);

    // Changes not saved yet are shown at once, as before, whatever the file holds (the rebuild
    // then saves them with the badge counts); the read of the file begun before each is not
    // shown over it.
    THManagedObject *night = wc->objectOfType(QStringLiteral("Tag"), w.entry(TAGS, QStringLiteral("Night"))->uuid());
    struct Case {
        const char *what;
        std::function<void()> change;
        QString section;
        QStringList shown;
    };
    const QList<Case> cases{
        {"a dive's computer",
         [&] { kept->setValueForKey(QStringLiteral("computer"), QStringLiteral("Perdix 2")); },
         COMPUTERS,
         {QStringLiteral("Perdix 2"), QStringLiteral("Petrel")}},
        {"a site's country",
         [&] {
             kept->objectForKey(QStringLiteral("relationshipDiveSite"))
                 ->setValueForKey(QStringLiteral("country"), QStringLiteral("Gozo"));
         },
         COUNTRIES,
         {QStringLiteral("Gozo"), QStringLiteral("Greece")}},
        {"a diver's name",
         [&] {
             kept->objectForKey(QStringLiteral("relationshipDiver"))
                 ->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Anna"));
         },
         DIVERS,
         {QStringLiteral("Anna Lee"), QStringLiteral("Cy Ray")}},
        {"a tag's name",
         [&] { night->setValueForKey(QStringLiteral("name"), QStringLiteral("Zebra")); },
         TAGS,
         {QStringLiteral("Wreck"), QStringLiteral("Zebra")}},
    };
    for (const Case &c : cases) {
        wc->rebuildOutlineView();
        c.change();
        wc->rebuildOutlineView();
        EXPECT_EQ(w.entries(c.section), c.shown) << c.what;
    }
    wc->rebuildOutlineView();
    kept->setValueForKey(QStringLiteral("computer"), QStringLiteral("Perdix 3"));
    wc->rebuildOutlineView();
    ASSERT_TRUE(waitFor([&] { return !wc->isRebuildPending(); }, 10000));
    EXPECT_EQ(w.entries(COMPUTERS), (QStringList{QStringLiteral("Perdix 3"), QStringLiteral("Petrel")}));
}

// A window closed while its worker reads the sections waits for it; what it read is never handed
// to the window that went.
TEST(SourceListSections, AWindowClosedWhileTheSectionsAreReadWaitsForTheRead)
{
    StoreCommitHold::Hold commit;
    auto d = std::make_unique<DiveList>([](Logbook &l) {
        l.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
    });
    THWindowController *wc = d->window.wc.get();
    // The window's own changes have been taken in: what is pending from here on is the read.
    ASSERT_TRUE(waitFor([&] { return !wc->isRebuildPending(); }, 10000));
    commit.arm();
    OtherWriter writer(d->window.store);
    ASSERT_TRUE(commit.waitUntilHeld());
    wc->rebuildOutlineView();
    ASSERT_TRUE(wc->isRebuildPending());
    // The file is let go as the window goes: the read goes on while the window is taken apart.
    QObject::connect(wc->window(), &QObject::destroyed, [&commit] { commit.release(); });
    d.reset();
    EXPECT_FALSE(commit.stillHeld());
    auto idle = std::make_shared<std::atomic_bool>(false);
    THStoreWorkerPool::whenIdle([idle] { idle->store(true); });
    EXPECT_TRUE(idle->load()) << "the read outlived its window";
    settle();
}
