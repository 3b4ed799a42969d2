// Change detection between the phone's logbook and the desktop's: matching, default actions,
// per-field rules and the rows of new items.

#include "THPhoneStoreTest.h"

#include "model/THTankAndGas.h"
#include "support/THLocalTimeCases.h"
#include "util/THImageUtils.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "sync/phone/THPhoneSyncMerge.h"

using namespace THPhoneSyncTest;

namespace {

// Adds a fixed units setting to the store fixture, because the compared values include texts such
// as depths and tank sizes that depend on it.
class PhoneSyncChangesTest : public PhoneStoreTest {
protected:
    void SetUp() override
    {
        // The base class comes first so that the temporary data home exists before a setting is
        // changed. TearDown goes the other way round.
        PhoneStoreTest::SetUp();
        units = std::make_unique<THTest::UnitsSetting>(0);
    }
    void TearDown() override
    {
        units.reset();
        PhoneStoreTest::TearDown();
    }
    // With allChosen false, just the dives in chosen are up for syncing, while d.dives still lists
    // all of them. An empty list with false therefore means that no dive was chosen.
    THPhoneSyncDesktop desktop(const QList<THDive *> &chosen = {}, bool allChosen = true)
    {
        THPhoneSyncDesktop d = desktopOf(*m_context);
        if (!allChosen)
            d.divesToSync = chosen;
        return d;
    }
    // The smallest phone dive a comparison needs. It is stamped with the present time, so it
    // counts as newer than a desktop dive saved earlier in the test unless the test sets modified
    // itself.
    static THDiveLog_Dive phoneDive(const QDateTime &date, const QString &computer = QString(),
                                    const QString &uuid = QString())
    {
        THDiveLog_Dive d;
        d.date = date;
        d.computer = computer;
        d.uuid = uuid;
        d.diveNumber = 7;
        d.modified = QDateTime::currentDateTimeUtc();
        return d;
    }
    // Returns the first row for the field, or null when the group has none. Null is a valid
    // answer: some cases expect that a field gives no row.
    static const THMergeItem::Ptr row(const THMergeItem::Ptr &group, const QString &field)
    {
        for (const auto &child : group->children)
            if (child->field == field)
                return child;
        return nullptr;
    }

    std::unique_ptr<THTest::UnitsSetting> units;
    // A start in local time from which the tests count their offsets, so that matching depends on
    // differences and not on the date.
    const QDateTime base{QDate(2024, 6, 1), QTime(10, 0)};
};

}

// Runs one phone dive at a time against three desktop dives: one with a computer, one without, and
// one that already has a link. They lie a day apart, so a time window of two minutes can reach
// just one of them.
TEST_F(PhoneSyncChangesTest, MatchingByTimeComputerAndLink)
{
    THDive *perdix = dive(base, {{"computer", "Perdix"}});
    THDive *blank = dive(base.addDays(1));
    THDive *linked = dive(base.addDays(2), {{"divelogUuid", "LINK"}});
    save();
    // A null expected dive means that the phone dive must come out as a new one.
    struct Case {
        const char *what;
        THDiveLog_Dive phone;
        bool fromAll;
        THDive *expected;
    };
    // The window is open at 120 seconds: 119 matches on either side, 120 no longer does. Two
    // different computer names rule a match out, but a name missing on one side does not. A dive
    // with a link is matched by that link alone, so OTHER fails at the very same time while LINK
    // matches 30 days away.
    const QList<Case> cases = {
        {"119 s later, same computer", phoneDive(base.addSecs(119), "Perdix"), false, perdix},
        {"119 s earlier", phoneDive(base.addSecs(-119), "Perdix"), false, perdix},
        {"120 s later", phoneDive(base.addSecs(120), "Perdix"), false, nullptr},
        {"another computer", phoneDive(base.addSecs(10), "Teric"), false, nullptr},
        {"no phone computer", phoneDive(base.addSecs(10), QString()), false, perdix},
        {"no desktop computer", phoneDive(base.addDays(1).addSecs(60), "Teric"), false, blank},
        {"a linked dive passes only by its link", phoneDive(base.addDays(2), QString(), "OTHER"), false, nullptr},
        {"the link wins over time", phoneDive(base.addDays(30), QString(), "LINK"), false, linked},
    };
    THPhoneSyncChanges changes(desktop({perdix, blank}, false), {});
    changes.checkDivesForChanges(); // fills and empties the link cache; matching below fills it again
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        THPhoneSyncPhone phone;
        phone.dives = {c.phone};
        // Each case gets a comparison of its own, so groups and cached links from one case cannot
        // reach the next.
        THPhoneSyncChanges run(desktop({perdix, blank, linked}, false), phone);
        run.checkDivesForChanges();
        // A matched pair may give a "change" group or none at all, so the test looks for a group
        // of type "new" instead of for an empty list.
        const bool newGroup = !run.syncArray.isEmpty() && run.syncArray.first()->type == QLatin1String("new");
        EXPECT_EQ(!newGroup, c.expected != nullptr);
    }
}

