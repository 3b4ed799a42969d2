#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"

#include <gtest/gtest.h>


using THShellTest::Logbook;
using THShellTest::settle;

namespace {

QStringList computers(const QList<THManagedObject *> &dives)
{
    QStringList names;
    for (THManagedObject *dive : dives)
        names << dive->valueForKey(QStringLiteral("computer")).toString();
    return names;
}

THPredicatePtr where(const QString &format)
{
    return THPredicate::predicateWithFormat(format);
}

}

TEST(THArrayController, ArrangesFiltersAndKeepsTheSelectionByObject)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    for (const char *name : {"Teric", "Perdix", "Atom", "Petrel"})
        logbook.dive({{QStringLiteral("computer"), QString::fromLatin1(name)},
                      {QStringLiteral("maxDepth"), int(qstrlen(name)) * 5}});
    logbook.save();
    settle();

    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    ASSERT_TRUE(list.fetch());
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.selectionIndexes(), QList<int>{0}) << "an empty selection moves to the first object";

    list.setSortDescriptors({THSortDescriptor(QStringLiteral("computer"))});
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Perdix", "Petrel", "Teric"}));
    list.setSelectionIndex(2);
    THManagedObject *petrel = list.selectedObjects().value(0);
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("maxDepth"), false), THSortDescriptor("computer")});
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Perdix", "Petrel", "Teric", "Atom"}));
    EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{petrel}) << "the selection follows its object";

    int selectionChanges = 0;
    QObject::connect(&list, &THArrayController::selectionChanged, [&] { ++selectionChanges; });
    list.setFilterPredicate(where(QStringLiteral("computer BEGINSWITH 'Pe'")));
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Perdix", "Petrel"}));
    EXPECT_EQ(selectionChanges, 0) << "same object, same place";
    list.setFilterPredicate(where(QStringLiteral("computer != 'Perdix'")));
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Petrel", "Teric", "Atom"}));
    EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{petrel});
    EXPECT_EQ(selectionChanges, 1) << "the object stayed, its place moved";
    list.setFilterPredicate(where(QStringLiteral("computer == 'Atom'")));
    EXPECT_EQ(computers(list.selectedObjects()), QStringList{"Atom"});

    // Next and previous.
    list.setFilterPredicate(nullptr);
    list.setSelectionIndex(0);
    EXPECT_FALSE(list.canSelectPrevious());
    list.selectNext();
    list.selectNext();
    EXPECT_EQ(list.selectionIndexes(), QList<int>{2});
    list.setSelectionIndexes({1, 3, 3, 9});
    EXPECT_EQ(list.selectionIndexes(), (QList<int>{1, 3}));
    EXPECT_FALSE(list.canSelectNext());
    list.selectPrevious();
    EXPECT_EQ(list.selectionIndexes(), QList<int>{0});
}

TEST(THArrayController, FollowsInsertionsDeletionsAndChangesOfItsContext)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    THManagedObject *perdix = logbook.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
    THManagedObject *teric = logbook.dive({{QStringLiteral("computer"), QStringLiteral("Teric")}});
    logbook.save();
    settle();

    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    list.fetch();
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("computer"))});
    list.setFilterPredicate(where(QStringLiteral("computer != 'Hidden'")));

    THManagedObject *atom = logbook.dive({{QStringLiteral("computer"), QStringLiteral("Atom")}});
    logbook.dive({{QStringLiteral("computer"), QStringLiteral("Hidden")}});
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Perdix", "Teric"}));
    EXPECT_EQ(list.content().size(), 4);

    logbook.save();
    list.setSelectedObjects({teric});
    context.deleteObject(perdix);
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Teric"}));
    EXPECT_EQ(list.selectedObjects(), QList<THManagedObject *>{teric});

    // A changed object is filtered and placed again.
    atom->setValueForKey(QStringLiteral("computer"), QStringLiteral("Zeagle"));
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Teric", "Zeagle"}));
    teric->setValueForKey(QStringLiteral("computer"), QStringLiteral("Hidden"));
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), QStringList{"Zeagle"});
    EXPECT_EQ(computers(list.selectedObjects()), QStringList{"Zeagle"}) << "the selected object left the list";

    // Rolling back brings the deleted object back and every change undone.
    context.rollback();
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()), (QStringList{"Atom", "Perdix", "Teric"}));
}

TEST(THArrayController, TextsInTheLocalesOrderStayInOrderAsTheyChange)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    QList<THManagedObject *> dives;
    for (const char *name : {"Teric", "petrel", "atom", "Perdix", "perdix"})
        dives << logbook.dive({{QStringLiteral("computer"), QString::fromLatin1(name)}});
    logbook.save();
    settle();
    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    list.fetch();
    list.setSortDescriptors({THSortDescriptor(QStringLiteral("computer"), true, THValue::StringComparison::CaseInsensitive),
                             THSortDescriptor(QStringLiteral("diveNumber"), false)});
    QStringList order = computers(list.arrangedObjects());
    EXPECT_EQ(order.mid(0, 1), QStringList{"atom"});
    EXPECT_EQ(QStringList(order.mid(1, 2)).join(QLatin1Char(',')).toLower(), QStringLiteral("perdix,perdix"));
    EXPECT_EQ(order.mid(3), (QStringList{"petrel", "Teric"}));
    dives[2]->setValueForKey(QStringLiteral("computer"), QStringLiteral("Zeagle"));
    settle();
    EXPECT_EQ(computers(list.arrangedObjects()).last(), QStringLiteral("Zeagle"));
    EXPECT_EQ(computers(list.arrangedObjects()).first().toLower(), QStringLiteral("perdix"));
}
