/*
 * Checks that a row of 71 slots gives back exactly the values put into it, absent ones still
 * absent, by two routes. In the first, a writer context saves one row per entry of kShapes to a
 * SQLite file and a second context on the same coordinator reads them back; in the second, packed
 * rows are built straight from values. Both routes take their expected values from valueOf, so a
 * row must be checked with the same seed it was written with.
 */
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THPackedRow.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An entity of more slots than one word of presence bits holds (70 attributes of every kind,
// then a to-one relationship), so that values on both sides of the word's end are read.
constexpr int kAttributes = 70;
const THAttributeType kTypes[] = {THAttributeType::String,  THAttributeType::Integer32, THAttributeType::Double,
                                  THAttributeType::Boolean, THAttributeType::Date,      THAttributeType::Integer64,
                                  THAttributeType::Float,   THAttributeType::Binary,    THAttributeType::Integer16};

QString attributeName(int i)
{
    return QStringLiteral("a%1").arg(i);
}

THManagedObjectModelPtr wideModel()
{
    auto model = THManagedObjectModel::create(QStringLiteral("Wide 1"));
    THEntityDescription wide(QStringLiteral("Wide"));
    for (int i = 0; i < kAttributes; ++i)
        wide.addAttribute({attributeName(i), kTypes[i % std::size(kTypes)]});
    // This to-one and the to-many on Other name each other, so a rename on one side has to be made
    // on both.
    wide.addRelationship(
        THRelationshipDescription(QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("wides"))
            .setToMany(false));
    model->addEntity(wide);
    THEntityDescription other(QStringLiteral("Other"));
    other.addAttribute({QStringLiteral("name"), THAttributeType::String})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("wides"), QStringLiteral("Wide"), QStringLiteral("other"))
                .setToMany(true));
    model->addEntity(other);
    return model;
}

// A value of attribute i that differs per row (seed), of the attribute's kind; texts and blobs
// of every third row empty.
QVariant valueOf(int i, int seed)
{
    // Attribute 5 with seed 1 gives 5 * 37 + 1 = 186. The seeds used stay below 37, so no two
    // pairs of attribute and seed share an n, and a value read from the wrong slot or row shows.
    const int n = i * 37 + seed;
    switch (kTypes[i % std::size(kTypes)]) {
    case THAttributeType::String:
        return seed % 3 == 0 ? QString(QLatin1String("")) : QStringLiteral("text %1 é").arg(n);
    case THAttributeType::Integer16:
        return QVariant(-n);
    case THAttributeType::Integer32:
        return QVariant(n * 1000);
    case THAttributeType::Integer64:
        // Widened before the shift, as a 32-bit int cannot be shifted by 40; the result needs more
        // than 32 bits.
        return QVariant::fromValue<qlonglong>(qlonglong(n) << 40);
    case THAttributeType::Double:
        // Eighths here and quarters for the floats are exact in binary, so plain equality is
        // enough when the values are compared.
        return QVariant(n / 8.0);
    case THAttributeType::Float:
        return QVariant(float(n) / 4);
    case THAttributeType::Boolean:
        return QVariant(n % 2 == 0);
    case THAttributeType::Date:
        // Whole days after the epoch: n = 149 is 149 days. The product passes the range of int,
        // hence the qint64 first.
        return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(n) * 86400000, Qt::UTC));
    case THAttributeType::Binary:
        return seed % 3 == 0 ? QVariant(QByteArray("", 0)) : QVariant(QByteArray::number(n).repeated(3));
    }
    return {};
}

// Which attributes of a row hold a value: none, all, every other one, only those past the first
// word of presence bits, only the first and the last.
const struct Shape {
    const char *name;
    // Asked with the attribute's index, both when a row is filled and when it is checked.
    std::function<bool(int)> present;
    bool linked;
} kShapes[] = {
    {"none", [](int) { return false; }, false},
    {"all", [](int) { return true; }, true},
    {"every other", [](int i) { return i % 2 == 1; }, true},
    {"past the first word", [](int i) { return i >= 64; }, false},
    {"first and last", [](int i) { return i == 0 || i == kAttributes - 1; }, true},
};

