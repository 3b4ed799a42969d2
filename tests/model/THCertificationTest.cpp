#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THCertification.h"
#include "model/THDive.h"

#include "util/THUtilities.h"

#include <QDir>

using THModelTest::StoreTest;

using CertificationTest = StoreTest;

TEST_F(CertificationTest, CardsOverTheFixtureLogbook)
{
    const THFixtureLogbook::Logbook book = THFixtureLogbook::build(context());
    save();
    EXPECT_EQ(book.openWater->valueForKey(QStringLiteral("displayName")).toString(), QStringLiteral("PADI Open Water"));
    EXPECT_EQ(book.openWater->diveCount(), 2);
    EXPECT_EQ(book.ssi->valueForKey(QStringLiteral("displayName")).toString(), QStringLiteral("SSI"));
    EXPECT_EQ(book.ssi->valueForKey(QStringLiteral("diveCount")).toInt(), 1);
    EXPECT_TRUE(book.ssi->valueForKey(QStringLiteral("hasDives")).toBool());
    EXPECT_EQ(book.openWater->diver(), book.diver);
}

TEST_F(CertificationTest, DisplayNameFromAgencyAndLevel)
{
    const struct {
        QVariant agency, name;
        const char *shown;
    } cases[] = {
        {QStringLiteral("PADI"), QStringLiteral("Rescue"), "PADI Rescue"},
        {QStringLiteral("PADI"), QStringLiteral(""), "PADI"},
        {QVariant(), QStringLiteral("Rescue"), "Rescue"},
        {QStringLiteral(""), QVariant(), "Unknown Certification"},
        {QVariant(), QVariant(), "Unknown Certification"},
    };
    for (const auto &c : cases) {
        auto *card = insert<THCertification>();
        card->setValueForKey(QStringLiteral("agency"), c.agency);
        card->setValueForKey(QStringLiteral("name"), c.name);
        EXPECT_EQ(card->displayName(), QString::fromLatin1(c.shown));
    }
}

TEST_F(CertificationTest, CardPicturesAndObservers)
{
    auto *card = insert<THCertification>();
    EXPECT_FALSE(card->hasDives());
    QStringList told;
    for (const char *key : {"cardFrontFullPath", "cardBackFullPath", "displayName", "diveCount", "hasDives"})
        card->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    card->setCardFrontFullPath(QStringLiteral("front.jpg"));
    EXPECT_EQ(told, QStringList{QStringLiteral("cardFrontFullPath")});
    EXPECT_EQ(card->valueForKey(QStringLiteral("cardFrontFullPath")).toString(),
              QDir(THUtilities::certificationImageFolder()).filePath(QStringLiteral("front.jpg")));
    EXPECT_FALSE(card->valueForKey(QStringLiteral("cardBackFullPath")).isValid());
    told.clear();
    card->setCardBackFullPath(QStringLiteral("back.jpg"));
    card->setValueForKey(QStringLiteral("agency"), QStringLiteral("CMAS"));
    THFixtureLogbook::dive(context(), {})->setObjectForKey(QStringLiteral("relationshipCertification"), card);
    told.sort();
    EXPECT_EQ(told, (QStringList{QStringLiteral("cardBackFullPath"), QStringLiteral("displayName"),
                                 QStringLiteral("diveCount"), QStringLiteral("hasDives")}));
    card->setCardFrontFullPath(QString());
    EXPECT_FALSE(card->valueForKey(QStringLiteral("cardFront")).isValid());
}