// A phone dive that matches only a dive outside those chosen gives no group; a new phone dive
// with three gear items gives 38 field rows and 3 gear rows, all taken from the phone.
TEST_F(PhoneSyncChangesTest, NewDivesAndDivesNotChosen)
{
    THDive *outside = dive(base);
    save();
    THPhoneSyncPhone phone;
    // Lies 30 seconds from the outside dive, within the matching window. The dive is known but not
    // chosen, so it must be neither offered as a change nor taken for a new one.
    phone.dives = {phoneDive(base.addSecs(30))};
    // Five days away from the desktop's dive, so nothing matches and it has to be new.
    THDiveLog_Dive fresh = phoneDive(base.addDays(5), QStringLiteral("Perdix"));
    for (int i = 0; i < 3; ++i) {
        THDiveLog_Gear g;
        g.name = QStringLiteral("Item %1").arg(i);
        g.manufacturer = QStringLiteral("Maker");
        fresh.gear.append(g);
    }
    phone.dives.append(fresh);
    // No dive is chosen, yet new phone dives are still offered: the choice limits changes to known
    // dives, not additions.
    THPhoneSyncChanges changes(desktop({}, false), phone);
    Q_UNUSED(outside);
    EXPECT_TRUE(changes.checkDivesForChanges());
    ASSERT_EQ(changes.syncArray.size(), 1);
    const THMergeItem::Ptr group = changes.syncArray.first();
    EXPECT_EQ(group->type, QStringLiteral("new"));
    EXPECT_EQ(group->title, QStringLiteral("Dive #7"));
    EXPECT_EQ(group->children.size(), 38 + 3);
    for (const auto &child : group->children)
        EXPECT_EQ(child->action, THMergeActionUseDivelog) << child->field.toStdString();
    // The phone dive that matched the unchosen one must not count here, so the number stays at
    // one.
    EXPECT_EQ(changes.syncSummaryNewItems, 1);
    EXPECT_EQ(changes.syncSummaryChanges, 3);
    // Rows in field-key order, gear last.
    QStringList keys;
    for (const auto &child : group->children)
        keys << child->field;
    // Built from diveFields() itself, so the test follows a change in its order; the counts below
    // fix its length.
    QStringList expected;
    for (const auto &field : THPhoneSyncChanges::diveFields())
        expected << field.first;
    expected << "gear"
             << "gear"
             << "gear";
    EXPECT_EQ(keys, expected);
    // These sizes are relied on elsewhere: 38 in the child count above, and 12 and 8 in the rows
    // expected of new gear and a new certification. A field added to one of the lists changes
    // those numbers too.
    EXPECT_EQ(THPhoneSyncChanges::diveFields().size(), 38);
    EXPECT_EQ(THPhoneSyncChanges::gearFields().size(), 12);
    EXPECT_EQ(THPhoneSyncChanges::diverFields().size(), 15);
    EXPECT_EQ(THPhoneSyncChanges::certificationFields().size(), 8);
}

