// The notification centre's delivery while its handlers change who observes.

#include "platform/THNotificationCenter.h"

#include <gtest/gtest.h>

#include <memory>

// A handler that removes another observer of the same post (as a window closed by the first
// handler takes its own observers with it) keeps that observer from being called: what it would
// reach is gone. Observers are still called in the order they registered, and one added during
// the post waits for the next post.
TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled)
{
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    const QString name = QStringLiteral("NotificationCenterTestPost");
    int sender = 0;
    QStringList calls;
    auto owner = std::make_unique<int>(7); // what the second observer reaches
    int second = -1;
    int added = -1;
    const int first = center.addObserver(
        name,
        [&](const THNotification &) {
            calls << QStringLiteral("first");
            center.removeObserver(second);
            owner.reset();
            if (added < 0)
                added = center.addObserver(
                    name, [&](const THNotification &) { calls << QStringLiteral("added"); }, &sender);
        },
        &sender);
    second = center.addObserver(
        name,
        [&](const THNotification &) {
            // Reaching a freed owner is what the removal must prevent.
            calls << (owner ? QStringLiteral("second") : QStringLiteral("second after its owner went"));
        },
        &sender);
    const int third = center.addObserver(
        name, [&](const THNotification &) { calls << QStringLiteral("third"); }, &sender);
    // Another sender's post reaches none of them.
    int other = 0;
    center.post(name, &other);
    EXPECT_TRUE(calls.isEmpty());

    center.post(name, &sender);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
    calls.clear();
    center.post(name, &sender);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("third"), QStringLiteral("added")}));
    for (int id : {first, third, added})
        center.removeObserver(id);
}
