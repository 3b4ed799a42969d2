/*
 * Checks how a gas is classed and named from its oxygen and helium percentages, how its shares are
 * drawn as a ring, and how the icon of a gas object is cached. The ring tests do not compare whole
 * images: ringColourAt computes a point on the ring and its pixel is compared with the
 * GasRingColours values. GasObject feeds the icon helper through key-value coding.
 */
#include "util/THUtilities+Gas.h"

#include "platform/store/THKeyValueCoding.h"

#include <gtest/gtest.h>

#include <QVariantMap>
#include <QtMath>

namespace {

using namespace THUtilities;

// A key that is not in the map gives an invalid QVariant, which is how a test leaves out
// "nitrogen".
class GasObject : public THKeyValueCoding {
public:
    explicit GasObject(QVariantMap values) : m_values(std::move(values)) {}
    QVariant valueForKey(const QString &key) const override { return m_values.value(key); }

private:
    QVariantMap m_values;
};

TEST(GasNaming, ClassAndNameFollowTheRulesInOrder)
{
    // Oxygen at 100 wins even with helium present (100/5). Otherwise helium makes Heliox when the
    // two add up to 100 (12 + 88) and Trimix when they do not (18 + 45 = 63). Without helium, 21
    // is Air and the rest Nitrox, even at 0; negative helium is unknown.
    const struct {
        double oxygen, helium;
        THGasType type;
        const char *name;
    } cases[] = {
        {21, 0, THGasTypeAir, "Air"},
        {32, 0, THGasTypeNitrox, "Nitrox 32%"},
        {0, 0, THGasTypeNitrox, "Nitrox 0%"},
        {21, 35, THGasTypeTrimix, "Trimix 21/35"},
        {18, 45, THGasTypeTrimix, "Trimix 18/45"},
        {12, 88, THGasTypeHeliox, "Heliox 12/88"},
        {79, 21, THGasTypeHeliox, "Heliox 79/21"},
        {100, 0, THGasTypeOxygen, "Oxygen"},
        {100, 5, THGasTypeOxygen, "Oxygen"},
        {21, -1, THGasTypeUnknown, "Unknown Gas"},
        // Only whole percentages count: fractions are cut off, never rounded up.
        {21.9, 0.4, THGasTypeAir, "Air"},
        {32.7, 0, THGasTypeNitrox, "Nitrox 32%"},
        {99.9, 0, THGasTypeNitrox, "Nitrox 99%"},
        {20.5, 35.5, THGasTypeTrimix, "Trimix 20/35"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.oxygen << "/" << c.helium);
        EXPECT_EQ(gasTypeForOxygen(c.oxygen, c.helium), c.type);
        EXPECT_EQ(displayNameForGasWithOxygen(c.oxygen, c.helium).toStdString(), c.name);
    }
}

// The colour of the ring at a share of a full turn, clockwise from the top, halfway across the
// ring's width (where antialiasing does not reach).
QRgb ringColourAt(const QImage &image, double turn)
{
    // For a 36-pixel image the line is 9.9 wide, the radius 14 - 4.95 = 9.05 and the centre (14,
    // 18). A quarter turn gives angle 0 and so pixel (23, 18). The inset of 4 is in pixels and
    // does not grow with the image.
    const double w = image.width();
    const double lineWidth = w * 0.275;
    const double radius = (w * 0.5 - 4.0) - lineWidth * 0.5;
    // The angle falls as the turn grows, which makes it clockwise; the sine is subtracted below
    // because image rows count downwards.
    const double angle = M_PI / 2 - 2 * M_PI * turn;
    const int x = qFloor(w * 0.5 - 4.0 + radius * std::cos(angle));
    const int y = qFloor(image.height() * 0.5 - radius * std::sin(angle));
    return image.pixel(x, y);
}

// Partly transparent edge pixels are passed over, so a colour in the set was drawn at full
// strength.
QSet<QRgb> opaqueColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                colours.insert(image.pixel(x, y) | 0xff000000u);
    return colours;
}

TEST(GasRing, SharesAreArcsClockwiseFromTheTop)
{
    const QRgb o2 = GasRingColours::oxygen(), he = GasRingColours::helium(), n2 = GasRingColours::nitrogen(),
               rest = GasRingColours::remainder();

    const QImage air = gasRingImage(21, 0, 79);
    ASSERT_EQ(air.size(), QSize(36, 36));
    EXPECT_EQ(ringColourAt(air, 0.10), o2); // inside the first 21 %
    EXPECT_EQ(ringColourAt(air, 0.15), o2);
    EXPECT_EQ(ringColourAt(air, 0.25), n2); // past it, clockwise
    EXPECT_EQ(ringColourAt(air, 0.90), n2);
    // The shares add up to 100 and helium is 0, so neither of these colours may appear.
    const QSet<QRgb> airColours = opaqueColours(air);
    EXPECT_FALSE(airColours.contains(he));
    EXPECT_FALSE(airColours.contains(rest));
    EXPECT_EQ(qAlpha(air.pixel(35, 0)), 0) << "the ground stays transparent";

    const QImage oxygen = gasRingImage(100, 0, 0);
    // Steps of an eighth are exact in binary, so the loop makes eight checks, from the top round
    // to 0.875.
    for (double turn = 0.0; turn < 1.0; turn += 0.125)
        EXPECT_EQ(ringColourAt(oxygen, turn), o2) << turn;

    // Trimix 18/45 (37 % nitrogen): oxygen, then helium, then nitrogen.
    const QImage trimix = gasRingImage(18, 45, 37);
    // Oxygen ends at 0.18 and helium at 0.18 + 0.45 = 0.63; the three points lie well inside their
    // arcs.
    EXPECT_EQ(ringColourAt(trimix, 0.09), o2);
    EXPECT_EQ(ringColourAt(trimix, 0.40), he);
    EXPECT_EQ(ringColourAt(trimix, 0.80), n2);

    // Shares that leave part of the turn give the rest to the remainder colour.
    const QImage partial = gasRingImage(30, 0, 30);
    // The two shares end at 0.60, so 0.75 falls in what is left.
    EXPECT_EQ(ringColourAt(partial, 0.75), rest);
}

TEST(GasRing, ScaleMultipliesThePixels)
{
    const QImage image = gasRingImage(32, 0, 68, 2.0);
    EXPECT_EQ(image.size(), QSize(72, 72));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(ringColourAt(image, 0.1), GasRingColours::oxygen());
}

TEST(GasRing, IconOfAGasIsCachedByWholePercentages)
{
    const GasObject nitrox({{"oxygen", 32.0}, {"helium", 0.0}});
    const GasObject sameNitrox({{"oxygen", 32.0}, {"helium", 0.0}, {"nitrogen", 68.0}});
    const GasObject air({{"oxygen", 21.0}, {"helium", 0.0}});

    // Copies of a QImage share one cacheKey, while a newly drawn image gets another. Equal keys
    // for two different objects therefore show that the icon came from the cache.
    const QImage first = displayIconForGas(&nitrox);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(displayIconForGas(&sameNitrox).cacheKey(), first.cacheKey());
    EXPECT_NE(displayIconForGas(&air).cacheKey(), first.cacheKey());
    // Without a `nitrogen` key the rest of the gas is nitrogen.
    EXPECT_EQ(ringColourAt(first, 0.5), GasRingColours::nitrogen());
    EXPECT_TRUE(displayIconForGas(nullptr).isNull());
}

}
