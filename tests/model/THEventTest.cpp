/*
 * Covers the text shown for a dive event, the alarm names used by older logbooks, and the paths
 * and titles of photos, which are tied to events. Events are made from a raw type number and an
 * optional detail, and their text is read back as a derived value. Observers check that this text
 * and the photo title are announced when something they depend on changes, including a change in a
 * linked critter.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "model/THEventType.h"

#include "platform/THLocalization.h"

#include "support/THTestSupport.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QUrl>

using THModelTest::StoreTest;

namespace {

class EventTest : public StoreTest {
protected:
    // Takes variants so that a test can leave the type or the detail unset, which is not the same
    // as 0 or an empty text.
    THEvent *event(QVariant type, QVariant detail = QVariant())
    {
        auto *e = insert<THEvent>();
        e->setValueForKey(QStringLiteral("type"), type);
        e->setValueForKey(QStringLiteral("detail"), detail);
        return e;
    }
};

}

TEST_F(EventTest, ShownTextOfEveryType)
{
    // A null string marks rows where no text at all is expected; the loop below tells it apart by
    // isNull.
    const QString absent;
    // Types differ in how they treat the detail. Type 10 shows it alone, 13 and 28 put a label
    // before it, while 4 and 30 ignore it. Unset and 0 both give the unknown alarm, whereas 14, 33
    // and -1 give no text.
    const struct {
        QVariant type;
        QVariant detail;
        QString shown; // null: no text
    } cases[] = {
        {QVariant(), QVariant(), QStringLiteral("Unknown Alarm")},
        {0, QVariant(), QStringLiteral("Unknown Alarm")},
        {1, QVariant(), QStringLiteral("Air Time")},
        {2, QVariant(), QStringLiteral("Ascent Rate Warning")},
        {3, QVariant(), QStringLiteral("Attention")},
        {4, QStringLiteral("x"), QStringLiteral("Below Floor")},
        {5, QVariant(), QStringLiteral("Better Mix Available")},
        {6, QVariant(), QStringLiteral("CNS")},
        {7, QVariant(), QStringLiteral("Deep Stop")},
        {8, QVariant(), QStringLiteral("Deco")},
        {9, QVariant(), QStringLiteral("Dive Time")},
        {10, QStringLiteral("EAN50"), QStringLiteral("EAN50")},
        {11, QStringLiteral(""), QStringLiteral("Unknown Alarm")},
        {11, QStringLiteral("Battery"), QStringLiteral("Battery")},
        {12, QStringLiteral(""), QStringLiteral("Unknown Warning")},
        {12, QVariant(), QStringLiteral("Unknown Warning")},
        {12, QStringLiteral("Low gas"), QStringLiteral("Low gas")},
        {13, QStringLiteral("270"), QStringLiteral("Heading: 270\u02DA")},
        {14, QStringLiteral("photo"), absent},
        {15, QVariant(), QStringLiteral("Low Battery")},
        {16, QVariant(), QStringLiteral("Mandatory Safety Stop Violation")},
        {17, QVariant(), QStringLiteral("OLF 80%")},
        {18, QVariant(), QStringLiteral("OLF 100%")},
        {19, QVariant(), QStringLiteral("PO2")},
        {20, QVariant(), QStringLiteral("PPO2 High")},
        {21, QVariant(), QStringLiteral("RGBM Warning")},
        {22, QVariant(), QStringLiteral("Safety Stop Ceiling Broken")},
        {23, QVariant(), QStringLiteral("Safety Stop Ceiling Error")},
        {24, QVariant(), QStringLiteral("Set Point")},
        {25, QVariant(), QStringLiteral("Set Point (Low)")},
        {26, QVariant(), QStringLiteral("Set Point (High)")},
        {27, QVariant(), QStringLiteral("Tissue Warning")},
        {28, QStringLiteral("Turtle"), QStringLiteral("Bookmark: Turtle")},
        {28, QStringLiteral(""), QStringLiteral("User Bookmark")},
        {29, QVariant(), QStringLiteral("User Depth Alarm")},
        {30, QStringLiteral("whatever"), QStringLiteral("Unknown Alarm")},
        {31, QVariant(), QStringLiteral("Deco Start")},
        {32, QVariant(), QStringLiteral("Deco End")},
        {33, QVariant(), absent},
        {-1, QVariant(), absent},
    };
    for (const auto &c : cases) {
        THEvent *e = event(c.type, c.detail);
        const QVariant shown = e->valueForKey(QStringLiteral("displayType"));
        // No text means an invalid value, not an empty string, so the two outcomes need separate
        // checks. The printed number is 0 for the unset type as well.
        if (c.shown.isNull())
            EXPECT_FALSE(shown.isValid()) << c.type.toInt();
        else
            EXPECT_EQ(shown.toString(), c.shown) << c.type.toInt();
    }
}

TEST_F(EventTest, ShownTextIsLocalisedAndFollowsTypeAndDetail)
{
    // Only the label is translated. The text is then put together from Kurs, a colon, the detail
    // 90 and the ring character U+02DA.
    THLocalization::addEntries({{QStringLiteral("Heading"), QStringLiteral("Kurs")}});
    THEvent *e = event(13, QStringLiteral("90"));
    EXPECT_EQ(e->displayType(), QStringLiteral("Kurs: 90\u02DA"));
    // Entries are added through a static function and not to this event, so the table is reloaded
    // before the remaining checks, which expect English text.
    THLocalization::reload();

    QStringList told;
    // Registered after the event has been set up, so the list counts only the two changes that
    // follow.
    e->addObserver(QStringLiteral("displayType"), [&told](THManagedObject *, const QString &k) { told.append(k); });
    e->setValueForKey(QStringLiteral("detail"), QStringLiteral("180"));
    e->setValueForKey(QStringLiteral("type"), 28);
    // Exactly one announcement for each change: the text depends on both the detail and the type.
    EXPECT_EQ(told.size(), 2);
    // The detail 180 stays while the type goes from 13 to 28, so only the wording around it
    // changes.
    EXPECT_EQ(e->displayType(), QStringLiteral("Bookmark: 180"));
}

TEST_F(EventTest, AlarmNamesOfOlderLogbooks)
{
    // Names match exactly, including case: air_time is known and Air_Time is not. deco_start falls
    // to the general type too, although type 31 has a shown text of its own.
    const struct {
        const char *name;
        THEventType type;
    } cases[] = {{"air_time", THEventTypeAirTime},
                 {"mandatory_safety_stop_violation", THEventTypeMandatorySafetyStopViolation},
                 {"olf100", THEventTypeOLF100},
                 {"bookmark", THEventTypeBookmark},
                 {"user_depth_alarm", THEventTypeUserDepthAlarm},
                 {"Air_Time", THEventTypeOther},
                 {"deco_start", THEventTypeOther},
                 {"", THEventTypeOther}};
    for (const auto &c : cases)
        EXPECT_EQ(THEventTypes::typeForAlarmName(QString::fromLatin1(c.name)), c.type) << c.name;
    // Going from type to name and back must return the same number. Two types sharing a name would
    // fail here, since the lookup can return only one of them.
    for (int type = 1; type <= 29; ++type)
        EXPECT_EQ(THEventTypes::typeForAlarmName(THEventTypes::alarmNameForType(type)), type);
    // An empty name is the answer both for 31, a type with a shown text but no alarm name, and for
    // 99, a number with no type behind it.
    EXPECT_TRUE(THEventTypes::alarmNameForType(31).isEmpty());
    EXPECT_TRUE(THEventTypes::alarmNameForType(99).isEmpty());
}

TEST_F(EventTest, PhotoPathsTitlesAndPreview)
{
    THDive *dive = THFixtureLogbook::dive(context(), {});
    THDiveImage *photo = THFixtureLogbook::photo(context(), dive, QStringLiteral("shot.jpg"), 120);
    // Each dive has a subfolder named by its uuid, so the same file name can be used in several
    // dives.
    const QString expected =
        QDir(THUtilities::diveImageFolder())
            .filePath(dive->valueForKey(QStringLiteral("uuid")).toString() + QStringLiteral("/shot.jpg"));
    EXPECT_EQ(photo->valueForKey(QStringLiteral("fullPath")).toString(), expected);
    EXPECT_EQ(photo->valueForKey(QStringLiteral("imageRepresentation")).toString(), expected);
    EXPECT_EQ(photo->valueForKey(QStringLiteral("imageUID")).toString(), QStringLiteral("shot.jpg"));
    EXPECT_EQ(photo->previewItemURL(), QUrl::fromLocalFile(expected));
    // The fixture photo comes with an event of its own, linked in both directions.
    EXPECT_EQ(photo->event()->type(), int(THEventTypeImage));
    EXPECT_EQ(photo->event()->diveImage(), photo);

    // Title: the critters' display names.
    EXPECT_FALSE(photo->valueForKey(QStringLiteral("imageTitle")).isValid());
    QStringList told;
    photo->addObserver(QStringLiteral("imageTitle"), [&told](THManagedObject *, const QString &k) { told.append(k); });
    auto *turtle = insert<THCritter>();
    turtle->setValueForKey(QStringLiteral("name"), QStringLiteral("Turtle"));
    // This critter has a species but no name, so its display name has to fall back to the species.
    auto *ray = insert<THCritter>();
    ray->setValueForKey(QStringLiteral("species"), QStringLiteral("Manta birostris"));
    photo->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), turtle);
    photo->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), ray);
    // Names are joined in the order in which the critters were added.
    EXPECT_EQ(photo->imageTitle(), QStringLiteral("Turtle, Manta birostris"));
    EXPECT_EQ(photo->valueForKey(QStringLiteral("previewItemTitle")).toString(), photo->imageTitle());
    // Adding the critters may already have announced the title. Clearing the list makes sure that
    // the next check sees only the effect of the renaming.
    told.clear();
    turtle->setValueForKey(QStringLiteral("name"), QStringLiteral("Green turtle"));
    EXPECT_TRUE(told.contains(QStringLiteral("imageTitle")));

    // A photo whose dive has no identity has no path.
    dive->setValueForKey(QStringLiteral("uuid"), QVariant());
    EXPECT_FALSE(photo->valueForKey(QStringLiteral("fullPath")).isValid());
    EXPECT_TRUE(photo->previewItemURL().isEmpty());
}
