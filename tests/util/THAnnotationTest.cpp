/*
 * Checks how a map pin and the dive site behind it share a position, using a real managed object
 * in a temporary SQLite store. The fixture builds the model, coordinator and context and places
 * one site at -8.5, 115.2. The test then moves the pin through one sequence of positions and,
 * after each step, compares both the pin and the site's stored attributes, since the two are meant
 * to differ after a rejected, guessed or detached move.
 */
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THAnnotation.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <limits>

namespace {

// A logbook that knows dive sites with their position, and one site in it.
class Annotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto model = THManagedObjectModel::create(QStringLiteral("Annotation Test"));
        THEntityDescription site(QStringLiteral("DiveSite"));
        site.addAttribute({QStringLiteral("name"), THAttributeType::String})
            .addAttribute({QStringLiteral("gpsLat"), THAttributeType::Double})
            .addAttribute({QStringLiteral("gpsLon"), THAttributeType::Double});
        model->addEntity(site);
        coordinator = THPersistentStoreCoordinator::create(model);
        // A failed assertion in SetUp() makes the test framework skip the test body, so site_ is
        // not used while still null.
        ASSERT_TRUE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("sites.sqlite")), {}));
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, coordinator);
        site_ = context->insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
        site_->setValueForKey(QStringLiteral("gpsLat"), -8.5);
        site_->setValueForKey(QStringLiteral("gpsLon"), 115.2);
    }
    QPair<double, double> sitePosition() const
    {
        // Reads the attributes from the managed object itself, so a position remembered only by
        // the pin cannot pass for a moved site.
        return {site_->valueForKey(QStringLiteral("gpsLat")).toDouble(),
                site_->valueForKey(QStringLiteral("gpsLon")).toDouble()};
    }

    // Members are destroyed in reverse order, so the folder is removed after the context and
    // coordinator members are gone.
    QTemporaryDir dir;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    THManagedObject *site_ = nullptr;
};

}

TEST_F(Annotation, DraggingThePinMovesTheSiteOnlyToAValidPosition)
{
    THAnnotation pin(site_);
    EXPECT_EQ(pin.site(), site_);
    EXPECT_FALSE(pin.coordinate().isValid()) << "a new pin has no position";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        THLocationCoordinate2D coordinate;
        bool moves;
    } cases[] = {
        {{-8.7, 115.45}, true},
        {{90.0, -180.0}, true}, // the edges are valid
        {{90.5, 10.0}, false},
        {{10.0, 180.5}, false},
        {{-91.0, 0.0}, false},
        {{nan, 10.0}, false},
        {THLocationCoordinate2D::invalid(), false},
    };
    // Carries over from case to case: after the second one it is 90, -180, and each of the five
    // rejected positions must leave the site exactly there.
    QPair<double, double> expected = sitePosition();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.coordinate.latitude << ", " << c.coordinate.longitude);
        pin.setCoordinate(c.coordinate);
        // NaN does not equal itself, so a plain comparison would fail even when the pin kept the
        // value.
        if (std::isnan(c.coordinate.latitude))
            EXPECT_TRUE(std::isnan(pin.coordinate().latitude));
        else
            EXPECT_EQ(pin.coordinate(), c.coordinate) << "the pin keeps what it was given";
        if (c.moves)
            expected = {c.coordinate.latitude, c.coordinate.longitude};
        EXPECT_EQ(sitePosition(), expected);
    }

    // A guessed position moves the pin alone; without a site nothing else moves either.
    pin.setCoordinate({-8.7, 115.45});
    pin.guessCoordinate({1.25, 103.8});
    EXPECT_EQ(pin.coordinate(), (THLocationCoordinate2D{1.25, 103.8}));
    EXPECT_EQ(sitePosition(), qMakePair(-8.7, 115.45));
    // Once detached, the pin goes to 12, 13 while the former site must stay at -8.7, 115.45.
    pin.setSite(nullptr);
    pin.setCoordinate({12.0, 13.0});
    EXPECT_EQ(pin.coordinate(), (THLocationCoordinate2D{12.0, 13.0}));
    EXPECT_EQ(sitePosition(), qMakePair(-8.7, 115.45));
}
