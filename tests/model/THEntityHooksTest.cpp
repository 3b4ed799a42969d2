/*
 * Checks what entities do on their own when they are inserted, saved and deleted: identities and
 * dates on insert, a modification stamp on save, and removal of picture files after a deletion.
 * The picture tests follow one path: make a real file, name it in a saved record, delete the
 * record, save, then look at the disk. Without undo the file goes with that save; with undo it
 * waits until the undo step is dropped. A file also stays while another record names it, and names
 * that lead out of the image folder remove nothing.
 */
#include "THDataModelTestSupport.h"

#include "model/THCertification.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THGearItem.h"
#include "model/THMetadata.h"
#include "platform/store/THUndoManager.h"

#include "support/THTestSupport.h"
#include "util/THUtilities.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

using THModelTest::StoreTest;

namespace {

using Folder = QString (*)(THError *);

// Every entity that owns picture files, with the attribute naming the file and its folder.
const struct PictureOwner {
    // An entity with two pictures has two rows, one for each attribute. Tests that take a single
    // row by index rely on the order here.
    const char *entity;
    const char *key;
    // Holding the function and not its result means the folder is worked out while a test runs,
    // not during static initialisation. The tests pass null for the error.
    Folder folder;
} kPictureOwners[] = {
    {"Diver", "photo", &THUtilities::personalImageFolder},
    {"GearItem", "image", &THUtilities::gearImageFolder},
    {"GearGroup", "image", &THUtilities::groupImageFolder},
    {"Certification", "cardFront", &THUtilities::certificationImageFolder},
    {"Certification", "cardBack", &THUtilities::certificationImageFolder},
    {"Critter", "image", &THUtilities::critterImageFolder},
    {"Tag", "image", &THUtilities::tagImageFolder},
    {"DiveSite", "image", &THUtilities::siteImageFolder},
};

// Both helpers save before returning, so the deletion under test is that of a stored record. They
// hand the path back separately because the test still needs it once the record is gone.
class EntityHooksTest : public StoreTest {
protected:
    // A saved object of the entity whose key names a picture file made in its folder.
    THManagedObject *withPicture(const PictureOwner &owner, const QString &fileName, QString *path)
    {
        THManagedObject *object = insert(owner.entity);
        *path = writeFile(QDir(owner.folder(nullptr)).filePath(fileName));
        object->setValueForKey(owner.key, fileName);
        save();
        return object;
    }

    // A saved dive with a photo whose file is made in the dive's photo folder.
    THDiveImage *photo(THDive *dive, const QString &fileName, QString *path)
    {
        // The folder comes from the dive, so photos of two dives may share a file name and still
        // be two files, while two photos of one dive with the same name share one.
        auto *image = insert<THDiveImage>();
        image->setValueForKey(QStringLiteral("path"), fileName);
        dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), image);
        *path = writeFile(QDir(THUtilities::diveImageFolderForDive(dive)).filePath(fileName));
        save();
        return image;
    }
};

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

}

