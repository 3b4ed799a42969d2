/*
 * Checks how a dive gets its position from stored location fixes and how an existing site is found
 * near a position. Fixes and sites go into the test store first, then the lookups are compared
 * with positions worked out by hand. When nothing fits, the answer is an invalid coordinate or a
 * null site.
 */
#include "model/THLocationManager+Store.h"

#include "THDataModelTestSupport.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"

namespace {

class LocationStoreTest : public THModelTest::StoreTest {};

QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2022, 9, 3), QTime(hour, minute));
}

}

TEST_F(LocationStoreTest, DivePositionFromTheStoredFixes)
{
    auto *dive = insert<THDive>();
    dive->setDate(at(10, 0));
    dive->setValueForKey("totalDuration", 45 * 60);
    ASSERT_TRUE(THLocationManager::storeNewLocation(THLocationManager::locationFix(at(9, 50), {1.0, 2.0}, 5)));
    ASSERT_TRUE(THLocationManager::storeNewLocation(THLocationManager::locationFix(at(10, 5), {-8.0, 115.0}, 5)));
    ASSERT_TRUE(THLocationManager::storeNewLocation(THLocationManager::locationFix(at(10, 40), {-9.0, 116.0}, 5)));

    // The dive runs from 10:00 to 10:45, so the 9:50 fix is left out and the other two are
    // averaged: (-8 - 9) / 2 = -8.5 and (115 + 116) / 2 = 115.5.
    EXPECT_EQ(THLocationManager::locationForDive(dive), (THLocationCoordinate2D{-8.5, 115.5}));

    // A dive whose end is more than an hour after every fix and that started after them all.
    dive->setDate(at(12, 0));
    EXPECT_EQ(THLocationManager::locationForDive(dive), THLocationCoordinate2D::invalid());

    auto *undated = insert<THDive>();
    EXPECT_EQ(THLocationManager::locationForDive(undated), THLocationCoordinate2D::invalid());
    EXPECT_EQ(THLocationManager::locationForDive(nullptr), THLocationCoordinate2D::invalid());
}

TEST_F(LocationStoreTest, ExistingSiteAtAPosition)
{
    // Sites 99 m and 20 m away lie in range and the nearer wins; 101 m is too far.
    const double perMetre = 1.0 / 110607.8; // degrees of latitude per metre at 10° north
    auto site = [&](const QVariant &lat, const QVariant &lon) {
        auto *s = insert<THDiveSite>();
        s->setValueForKey("gpsLat", lat);
        s->setValueForKey("gpsLon", lon);
        return s;
    };
    site(10.0 + 99 * perMetre, 20.0);
    THDiveSite *closest = site(10.0 + 20 * perMetre, 20.0);
    // A site without coordinates must not match.
    site(QVariant(), QVariant());
    save();

    EXPECT_EQ(THLocationManager::existingSiteForLocation(&context(), {10.0, 20.0}), closest);
    EXPECT_EQ(THLocationManager::existingSiteForLocation(&context(), {10.0 - 101 * perMetre, 20.0}), nullptr);
    EXPECT_EQ(THLocationManager::existingSiteForLocation(&context(), THLocationCoordinate2D::invalid()), nullptr);
}
