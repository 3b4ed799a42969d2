/*
 * Tests tree nodes and calendar date ranges against fixed expected values. The node tests build
 * small trees with section() and leaf(), then query them both ways: from a node down to its
 * descendants, and from a node up through a list of roots that is passed in. They go on to
 * comparison, copying and an encode and decode round trip. The range test swaps the default
 * locale, because the first day of a week depends on it.
 */
#include "app/THBaseNode.h"
#include "app/THDateRange.h"
#include "platform/THLocalization.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

THNodePtr section(const QString &title, const QList<THNodePtr> &children)
{
    THNodePtr node = THChildNode::node();
    node->setNodeTitle(title);
    node->setChildren(children);
    return node;
}

THNodePtr leaf(const QString &title)
{
    THNodePtr node = THChildNode::leaf();
    node->setNodeTitle(title);
    return node;
}

// Sets the default locale for the test's life.
class DefaultLocale {
public:
    // A default-constructed QLocale is the current default, so m_previous has to take it before
    // the body calls setDefault(). Two objects in one scope undo themselves in reverse order,
    // ending at the locale that was there first.
    explicit DefaultLocale(const QLocale &locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

QDateTime local(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
}

}

TEST(THBaseNode, TreeQueriesFollowTheChildrenLists)
{
    const THNodePtr a = leaf(QStringLiteral("a"));
    const THNodePtr b = leaf(QStringLiteral("b"));
    const THNodePtr inner = section(QStringLiteral("inner"), {b});
    const THNodePtr top = section(QStringLiteral("TOP"), {a, inner});
    const THNodePtr other = section(QStringLiteral("OTHER"), {});
    const QList<THNodePtr> tree{top, other};

    // A leaf's children list holds the leaf itself.
    EXPECT_EQ(a->children(), QList<THNodePtr>{a});
    // childNodes() leaves out the self-reference that children() has. Code that walks down by
    // children() must stop at leaves, or it would never end.
    EXPECT_TRUE(a->childNodes().isEmpty());
    EXPECT_EQ(a->descendants(), QList<THNodePtr>{a});
    EXPECT_EQ(a->allChildLeafs(), QList<THNodePtr>{a});

    // Depth first, each parent before its children, without the starting node: a, then inner, then
    // b under it.
    EXPECT_EQ(top->descendants(), (QList<THNodePtr>{a, inner, b}));
    EXPECT_EQ(top->allChildLeafs(), (QList<THNodePtr>{a, b}));
    EXPECT_EQ(top->groupChildren(), QList<THNodePtr>{inner});

    EXPECT_EQ(b->parentFromArray(tree), inner);
    EXPECT_EQ(a->parentFromArray(tree), top);
    EXPECT_EQ(top->parentFromArray(tree), nullptr) << "an element of the list has no parent in it";
    EXPECT_EQ(leaf(QStringLiteral("stray"))->parentFromArray(tree), nullptr);

    // Read from the root down: top is 0 in the list, inner is 1 in top, b is 0 in inner. A node
    // outside the tree gets an empty path.
    EXPECT_EQ(b->indexPathInArray(tree), (QList<int>{0, 1, 0}));
    EXPECT_EQ(other->indexPathInArray(tree), QList<int>{1});
    EXPECT_TRUE(leaf(QStringLiteral("stray"))->indexPathInArray(tree).isEmpty());

    EXPECT_TRUE(b->isDescendantOfOrOneOfNodes({top}));
    EXPECT_TRUE(top->isDescendantOfOrOneOfNodes({top}));
    // This variant is strict: a node does not count as its own descendant.
    EXPECT_FALSE(top->isDescendantOfNodes({top}));
    EXPECT_TRUE(b->isDescendantOfNodes({top}));
    EXPECT_FALSE(b->isDescendantOfNodes({other, a}));

    top->removeObjectFromChildren(b.get());
    EXPECT_TRUE(inner->childNodes().isEmpty()) << "found below a non-leaf child met first";
    top->removeObjectFromChildren(a.get());
    EXPECT_EQ(top->childNodes(), QList<THNodePtr>{inner});
}

TEST(THBaseNode, ConstructionCompareCopyAndEncoding)
{
    EXPECT_EQ(THBaseNode::node()->nodeTitle(), QStringLiteral("BaseNode Untitled"));
    const THNodePtr child = THChildNode::node();
    EXPECT_TRUE(child->nodeTitle().isEmpty());
    EXPECT_EQ(static_cast<THChildNode *>(child.get())->description(), THLocalized(QStringLiteral("NewSmartDiveLog")));

    // By code point "B" (66) comes before "a" (97), so this order shows that case is ignored.
    EXPECT_LT(leaf(QStringLiteral("alpha"))->compare(*leaf(QStringLiteral("Beta"))), 0);
    EXPECT_EQ(leaf(QStringLiteral("Deep"))->compare(*leaf(QStringLiteral("deep"))), 0);
    EXPECT_GT(leaf(QStringLiteral("b"))->compare(*leaf(QStringLiteral("A"))), 0);

    const THNodePtr original = section(QStringLiteral("DIVE LOGS"), {leaf(QStringLiteral("x"))});
    original->setNodeDataType(QStringLiteral("t"));
    original->setBadgeValue(4);
    const THNodePtr twin = original->copy();
    EXPECT_EQ(twin->nodeTitle(), QStringLiteral("DIVE LOGS"));
    EXPECT_TRUE(twin->nodeDataType().isEmpty()) << "the type is not copied";
    EXPECT_EQ(twin->badgeValue(), 0);
    twin->appendChild(leaf(QStringLiteral("y")));
    // One child was set above and one was appended through the twin, which makes two.
    EXPECT_EQ(original->childNodes().size(), 2) << "a copy shares the children list";

    const QVariantMap encoded = original->encode();
    EXPECT_EQ(encoded.keys().size(), 7) << QStringList(encoded.keys()).join(QLatin1Char(' ')).toStdString();
    const THNodePtr decoded = THBaseNode::decode(encoded);
    EXPECT_EQ(decoded->nodeTitle(), QStringLiteral("DIVE LOGS"));
    ASSERT_EQ(decoded->childNodes().size(), 2);
    EXPECT_TRUE(decoded->childNodes()[1]->isLeaf());
    // Decoding has to point a leaf's list at the new leaf itself.
    EXPECT_EQ(decoded->childNodes()[1]->children().value(0), decoded->childNodes()[1]);
    EXPECT_FALSE(THBaseNode::decode({})->isLeaf()) << "a missing flag means not a leaf";
}

TEST(THDateRange, RangesStartAtTheUnitsFirstMomentAndEndWhereTheNextBegins)
{
    DefaultLocale british(QLocale(QLocale::English, QLocale::UnitedKingdom)); // weeks start on Monday
    struct Case {
        THDateRange::Unit unit;
        QDateTime date;
        QDateTime start;
        QDateTime end;
    };
    // The end is the first moment of the next unit, so a date exactly at midnight belongs to the
    // unit it opens: 16 May 00:00 gives 16 to 17 May. A week may cross a year: 31 December 2024
    // lies in the one from 30 December to 6 January.
    const QList<Case> cases{
        {THDateRange::Unit::Day, local(2024, 5, 15, 10, 30), local(2024, 5, 15), local(2024, 5, 16)},
        {THDateRange::Unit::Day, local(2024, 5, 16), local(2024, 5, 16), local(2024, 5, 17)}, // midnight
        {THDateRange::Unit::Day, local(2024, 5, 15, 23, 59, 59), local(2024, 5, 15), local(2024, 5, 16)},
        {THDateRange::Unit::Week, local(2024, 5, 15, 10), local(2024, 5, 13), local(2024, 5, 20)},
        {THDateRange::Unit::Week, local(2024, 5, 13), local(2024, 5, 13), local(2024, 5, 20)}, // Monday 00:00
        {THDateRange::Unit::Week, local(2024, 5, 12, 23), local(2024, 5, 6), local(2024, 5, 13)}, // Sunday
        {THDateRange::Unit::Week, local(2024, 12, 31), local(2024, 12, 30), local(2025, 1, 6)},
        {THDateRange::Unit::Month, local(2024, 2, 29, 12), local(2024, 2, 1), local(2024, 3, 1)},
        {THDateRange::Unit::Month, local(2024, 12, 1), local(2024, 12, 1), local(2025, 1, 1)},
        {THDateRange::Unit::Year, local(2024, 1, 1), local(2024, 1, 1), local(2025, 1, 1)},
        {THDateRange::Unit::Year, local(2023, 12, 31, 23, 59, 59), local(2023, 1, 1), local(2024, 1, 1)},
    };
    for (const Case &c : cases) {
        const THDateRange range = THDateRange::rangeForUnit(c.unit, c.date);
        EXPECT_EQ(range.startDate(), c.start) << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(range.endDate(), c.end) << c.date.toString(Qt::ISODate).toStdString();
    }
    // british is still alive here and takes over again when american is destroyed. 15 May 2024 is
    // a Wednesday, so its week now starts on Sunday the 12th instead of Monday the 13th.
    DefaultLocale american(QLocale(QLocale::English, QLocale::UnitedStates)); // weeks start on Sunday
    EXPECT_EQ(THDateRange::rangeForWeekContainingDate(local(2024, 5, 15)).startDate(), local(2024, 5, 12));

    EXPECT_EQ(THDateRange::singleComponentOfUnit(THDateRange::Unit::Week), (THDateRange::Components{0, 0, 0, 1}));
    EXPECT_EQ(THDateRange::singleComponentOfUnit(THDateRange::Unit::Other), THDateRange::Components{});
}