TEST_F(EntityHooksTest, InsertedObjectsGetANewIdentityAndTheirStamps)
{
    // Upper case without braces, anchored at both ends so that extra characters fail.
    const QRegularExpression uuidForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // The window for stamps opens a millisecond early, which leaves some slack at its lower edge;
    // it closes at the moment of each check.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const struct {
        const char *entity;
        QStringList stamps; // dates set to now on insert
    } cases[] = {
        {"Dive", {"dateAdded"}},
        {"GearItem", {"datePurchase"}},
        {"Certification", {"attained"}},
        {"ServiceRecord", {"serviceDate"}},
        {"DiveSite", {}},
        {"Diver", {}},
        {"Buddy", {}},
        {"GearGroup", {}},
        {"Tank", {}},
        {"Gas", {}},
        {"TankAndGas", {}},
        {"Critter", {}},
        {"CritterCategory", {}},
        {"Tag", {}},
        {"DiveType", {}},
        {"Event", {}},
        {"DiveImage", {}},
        {"DiveLog", {}},
    };
    // Kept across all the entities, so an identity repeated between two kinds of object fails as
    // well.
    QSet<QString> seen;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entity);
        // Two of each kind, so an identity fixed per entity would be caught.
        for (int i = 0; i < 2; ++i) {
            THManagedObject *object = insert(c.entity);
            const QString uuid = object->valueForKey(QStringLiteral("uuid")).toString();
            EXPECT_TRUE(uuidForm.match(uuid).hasMatch()) << uuid.toStdString();
            EXPECT_FALSE(seen.contains(uuid));
            seen.insert(uuid);
            for (const QString &stamp : c.stamps) {
                const QDateTime at = object->valueForKey(stamp).toDateTime();
                EXPECT_TRUE(at >= before && at <= QDateTime::currentDateTimeUtc()) << stamp.toStdString();
            }
            // Insertion leaves the modification stamp, where the entity keeps one, absent.
            if (object->entity()->hasProperty(QStringLiteral("modified"))) {
                EXPECT_FALSE(object->valueForKey(QStringLiteral("modified")).isValid());
            }
        }
    }
    THManagedObject *gear = insert(QStringLiteral("GearItem"));
    const QString currency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    // The currency is the ISO code of the default locale. When the locale has none, the attribute
    // stays absent and does not become an empty string.
    EXPECT_EQ(gear->valueForKey(QStringLiteral("currency")), currency.isEmpty() ? QVariant() : QVariant(currency));

    // The store's one metadata object has the same identity everywhere, also when copied.
    THManagedObject *metadata = insert(QStringLiteral("Metadata"));
    EXPECT_EQ(metadata->valueForKey(QStringLiteral("uuid")), QVariant(QStringLiteral("metadata")));
    EXPECT_EQ(dynamic_cast<THMetadata *>(metadata)->uuid(), QStringLiteral("metadata"));
}

TEST_F(EntityHooksTest, EachSaveStampsModifiedWithoutLeavingChanges)
{
    const char *stamped[] = {"Dive", "DiveSite", "Diver", "GearItem", "Certification"};
    QList<THManagedObject *> objects;
    for (const char *entity : stamped)
        objects.append(insert(entity));
    // Serves as the counterexample: it has no such attribute, and saving it along with the others
    // must still work.
    THManagedObject *group = insert(QStringLiteral("GearGroup"));
    save();
    // The stamp is itself a change made during the save. If it stayed pending, the context would
    // look edited right after saving.
    EXPECT_FALSE(context().hasChanges());
    QList<QDateTime> first;
    for (THManagedObject *o : objects) {
        first.append(o->valueForKey(QStringLiteral("modified")).toDateTime());
        EXPECT_TRUE(first.last().isValid()) << o->entity()->name().toStdString();
    }
    EXPECT_FALSE(group->entity()->hasProperty(QStringLiteral("modified"))) << "a gear group keeps no stamp";

    // Only the objects that take part in a save get a new stamp.
    QThread::msleep(5);
    // The pause before this edit moves the clock on, so the new stamp can be strictly later than
    // the first and not merely equal.
    objects[0]->setValueForKey(QStringLiteral("notes"), QStringLiteral("changed"));
    save();
    EXPECT_GT(objects[0]->valueForKey(QStringLiteral("modified")).toDateTime(), first[0]);
    for (qsizetype i = 1; i < objects.size(); ++i)
        EXPECT_EQ(objects[i]->valueForKey(QStringLiteral("modified")).toDateTime(), first[i]);

    const QDateTime stored = objects[0]->valueForKey(QStringLiteral("modified")).toDateTime();
    // The stamp was copied out beforehand, and the dive is fetched again afterwards instead of
    // being reached through the old pointer, so the comparison is with what was written to the
    // store.
    open();
    EXPECT_EQ(all(QStringLiteral("Dive")).value(0)->valueForKey(QStringLiteral("modified")).toDateTime(), stored);
}