void expectRow(THManagedObject *object, const Shape &shape, int seed, THManagedObject *other)
{
    for (int i = 0; i < kAttributes; ++i) {
        const QVariant value = object->valueForKey(attributeName(i));
        if (shape.present(i))
            EXPECT_EQ(value, valueOf(i, seed)) << shape.name << " a" << i;
        else
            EXPECT_FALSE(value.isValid()) << shape.name << " a" << i;
    }
    THManagedObject *linked = object->objectForKey(QStringLiteral("other"));
    // Compared by id, since the two objects may be null: no link becomes a default id on both
    // sides.
    EXPECT_EQ(linked ? linked->objectID() : THManagedObjectID(), shape.linked ? other->objectID() : THManagedObjectID())
        << shape.name;
}

// Rows read back from the file and rows made from values hold exactly the values given, absent
// ones absent, whichever slots are empty.
TEST(StorePackedRow, ReadsBackEveryValueWhicheverSlotsAreEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wide.sqlite"));
    const THManagedObjectModelPtr model = wideModel();
    auto coordinator = THPersistentStoreCoordinator::create(model);
    ASSERT_TRUE(coordinator->addPersistentStore(path, {}));
    QList<THManagedObjectID> ids;
    // Ids outlive the writer context, whose objects are gone at the end of the block below.
    THManagedObjectID otherID;
    {
        THManagedObjectContext writer(THConcurrencyType::PrivateQueue, coordinator);
        THManagedObject *other = writer.insertNewObjectForEntityForName(QStringLiteral("Other"));
        otherID = other->objectID();
        // Counts along with kShapes, so row s is written with seed s; the reading loop passes its
        // index as the seed for that reason.
        int seed = 0;
        for (const Shape &shape : kShapes) {
            THManagedObject *row = writer.insertNewObjectForEntityForName(QStringLiteral("Wide"));
            for (int i = 0; i < kAttributes; ++i)
                if (shape.present(i))
                    row->setValueForKey(attributeName(i), valueOf(i, seed));
            if (shape.linked)
                row->setObjectForKey(QStringLiteral("other"), other);
            ids.append(row->objectID());
            ++seed;
        }
        ASSERT_TRUE(writer.save());
    }
    THManagedObjectContext reader(THConcurrencyType::PrivateQueue, coordinator);
    THManagedObject *other = reader.objectWithID(otherID);
    // Fails early if a row is missing or doubled, before single rows are compared.
    ASSERT_EQ(reader.executeFetchRequest(THFetchRequest(QStringLiteral("Wide"))).size(), qsizetype(std::size(kShapes)));
    for (qsizetype s = 0; s < ids.size(); ++s)
        expectRow(reader.objectWithID(ids[s]), kShapes[s], int(s), other);

    // Made from values: the same, and a row's absent values take no room.
    const THEntityDescription *wide = model->entityForName(QStringLiteral("Wide"));
    std::vector<size_t> sizes;
    // One seed for all shapes, so their sizes differ only by which slots are filled. Seed 1 also
    // keeps texts and blobs from being empty.
    for (const Shape &shape : kShapes) {
        const THPackedRow::Ptr row = THPackedRow::fromValues(
            wide, 7, [&](int i) { return shape.present(i) ? valueOf(i, 1) : QVariant(); },
            [&](int) { return shape.linked ? THLinkKey(42) : THLinkKey(); });
        EXPECT_EQ(row->version(), 7);
        for (int i = 0; i < kAttributes; ++i)
            EXPECT_EQ(row->attribute(wide, i), shape.present(i) ? valueOf(i, 1) : QVariant())
                << shape.name << " a" << i;
        EXPECT_EQ(row->toOne(wide, 0), shape.linked ? THLinkKey(42) : THLinkKey()) << shape.name;
        sizes.push_back(row->byteSize());
    }
    // The full row must be larger by at least 71 * 8 = 568 bytes, one qint64 for each attribute
    // and the link. The sum stands on the left because a difference of unsigned sizes would wrap
    // if it went below zero.
    EXPECT_LE(sizes[0] + (kAttributes + 1) * sizeof(qint64), sizes[1]) << "no room for absent values";
}

}