// The default action of a matched pair and the rules of single fields.
TEST_F(PhoneSyncChangesTest, DefaultActionsAndFieldRules)
{
    struct Case {
        const char *what;
        bool linked;
        int phoneNewerBySeconds; // negative: the desktop is newer; 0: the same moment
        QString field;
        int expected; // -1: no row
    };
    // Action 0 keeps the desktop's value and 1 takes the phone's. A newer phone dive wins just
    // when the two are linked. Values the desktop lacks are taken even if its dive is newer: an
    // empty boat name, dive number 0, missing coordinates, an unknown visibility, no tank. Equal
    // values such as the depth of 20 give no row.
    const QList<Case> cases = {
        {"desktop newer keeps", true, -100, "notes", 0},
        {"phone newer, never exchanged, keeps", false, 100, "notes", 0},
        {"phone newer, linked, takes", true, 100, "notes", 1},
        {"the same moment gives no group", true, 0, "notes", -1},
        {"an empty desktop value takes", true, -100, "boatName", 1},
        {"dive number 0 takes", true, -100, "diveNumber", 1},
        {"a site without coordinates takes the phone's", true, -100, "gps", 1},
        {"an unknown visibility takes", true, -100, "visibility", 1},
        {"no tanks: tank rows take", true, -100, "tank_size", 1},
        {"equal values give no row", true, -100, "maxDepth", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The dives of the case before are removed and the removal saved; all cases use the same
        // start time, so a leftover dive would match as well.
        for (THManagedObject *o : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
            m_context->deleteObject(o);
        save();
        THDive *d = dive(base, {{"notes", "desk"}, {"maxDepth", 20.0}, {"diveNumber", 0}});
        // Without the link the pair still matches, since both dives start at the same moment. That
        // isolates the effect of never having been exchanged.
        if (c.linked)
            d->setValueForKey(QStringLiteral("divelogUuid"), QStringLiteral("U"));
        save();
        THDiveLog_Dive p = phoneDive(base, QString(), c.linked ? QStringLiteral("U") : QString());
        p.notes = QStringLiteral("phone");
        p.maxDepth = 20.0;
        p.boatName = QStringLiteral("Lucky");
        p.visibility = QStringLiteral("good");
        p.tank.size = 12;
        p.site.lat = 10.5;
        p.site.lon = 20.5;
        // Counted from the stamp the desktop dive carries after save(), so the difference is
        // exactly the one in the table and does not depend on how fast the test runs.
        p.modified = d->valueForKey(QStringLiteral("modified")).toDateTime().addSecs(c.phoneNewerBySeconds);
        THPhoneSyncPhone phone;
        phone.dives = {p};
        THPhoneSyncChanges changes(desktop(), phone);
        changes.checkDivesForChanges();
        // The notes differ in this case too, but with equal stamps the pair is taken as unchanged
        // and no group appears at all.
        if (c.phoneNewerBySeconds == 0) {
            EXPECT_TRUE(changes.syncArray.isEmpty());
            continue;
        }
        ASSERT_EQ(changes.syncArray.size(), 1);
        const auto r = row(changes.syncArray.first(), c.field);
        if (c.expected < 0) {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->action, c.expected);
        }
    }
}

// Checks the lists beside the dives: a known and a new gear item, a matched diver, and a new
// certification, followed by the merge of all of them.
TEST_F(PhoneSyncChangesTest, GearDiversAndCertifications)
{
    THManagedObject *fins = insert(QStringLiteral("GearItem"), {{"name", "Fins"}, {"manufacturer", "Mares"}});
    insert(QStringLiteral("Diver"), {{"firstName", "Ann"}, {"lastName", "Lee"}});
    insert(QStringLiteral("Certification"), {{"name", "Open Water"}, {"diverNumber", "123"}});
    save();
    // Taken from the fins but also used for the diver: both were saved together, so ten minutes
    // before this stamp is surely older than the desktop's diver.
    const QDateTime stamp = fins->valueForKey(QStringLiteral("modified")).toDateTime();
    THPhoneSyncPhone phone;
    THDiveLog_Gear newerFins;
    newerFins.name = QStringLiteral("Fins");
    newerFins.manufacturer = QStringLiteral("Mares");
    newerFins.serial = QStringLiteral("S-1");
    // The fins carry no link, yet their serial number must be taken. For gear a newer stamp is
    // enough, unlike for dives, where an unlinked pair keeps the desktop's value.
    newerFins.modified = stamp.addSecs(60);
    THDiveLog_Gear mask;
    mask.name = QStringLiteral("Mask");
    phone.equipment = {newerFins, mask};
    THDiveLog_Diver ann;
    ann.firstName = QStringLiteral("Ann");
    ann.lastName = QStringLiteral("Lee");
    ann.phone = QStringLiteral("555");
    ann.modified = stamp.addSecs(-600); // the desktop is newer, but its phone number is empty
    THDiveLog_Diver bob;
    bob.firstName = QStringLiteral("Bob");
    phone.divers = {ann};
    THDiveLog_Certification card;
    card.name = QStringLiteral("Rescue");
    phone.certifications = {card};

    THPhoneSyncChanges changes(desktop(), phone);
    EXPECT_TRUE(changes.checkAll());
    // The groups follow the order of phone.equipment, so the fins come first and the mask second.
    ASSERT_EQ(changes.syncArrayEquipment.size(), 2);
    const auto finsGroup = changes.syncArrayEquipment[0];
    EXPECT_EQ(finsGroup->type, QStringLiteral("change"));
    ASSERT_TRUE(row(finsGroup, "serial"));
    EXPECT_EQ(row(finsGroup, "serial")->action, 1); // newer gear on the phone always takes
    EXPECT_EQ(changes.syncArrayEquipment[1]->type, QStringLiteral("new"));
    // A new item lists all twelve gear fields, even those the phone left empty.
    EXPECT_EQ(changes.syncArrayEquipment[1]->children.size(), 12);
    ASSERT_TRUE(changes.mergeItemDiver);
    ASSERT_TRUE(row(changes.mergeItemDiver, "phone"));
    EXPECT_EQ(row(changes.mergeItemDiver, "phone")->action, 1);
    // Open Water exists just on the desktop and gives no group: the comparison starts from the
    // phone's items and does not offer removals.
    ASSERT_EQ(changes.syncArrayCertifications.size(), 1);
    EXPECT_EQ(changes.syncArrayCertifications.first()->children.size(), 8);
    // The mask and the Rescue card. The changed fins and the matched diver do not count as new.
    EXPECT_EQ(changes.syncSummaryNewItems, 2);

    // The new mask has no purchase date on the phone, and gets none here either.
    THError error;
    ASSERT_TRUE(THPhoneSyncMerge(m_context.get()).performMerge(changes, &error)) << error.message.toStdString();
    THManagedObject *madeMask = nullptr;
    for (THManagedObject *o : m_context->executeFetchRequest(THFetchRequest(QStringLiteral("GearItem"))))
        if (o->valueForKey(QStringLiteral("name")).toString() == QLatin1String("Mask"))
            madeMask = o;
    ASSERT_TRUE(madeMask);
    EXPECT_FALSE(madeMask->valueForKey(QStringLiteral("datePurchase")).isValid());
}

// The merge: new phone dives and taken fields land in one save; a failed save leaves the store
// as it was and says why.
TEST_F(PhoneSyncChangesTest, MergeAppliesTakenRowsOrNothing)
{
    THDive *mine = dive(base, {{"notes", "desk"}, {"divelogUuid", "U"}});
    save();
    // Linked by U and newer by 100 seconds, so the default action takes its notes, as in the
    // "phone newer, linked, takes" case.
    THDiveLog_Dive changed = phoneDive(base, QString(), QStringLiteral("U"));
    changed.notes = QStringLiteral("phone");
    changed.modified = mine->valueForKey(QStringLiteral("modified")).toDateTime().addSecs(100);
    // No desktop dive has its link or its time, so the merge has to make a dive, a site and the
    // buddies from it.
    THDiveLog_Dive fresh = phoneDive(base.addDays(3), QStringLiteral("Perdix"), QStringLiteral("NEW"));
    fresh.maxDepth = 31.5;
    fresh.site.name = QStringLiteral("Wall");
    fresh.site.country = QStringLiteral("Malta");
    fresh.buddy = QStringLiteral("Ann Lee, Bob");
    THPhoneSyncPhone phone;
    phone.dives = {changed, fresh};

    {
        // A store that refuses every save: nothing changes.
        THPhoneSyncChanges changes(desktop(), phone);
        changes.checkAll();
        ASSERT_EQ(changes.syncArray.size(), 2);
        THError error;
        auto readOnly = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(readOnly->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")),
                                                 {{THStoreOption::ReadOnly, true}}, &error));
        THManagedObjectContext locked(THConcurrencyType::MainQueue, readOnly);
        // The comparison is repeated with dives fetched through the locked context, because the
        // merge must work on objects of the context it is going to save.
        THPhoneSyncDesktop d;
        for (THManagedObject *o : locked.executeFetchRequest(THFetchRequest(THDive::entityName())))
            d.dives.append(static_cast<THDive *>(o));
        d.divesToSync = d.dives;
        THPhoneSyncChanges lockedChanges(d, phone);
        lockedChanges.checkAll();
        // A refused save has to report failure and also leave no pending edits. The count of one
        // shows that the new dive is gone from the context as well.
        EXPECT_FALSE(THPhoneSyncMerge(&locked).performMerge(lockedChanges, &error));
        EXPECT_FALSE(locked.hasChanges());
        EXPECT_EQ(locked.countForFetchRequest(THFetchRequest(THDive::entityName())), 1);
    }

    // Compared again on the writable context; the groups made for the locked one refer to that
    // context's dives.
    THPhoneSyncChanges changes(desktop(), phone);
    changes.checkAll();
    THError error;
    ASSERT_TRUE(THPhoneSyncMerge(m_context.get()).performMerge(changes, &error)) << error.message.toStdString();
    // The merge works in m_context itself, so the object this test already holds shows the new
    // notes without being fetched again.
    EXPECT_EQ(mine->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("phone"));
    THDive *added = nullptr;
    for (THManagedObject *o : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        if (o->valueForKey(QStringLiteral("divelogUuid")).toString() == QLatin1String("NEW"))
            added = static_cast<THDive *>(o);
    ASSERT_TRUE(added);
    EXPECT_DOUBLE_EQ(added->valueForKey(QStringLiteral("maxDepth")).toDouble(), 31.5);
    // The phone gives the buddies as one text, while the desktop keeps them as separate objects.
    // Getting the same text back shows that it was split and joined correctly.
    EXPECT_EQ(added->buddies(), QStringLiteral("Ann Lee, Bob"));
    ASSERT_TRUE(added->objectForKey(QStringLiteral("relationshipDiveSite")));
    EXPECT_EQ(
        added->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")).toString(),
        QStringLiteral("Wall"));
    EXPECT_FALSE(m_context->hasChanges());
    // A second comparison finds nothing new.
    THPhoneSyncChanges again(desktop(), phone);
    again.checkDivesForChanges();
    for (const auto &group : again.syncArray)
        EXPECT_NE(group->type, QStringLiteral("new"));
}

// Pictures from the phone: decoded within bounds or skipped, staged beside their place and moved
// there only after the save, the picture they replace removed then; a failed save leaves every
// picture folder as it was.
TEST_F(PhoneSyncChangesTest, MergeCopiesThePhonesPicturesAfterTheSave)
{
    const QString siteFolder = THUtilities::siteImageFolder();
    ASSERT_FALSE(siteFolder.isEmpty());
    // Has the name and country of the phone's site, so the merge should find this site and give it
    // the new picture instead of making a second one.
    THManagedObject *wall =
        insert(QStringLiteral("DiveSite"), {{"name", "Wall"}, {"country", "Malta"}, {"image", "old.jpg"}});
    {
        QFile old(QDir(siteFolder).filePath(QStringLiteral("old.jpg")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(pngOf(4, 4, Qt::red));
    }
    save();
    // Three pictures of different size and colour, so a file that ends up in the wrong folder
    // cannot pass the byte comparisons below.
    const QByteArray sitePng = pngOf(8, 6, Qt::blue);
    const QByteArray diverPng = pngOf(5, 5);
    const QByteArray backPng = pngOf(7, 3, Qt::yellow);
    THPhoneSyncPhone phone;
    THDiveLog_Dive fresh = phoneDive(base, QStringLiteral("Perdix"), QStringLiteral("NEW"));
    fresh.site.name = QStringLiteral("Wall");
    fresh.site.country = QStringLiteral("Malta");
    fresh.site.photo = sitePng;
    fresh.site.photoHash = THUtilities::md5FromData(sitePng);
    phone.dives = {fresh};
    THDiveLog_Diver ann;
    ann.firstName = QStringLiteral("Ann");
    ann.photo = diverPng;
    ann.photoHash = THUtilities::md5FromData(diverPng);
    phone.divers = {ann};
    THDiveLog_Certification card;
    card.name = QStringLiteral("Rescue");
    // Text in place of a picture, beside a valid back side: one unusable picture must not cost the
    // card its other one.
    card.cardFront = "not a picture at all";
    card.cardFrontHash = QStringLiteral("f");
    card.cardBack = backPng;
    card.cardBackHash = QStringLiteral("b");
    phone.certifications = {card};
    THDiveLog_Gear mask;
    mask.name = QStringLiteral("Mask");
    // One pixel above the limit in width and a single pixel high, so it is the dimension and not
    // the amount of data that rules it out.
    mask.photo = pngOf(THImageUtils::maxImageDimension + 1, 1); // wider than the reader takes
    mask.photoHash = QStringLiteral("m");
    phone.equipment = {mask};
    // Hidden files are listed too, so a staged file left behind under a dotted name would be
    // found. Sorting by name makes the lists comparable.
    auto folderFiles = [](const QString &folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };
    // A file that cannot be opened gives an empty array, which equals none of the pictures, so a
    // missing file fails the comparison.
    auto bytes = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    {
        // A store that refuses the save: no picture moves, nothing staged is left behind.
        THError error;
        auto readOnly = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(readOnly->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")),
                                                 {{THStoreOption::ReadOnly, true}}, &error));
        THManagedObjectContext locked(THConcurrencyType::MainQueue, readOnly);
        // Just the divers are filled in, and there are none yet. The phone's dive, gear and card
        // therefore all count as new, which gives the merge a picture to stage for several folders
        // before its save is refused.
        THPhoneSyncDesktop d;
        d.divers = locked.executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
        THPhoneSyncChanges lockedChanges(d, phone);
        lockedChanges.checkAll();
        EXPECT_FALSE(THPhoneSyncMerge(&locked).performMerge(lockedChanges, &error));
        // The old picture may go just after a save that succeeded, so here it must still be there,
        // and alone.
        EXPECT_EQ(folderFiles(siteFolder), QStringList{QStringLiteral("old.jpg")});
        EXPECT_TRUE(folderFiles(THUtilities::personalImageFolder()).isEmpty());
        EXPECT_TRUE(folderFiles(THUtilities::certificationImageFolder()).isEmpty());
    }

    THPhoneSyncChanges changes(desktop(), phone);
    changes.checkAll();
    THError error;
    ASSERT_TRUE(THPhoneSyncMerge(m_context.get()).performMerge(changes, &error)) << error.message.toStdString();

    // The site's picture replaced the old one, under the site's uuid.
    const QString siteFile = wall->valueForKey(QStringLiteral("uuid")).toString() + QStringLiteral(".jpg");
    EXPECT_EQ(wall->valueForKey(QStringLiteral("image")).toString(), siteFile);
    // A list with one entry proves two things at once: the new file is there, and old.jpg as well
    // as anything staged is gone.
    EXPECT_EQ(folderFiles(siteFolder), QStringList{siteFile});
    // The phone's bytes are stored as they came. The name ends in .jpg although the content is a
    // PNG, so nothing was encoded again.
    EXPECT_EQ(bytes(QDir(siteFolder).filePath(siteFile)), sitePng);
    // The new diver's photo.
    const QList<THManagedObject *> divers = m_context->executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    ASSERT_EQ(divers.size(), 1);
    const QString diverFile = divers.first()->valueForKey(QStringLiteral("uuid")).toString() + QStringLiteral(".jpg");
    EXPECT_EQ(divers.first()->valueForKey(QStringLiteral("photo")).toString(), diverFile);
    EXPECT_EQ(folderFiles(THUtilities::personalImageFolder()), QStringList{diverFile});
    EXPECT_EQ(bytes(QDir(THUtilities::personalImageFolder()).filePath(diverFile)), diverPng);
    // The card: the undecodable front is skipped, the back is kept.
    const QList<THManagedObject *> cards =
        m_context->executeFetchRequest(THFetchRequest(QStringLiteral("Certification")));
    ASSERT_EQ(cards.size(), 1);
    // The skipped front must also leave the field empty, or the card would name a file that does
    // not exist.
    EXPECT_TRUE(cards.first()->valueForKey(QStringLiteral("cardFront")).toString().isEmpty());
    // Both sides of a card belong to one uuid, so the suffix gives the back a name of its own.
    const QString backFile =
        cards.first()->valueForKey(QStringLiteral("uuid")).toString() + QStringLiteral("_back.jpg");
    EXPECT_EQ(cards.first()->valueForKey(QStringLiteral("cardBack")).toString(), backFile);
    EXPECT_EQ(folderFiles(THUtilities::certificationImageFolder()), QStringList{backFile});
    // The oversized gear picture is skipped; the item itself is merged.
    const QList<THManagedObject *> gear = m_context->executeFetchRequest(THFetchRequest(QStringLiteral("GearItem")));
    // Losing the picture must not lose the mask, so the item is counted before its empty image
    // field is checked.
    ASSERT_EQ(gear.size(), 1);
    EXPECT_TRUE(gear.first()->valueForKey(QStringLiteral("image")).toString().isEmpty());
    EXPECT_TRUE(folderFiles(THUtilities::gearImageFolder()).isEmpty());
}

namespace {

// The merge tree as text: one line per group, then one indented line per row.
QString treeText(const THPhoneSyncChanges &changes)
{
    // The order of the lists is fixed here (equipment, dives, diver, certifications, then the
    // totals), since the text is compared as a whole with a stored one.
    QStringList lines;
    auto group = [&](const char *list, const THMergeItem::Ptr &g) {
        // A missing second subtitle is shown as "-", which keeps it apart from one that is present
        // but empty.
        lines << QStringLiteral("%1 [%2] %3 | %4 | %5")
                     .arg(QLatin1String(list), g->type, g->title, g->subtitle1,
                          g->subtitle2.value_or(QStringLiteral("-")));
        for (const THMergeItem::Ptr &row : g->children)
            lines
                << QStringLiteral("    %1 | %2 | %3 | %4").arg(row->field, row->thValue, row->dlValue).arg(row->action);
    };
    for (const auto &g : changes.syncArrayEquipment)
        group("equipment", g);
    for (const auto &g : changes.syncArray)
        group("dive", g);
    if (changes.mergeItemDiver)
        group("diver", changes.mergeItemDiver);
    for (const auto &g : changes.syncArrayCertifications)
        group("certification", g);
    lines << QStringLiteral("new %1, changes %2").arg(changes.syncSummaryNewItems).arg(changes.syncSummaryChanges);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}

// The tree for a real Diving Log logbook against a desktop holding its dive, changed: kept as a
// text (tests/fixtures/sync); THALVON_UPDATE_GOLDEN=1 writes it anew.
TEST_F(PhoneSyncChangesTest, GoldenTreeOfARealLogbook)
{
    // An absent fixture gives an empty path. The test is then skipped with a reason, so a checkout
    // without the shared files does not fail.
    const QString file = THTest::sharedFixture(QStringLiteral("divinglog/TestDivingLog4.1.1.sql"));
    if (file.isEmpty())
        GTEST_SKIP() << "the shared fixture divinglog/TestDivingLog4.1.1.sql is absent";
    // Dates in the tree depend on the local time zone. The zone is fixed for the whole test, from
    // before the logbook is read, so the text is the same on every machine.
    THLocalTimeCases::MachineZone zone("UTC");
    THDiveLog_Logbook logbook;
    ASSERT_TRUE(logbook.readFile(file));
    // The four lists are dereferenced after readFile() has succeeded. They fill the phone side in
    // the order dives, equipment, divers, certifications.
    THPhoneSyncPhone phone{*logbook.dives(), *logbook.equipment(), *logbook.divers(), *logbook.certifications()};
    ASSERT_EQ(phone.dives.size(), 1);
    const THDiveLog_Dive &theirs = phone.dives.first();

    // The desktop's copy: a minute later, other notes and depth, one tank, an unlisted gear item.
    THDive *mine =
        dive(theirs.date.addSecs(60), {{"notes", "Seen from the desk"}, {"maxDepth", 12.5}, {"diveNumber", 0}});
    tank(mine, 12, 200, 210, 60, 32);
    THManagedObject *fins = insert(QStringLiteral("GearItem"), {{"name", "Fins"}, {"manufacturer", "Mares"}});
    mine->addObjectForKey(QStringLiteral("relationshipGearItems"), fins);
    save();
    // Set after save() and not saved again, so no later save replaces it with the current time.
    // With a fixed stamp, the default actions in the text do not depend on when the test runs.
    mine->setPrimitiveValueForKey(QStringLiteral("modified"), QDateTime(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC));

    THPhoneSyncChanges changes(desktop(), phone);
    changes.checkAll();
    const QString text = treeText(changes);
    const QString golden = THTest::testFixture(QStringLiteral("sync/phone-tree-divinglog-4.1.1.txt"));
    // Rewrites the stored text and then goes on to the comparison, which reads back what was just
    // written. The file object ends with this block, so its data is on disk before it is opened
    // again.
    if (qEnvironmentVariableIsSet("THALVON_UPDATE_GOLDEN")) {
        QFile out(golden);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
    }
    QFile in(golden);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << golden.toStdString();
    EXPECT_EQ(text.toStdString(), QString::fromUtf8(in.readAll()).toStdString());
}

// A phone logbook (or a desktop logbook imported from elsewhere) may hold numbers no whole number
// holds: a tank of 1e308 litres, a NaN of oxygen, a duration of 2^40 seconds. They show as no
// value, match no tank or gas of the store, and the merge keeps none of them.
TEST_F(PhoneSyncChangesTest, NumbersNoWholeNumberHoldsAreNoValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A tank of the store that an import left with a size out of range: the phone's must not match it.
    insert(QStringLiteral("Tank"), {{"size", 1e308}, {"workingPressure", -1e300}, {"type", "Steel"}});
    THDive *linked = dive(base, {{"divelogUuid", "L"}, {"cns", 1e300}});
    // An ordinary tank for the linked dive. Its values are what the desktop side of the rows shows
    // while the phone side stays empty.
    tank(linked, 12, 232, 3000, 2100, 32, 0, QStringLiteral("Steel"));
    save();

    // Makes the same out-of-range dive for a matched and for a new case. The stamp lies a day
    // ahead, so the linked pair would by default take the phone's values. Size, working pressure
    // and type equal those of the Tank inserted above, so a plain comparison of the numbers would
    // match it.
    auto hostile = [&](const QDateTime &date, const QString &uuid) {
        THDiveLog_Dive d = phoneDive(date, QString(), uuid);
        d.modified = QDateTime::currentDateTimeUtc().addDays(1);
        // 2^40 is 1,099,511,627,776, which a 32-bit integer cannot hold.
        d.totalDuration = qint64(1) << 40;
        d.tank.size = 1e308;
        d.tank.workingPressure = -1e300;
        d.tank.oxygen = nan;
        d.tank.type = 2;
        return d;
    };
    THPhoneSyncPhone phone;
    // L is matched with the linked dive and goes through the field rows; N has no partner and goes
    // through the making of a new dive.
    phone.dives = {hostile(base, QStringLiteral("L")), hostile(base.addDays(1), QStringLiteral("N"))};
    THPhoneSyncChanges changes(desktop(), phone);
    changes.checkAll();
    ASSERT_EQ(changes.syncArray.size(), 2);
    for (const char *field : {"tank_size", "tank_working_pressure", "tank_oxygen"}) {
        SCOPED_TRACE(field);
        // The first group is the matched dive. dlValue is the phone's side and must be empty,
        // while thValue still shows the desktop's 12, 232 and 32.
        const auto r = row(changes.syncArray.first(), QString::fromLatin1(field));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->dlValue.isEmpty()) << r->dlValue.toStdString();
        EXPECT_FALSE(r->thValue.isEmpty());
    }
    // The desktop's own value is out of range too, 1e300, and must show as zero instead of being
    // forced into an integer.
    EXPECT_EQ(THPhoneSyncChanges::displayValueForField(QStringLiteral("cns"), linked), QStringLiteral("0 %"));

    THError error;
    ASSERT_TRUE(THPhoneSyncMerge(m_context.get()).performMerge(changes, &error)) << error.message.toStdString();
    for (THManagedObject *o : m_context->executeFetchRequest(THFetchRequest(THDive::entityName()))) {
        auto *d = static_cast<THDive *>(o);
        SCOPED_TRACE(d->valueForKey(QStringLiteral("divelogUuid")).toString().toStdString());
        // The limit of 1e9 seconds lies well below 2^40, about 1.1e12, so the raw duration cannot
        // slip through, whichever value the merge puts in its place.
        EXPECT_LE(std::abs(d->valueForKey(QStringLiteral("totalDuration")).toDouble()), 1e9);
        ASSERT_FALSE(d->tanksAndGases().isEmpty());
        THTankAndGas *first = d->tanksAndGases().first();
        for (const auto &[relationship, key] :
             {std::pair{"relationshipTank", "size"}, std::pair{"relationshipTank", "workingPressure"},
              std::pair{"relationshipGas", "oxygen"}}) {
            // A tank row may come without a tank or a gas when the phone gave no usable numbers
            // for it. That is accepted; what is checked is that a linked part holds no such
            // number.
            THManagedObject *part = first->objectForKey(QString::fromLatin1(relationship));
            if (!part)
                continue;
            const double value = part->valueForKey(QString::fromLatin1(key)).toDouble();
            // isfinite comes first because it is the part that catches NaN and infinity; the bound
            // then catches finite values such as 1e308 and -1e300.
            EXPECT_TRUE(std::isfinite(value) && std::abs(value) <= 1e6) << key << " " << value;
        }
    }
}

// What the merge makes of new phone dives: sites found once by their names (an unnamed country
// becomes "Unknown Country", a site without any name none), types linked or made once, the gas
// model of air, tanks of nearly the same size shared, a dive without a profile without samples.
TEST_F(PhoneSyncChangesTest, MergeOfNewDivesFindsOrMakesTheirParts)
{
    // Night exists before the merge and Wreck does not, so the merge has to link the one and make
    // the other.
    insert(QStringLiteral("DiveType"), {{"name", "Night"}});
    save();
    // Working pressure and type are the same for all three dives, so tanks can differ in size
    // alone. The enrichment is also used as the tank's oxygen.
    auto phoneWith = [&](const char *uuid, int day, const char *types, int nitrox, double tankSize, bool profile,
                         bool named) {
        THDiveLog_Dive d = phoneDive(base.addDays(day), QString(), QString::fromLatin1(uuid));
        d.types = QString::fromLatin1(types);
        d.nitroxEnrichment = nitrox;
        d.tank.oxygen = nitrox;
        d.tank.size = tankSize;
        d.tank.workingPressure = 3000;
        d.tank.type = 2;
        if (named)
            d.site.name = QStringLiteral("Blue Hole");
        if (profile)
            d.profile = {{0, 0, 20, 3000}, {60, 12, 19, 2900}, {120, 0, 19, 2800}};
        return d;
    };
    THPhoneSyncPhone phone;
    // Each dive covers several rules. A has both types and no profile, B is 21 % with a profile
    // and a nearly equal tank, and C has no types, a larger tank and no site name.
    phone.dives = {phoneWith("A", 1, "Night, Wreck", 32, 12, false, true),
                   phoneWith("B", 2, "Wreck", 21, 12.4, true, true), phoneWith("C", 3, "", 32, 15, true, false)};
    THPhoneSyncChanges changes(desktop(), phone);
    changes.checkAll();
    ASSERT_EQ(changes.syncArray.size(), 3);
    THError error;
    ASSERT_TRUE(THPhoneSyncMerge(m_context.get()).performMerge(changes, &error)) << error.message.toStdString();

    // Keyed by the link taken over from the phone, so the checks below can name a dive without
    // relying on the order of the fetch.
    QHash<QString, THDive *> dives;
    for (THManagedObject *o : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        dives.insert(o->valueForKey(QStringLiteral("divelogUuid")).toString(), static_cast<THDive *>(o));
    ASSERT_EQ(dives.size(), 3);
    auto count = [&](const char *entity) {
        return m_context->countForFetchRequest(THFetchRequest(QString::fromLatin1(entity)));
    };
    auto text = [](THManagedObject *o, const char *key) {
        return o ? o->valueForKey(QString::fromLatin1(key)).toString() : QStringLiteral("<none>");
    };
    auto firstTank = [](THDive *d) { return d->tanksAndGases().isEmpty() ? nullptr : d->tanksAndGases().first(); };

    // One site for both named dives, none for the dive whose site has no name.
    EXPECT_EQ(count("DiveSite"), 1);
    THManagedObject *site = dives["A"]->objectForKey(QStringLiteral("relationshipDiveSite"));
    ASSERT_TRUE(site);
    // Compares the objects themselves and not their names, since two sites with equal names would
    // also look right by text.
    EXPECT_EQ(dives["B"]->objectForKey(QStringLiteral("relationshipDiveSite")), site);
    EXPECT_FALSE(dives["C"]->objectForKey(QStringLiteral("relationshipDiveSite")));
    EXPECT_EQ(text(site, "country"), QStringLiteral("Unknown Country"));
    EXPECT_EQ(text(site, "name"), QStringLiteral("Blue Hole"));
    // The existing Night, one Wreck for both dives.
    EXPECT_EQ(count("DiveType"), 2);
    EXPECT_EQ(dives["A"]->objectsForKey(QStringLiteral("relationshipDiveTypes")).size(), 2);
    EXPECT_EQ(dives["B"]->objectsForKey(QStringLiteral("relationshipDiveTypes")).size(), 1);
    // Air by name only for 21 % with a profile; samples only from a profile.
    EXPECT_EQ(text(dives["A"], "gasModel"), QString());
    EXPECT_EQ(text(dives["B"], "gasModel"), QStringLiteral("Air"));
    // C has a profile but 32 % oxygen, and A has neither a profile nor 21 %, so B alone fulfils
    // both conditions.
    EXPECT_EQ(text(dives["C"], "gasModel"), QString());
    EXPECT_TRUE(dives["A"]->samples().isEmpty());
    EXPECT_FALSE(dives["B"]->samples().isEmpty());
    // The identifier is "divelog-" followed by the start in UTC. For dive A on a machine running
    // in UTC that is 2024-06-02 10:00:00 +0000.
    EXPECT_EQ(text(dives["A"], "identifier"),
              QStringLiteral("divelog-%1")
                  .arg(base.addDays(1).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'"))));
    // 12 and 12.4 litres at one working pressure and type: one tank; 15 litres another.
    ASSERT_TRUE(firstTank(dives["A"]) && firstTank(dives["B"]) && firstTank(dives["C"]));
    EXPECT_EQ(firstTank(dives["A"])->objectForKey(QStringLiteral("relationshipTank")),
              firstTank(dives["B"])->objectForKey(QStringLiteral("relationshipTank")));
    EXPECT_NE(firstTank(dives["A"])->objectForKey(QStringLiteral("relationshipTank")),
              firstTank(dives["C"])->objectForKey(QStringLiteral("relationshipTank")));
    EXPECT_DOUBLE_EQ(firstTank(dives["A"])
                         ->objectForKey(QStringLiteral("relationshipGas"))
                         ->valueForKey(QStringLiteral("oxygen"))
                         .toDouble(),
                     32);
    // Gases are shared on their own, apart from the tanks: A and C use different tanks but the
    // same 32 % gas.
    EXPECT_EQ(firstTank(dives["A"])->objectForKey(QStringLiteral("relationshipGas")),
              firstTank(dives["C"])->objectForKey(QStringLiteral("relationshipGas")));
}