// The file goes only when the deletion is saved; until then it is still there.
TEST_F(EntityHooksTest, DeletingAnOwnerRemovesItsPictureOnceTheDeletionIsSaved)
{
    for (const PictureOwner &owner : kPictureOwners) {
        SCOPED_TRACE(std::string(owner.entity) + "." + owner.key);
        QString path;
        // Entity and attribute both go into the name, such as "Certification-cardFront.jpg", so
        // the two card sides, which share a folder, never share a file.
        THManagedObject *object = withPicture(owner, QStringLiteral("%1-%2.jpg").arg(owner.entity, owner.key), &path);
        context().deleteObject(object);
        EXPECT_TRUE(exists(path));
        save();
        EXPECT_FALSE(exists(path));
    }

    // Dive photos are not in the table because their folder depends on the dive, so they need
    // their own run.
    THDive *dive = insert<THDive>();
    QString path;
    THDiveImage *image = photo(dive, QStringLiteral("photo.jpg"), &path);
    context().deleteObject(image);
    EXPECT_TRUE(exists(path));
    save();
    EXPECT_FALSE(exists(path));
}

TEST_F(EntityHooksTest, UndoneOrDroppedDeletionsKeepThePicture)
{
    enableUndo();
    const PictureOwner &owner = kPictureOwners[0];
    QString path;
    THManagedObject *object = withPicture(owner, QStringLiteral("kept.jpg"), &path);

    context().deleteObject(object);
    // Pending changes are processed first so that the deletion is registered and is what undo()
    // takes back.
    context().processPendingChanges();
    context().undoManager()->undo();
    // Saving after the undo is the real test: a removal noted at deletion time and not withdrawn
    // would be carried out here.
    save();
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(all(owner.entity).size(), 1);

    // The same object is deleted a second time, now dropped by rollback() without going through
    // undo. Again the later save must find nothing to remove.
    context().deleteObject(object);
    context().rollback();
    save();
    EXPECT_TRUE(exists(path));

    THDive *dive = insert<THDive>();
    QString photoPath;
    photo(dive, QStringLiteral("kept.jpg"), &photoPath);
    // Deleting the dive takes its photo along, so undo has to restore the photo, its link to the
    // dive and the claim on its file.
    context().deleteObject(dive);
    context().processPendingChanges();
    context().undoManager()->undo();
    save();
    EXPECT_TRUE(exists(photoPath));
    EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipDiveImages")), 1);
}

// With undo, a saved deletion's file goes when its undo step is dropped, unless a record names
// the same file by then (another record brought in, a photo of the same dive).
TEST_F(EntityHooksTest, ASavedDeletionsPictureGoesWithItsUndoStepUnlessNamedAgain)
{
    enableUndo();
    THUndoManager *undo = context().undoManager();
    const PictureOwner &owner = kPictureOwners[1];
    QString path;
    THManagedObject *first = withPicture(owner, QStringLiteral("again.jpg"), &path);
    context().deleteObject(first);
    save();
    // The first deletion is saved but can still be undone, so its file is still on disk when a new
    // record takes up the name.
    THManagedObject *second = insert(owner.entity);
    second->setValueForKey(owner.key, QStringLiteral("again.jpg"));
    save();
    // Whether the file is still needed is decided now, when the step is dropped, and not at the
    // earlier save. The second record names it, so it stays.
    undo->removeAllActions();
    EXPECT_TRUE(exists(path));
    context().deleteObject(second);
    save();
    // With that record deleted too, no live record names the file, but undo could bring one back,
    // so it stays until the steps are dropped.
    EXPECT_TRUE(exists(path));
    undo->removeAllActions();
    EXPECT_FALSE(exists(path));

    THDive *dive = insert<THDive>();
    THDive *other = insert<THDive>();
    QString photoPath, otherPath;
    THDiveImage *image = photo(dive, QStringLiteral("again.jpg"), &photoPath);
    THDiveImage *otherImage = photo(other, QStringLiteral("again.jpg"), &otherPath);
    context().deleteObject(image);
    save();
    // Attached to the same dive, this photo resolves to the same file as the deleted one and so
    // keeps it.
    auto *twin = insert<THDiveImage>();
    twin->setValueForKey(QStringLiteral("path"), QStringLiteral("again.jpg"));
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), twin);
    save();
    undo->removeAllActions();
    EXPECT_TRUE(exists(photoPath));
    // A photo of another dive with the same name is another file: it keeps nothing.
    context().deleteObject(twin);
    save();
    // The other dive's photo still carries the name "again.jpg". Comparing bare names would
    // wrongly keep this file; the dive has to be part of the comparison.
    undo->removeAllActions();
    EXPECT_FALSE(exists(photoPath));
    EXPECT_TRUE(exists(otherPath));
    EXPECT_FALSE(otherImage->isDeleted());
}

TEST_F(EntityHooksTest, DeletingADiveRemovesOnlyItsOwnPhotos)
{
    THDive *dive = insert<THDive>();
    THDive *other = insert<THDive>();
    QString a, b, kept;
    photo(dive, QStringLiteral("a.jpg"), &a);
    photo(dive, QStringLiteral("b.png"), &b);
    // The same name as the first dive's photo on purpose: matching by name alone would delete it
    // too.
    photo(other, QStringLiteral("a.jpg"), &kept);

    context().deleteObject(dive);
    EXPECT_TRUE(exists(a) && exists(b));
    save();
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    EXPECT_TRUE(exists(kept));
    // The photo records go with their dive, which leaves just the other dive's.
    EXPECT_EQ(all(QStringLiteral("DiveImage")).size(), 1);
}

// Names from a store or an import never make a deletion remove anything outside the object's
// own image folder.
TEST_F(EntityHooksTest, NamesThatLeaveTheFolderRemoveNothing)
{
    const QString appFolder = THUtilities::applicationSupportFolder();
    // A decoy one level above an image folder, where "../victim.jpg" would land. The second decoy
    // lies inside another owner's image folder.
    const QString outside = writeFile(QDir(appFolder).filePath(QStringLiteral("victim.jpg")));
    const QString besideOwnFolder =
        writeFile(QDir(THUtilities::gearImageFolder()).filePath(QStringLiteral("victim.jpg")));
    // "sub/../../victim.jpg" goes down before it climbs out, so looking for a leading ".." is not
    // enough. The absolute path matters because QDir::filePath() returns such a name unchanged and
    // ignores the folder.
    const QString names[] = {
        QStringLiteral("../victim.jpg"),
        QStringLiteral("../Gear Images/victim.jpg"),
        QStringLiteral("sub/../../victim.jpg"),
        QStringLiteral(".."),
        outside, // an absolute path
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        for (const PictureOwner &owner : kPictureOwners) {
            THManagedObject *object = insert(owner.entity);
            object->setValueForKey(owner.key, name);
            save();
            context().deleteObject(object);
            save();
        }
        THDive *dive = insert<THDive>();
        auto *image = insert<THDiveImage>();
        image->setValueForKey(QStringLiteral("path"), name);
        dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), image);
        save();
        context().deleteObject(dive);
        save();
        // Checked after each name, while its trace is active, so a failure tells which name got
        // through.
        EXPECT_TRUE(exists(outside));
        EXPECT_TRUE(exists(besideOwnFolder));
    }

    // A dive whose uuid would leave the photo folder, or has none, names no folder at all.
    const QString inPhotos = writeFile(QDir(THUtilities::diveImageFolder()).filePath(QStringLiteral("p.jpg")));
    // Each decoy covers one uuid: an empty one would make the photo folder itself the dive's
    // folder, and ".." would make it the folder above.
    const QString inApp = writeFile(QDir(appFolder).filePath(QStringLiteral("p.jpg")));
    for (const QString &uuid : {QStringLiteral(".."), QStringLiteral("")}) {
        THDive *dive = insert<THDive>();
        // Replaces the identity given on insert, as a record from elsewhere might carry such a
        // value.
        dive->setValueForKey(QStringLiteral("uuid"), uuid);
        auto *image = insert<THDiveImage>();
        image->setValueForKey(QStringLiteral("path"), QStringLiteral("p.jpg"));
        dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), image);
        // The refusal already shows when the path is read, before any save or deletion.
        EXPECT_TRUE(image->fullPath().isEmpty());
        save();
        context().deleteObject(dive);
        save();
    }
    EXPECT_TRUE(exists(inPhotos));
    EXPECT_TRUE(exists(inApp));
}

// Two objects may name the same file (a copy carries its source's picture name): the file stays
// until the last of them is deleted.
TEST_F(EntityHooksTest, ASharedPictureStaysUntilItsLastOwnerGoes)
{
    QString path;
    THManagedObject *first = withPicture(kPictureOwners[1], QStringLiteral("shared.jpg"), &path);
    // Names the file without creating it again; a single file on disk is claimed by two records.
    THManagedObject *second = insert(kPictureOwners[1].entity);
    second->setValueForKey(kPictureOwners[1].key, QStringLiteral("shared.jpg"));
    save();
    context().deleteObject(first);
    // Undo is off in this test, so the file's fate is settled at the save. After the first
    // deletion the second record still names it.
    save();
    EXPECT_TRUE(exists(path));
    context().deleteObject(second);
    save();
    EXPECT_FALSE(exists(path));

    THDive *dive = insert<THDive>();
    QString photoPath;
    THDiveImage *image = photo(dive, QStringLiteral("same.jpg"), &photoPath);
    auto *twin = insert<THDiveImage>();
    twin->setValueForKey(QStringLiteral("path"), QStringLiteral("same.jpg"));
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), twin);
    save();
    context().deleteObject(image);
    save();
    EXPECT_TRUE(exists(photoPath));
    // The remaining photo goes as part of its dive and not directly, and must still count as the
    // last record naming the file.
    context().deleteObject(dive);
    save();
    EXPECT_FALSE(exists(photoPath));
}

TEST_F(EntityHooksTest, AMissingPictureIsReportedAsEachEntityDoes)
{
    const struct {
        const char *entity;
        // A certification reports twice because each missing card side is a failure of its own.
        int reports; // lines starting with the report
        // For the entities that stay silent the prefix is shorter, so either wording used by the
        // others would be counted and break the expected 0.
        const char *report;
    } cases[] = {
        {"Diver", 1, "[Core] Failed to delete image"},
        {"GearItem", 1, "[Core] Failed to delete image"},
        {"GearGroup", 1, "[Core] Failed to delete image"},
        {"Certification", 2, "[Core] Failed to delete image"}, // both card sides
        {"Tag", 1, "[Core] Failed to delete tag image: "},
        {"Critter", 0, "[Core] Failed to delete"},
        {"DiveSite", 0, "[Core] Failed to delete"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entity);
        THManagedObject *object = insert(c.entity);
        // Sets each picture attribute the entity has, which for Certification means two rows.
        // Wrapping the names in QLatin1String compares their text, where comparing the char
        // pointers would not.
        for (const PictureOwner &owner : kPictureOwners)
            if (QLatin1String(owner.entity) == QLatin1String(c.entity))
                object->setValueForKey(owner.key, QStringLiteral("missing.jpg"));
        save();
        // Capture starts after the first save, so only lines logged by the deletion and its save
        // are counted.
        THTest::LogCapture log;
        context().deleteObject(object);
        save();
        int reports = 0;
        for (const QString &line : log.lines())
            reports += line.startsWith(QLatin1String(c.report)) ? 1 : 0;
        EXPECT_EQ(reports, c.reports);
        // A file that cannot be removed must not hold up the deletion of its record.
        EXPECT_EQ(all(c.entity).size(), 0);
    }
}
