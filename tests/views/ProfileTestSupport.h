/*
 * Builds a logbook with dives and events in a window's context and drives a separate graph widget
 * with them and with synthetic input. A test makes a dive, attaches its events and then calls
 * show, which saves the context and passes the samples, the computed values and the maximum depth
 * to the graph before its events are checked. Events meant to appear are therefore added before
 * show.
 */
#pragma once

// The profile graph on a real logbook, shared by the graph tests.
#include "app/THAppTestSupport.h"
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THEvent.h"
#include "model/THSampleUtils+Dive.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "views/profile/THGraphView.h"
#include "views/profile/THIconView.h"
#include "views/profile/THProfileFeed.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

namespace THProfileTest {

// A square dive of 600 s to 20 m, a sample every 10 s.
inline std::vector<THSample> squareDive()
{
    std::vector<THSample> samples;
    for (int t = 0; t <= 600; t += 10) {
        THSample s;
        s.time = float(t);
        // Each ramp lasts 60 s: t = 30 and t = 570 both give 10 m. At 60 and 540 the flat branch
        // gives the 20 m the ramps would reach, so the profile has no jump.
        s.depth = t < 60 ? 20.0f * float(t) / 60 : t > 540 ? 20.0f * float(600 - t) / 60 : 20.0f;
        s.air = 3000 - float(t);
        samples.push_back(s);
    }
    return samples;
}

struct Graph {
    Graph()
        : settings({QStringLiteral("showAlarms"), QStringLiteral("showImages"), QStringLiteral("units"),
                    QStringLiteral("THPreferenceProfilePopup"), QStringLiteral("warnBeforeDeletingItems"),
                    QStringLiteral("infoPosX"), QStringLiteral("infoPosY")})
    {
        graph.resize(800, 400);
    }
    THManagedObjectContext *context() { return window.context(); }
    // The maximum depth stays 20 whatever samples are passed, and show hands that stored value to
    // the graph, so a test with a deeper profile sets maxDepth itself.
    THDive *dive(const std::vector<THSample> &samples = squareDive())
    {
        auto *d = static_cast<THDive *>(context()->insertNewObjectForEntityForName(THDive::entityName()));
        d->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()));
        d->setValueForKey(QStringLiteral("maxDepth"), 20.0);
        d->setValueForKey(QStringLiteral("hasAir"), true);
        d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionAir));
        return d;
    }
    // A null detail leaves the attribute unset, while an empty but non-null string is stored. With
    // a null dive the event belongs to none.
    THEvent *event(THDive *d, int type, double time, const QString &detail = QString())
    {
        auto *e = static_cast<THEvent *>(context()->insertNewObjectForEntityForName(THEvent::entityName()));
        e->setValueForKey(QStringLiteral("type"), type);
        e->setValueForKey(QStringLiteral("time"), time);
        if (!detail.isNull())
            e->setValueForKey(QStringLiteral("detail"), detail);
        if (d)
            e->setObjectForKey(QStringLiteral("relationshipEventToDive"), d);
        return e;
    }
    // What the dive list hands over for one selected dive.
    void show(THDive *d)
    {
        THError error;
        EXPECT_TRUE(context()->save(&error)) << error.toString().toStdString();
        const THSampleList samples = THSampleUtils::samplesForDive(d);
        auto feed = THProfileFeed::compute(*samples, THProfileFeed::input(*d));
        graph.setDive(d);
        // The values were computed from this same sample list, so the two go in together;
        // feed.values is moved from and not read again.
        graph.setPoints(samples, std::move(feed.values));
        graph.setMaxDepth(d->valueForKey(QStringLiteral("maxDepth")));
        graph.checkEvents();
    }
    QList<THIconView *> iconsOfType(int type) const
    {
        QList<THIconView *> found;
        for (THIconView *icon : graph.icons())
            if (icon->eventType() == quint64(type))
                found << icon;
        return found;
    }
    // Declared first, so it is constructed before the window and the graph and destroyed after
    // both.
    THAppTest::SettingsGuard settings;
    THShellTest::Window window;
    THGraphView graph;
};

// The key code is 0, so a handler sees the character only in the event's text, not in key().
inline void type(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

// A move carries the left button as held, so it acts as a drag, not a hover; a release names the
// left button but holds none.
inline void mouse(QWidget *widget, QEvent::Type kind, QPointF at)
{
    const Qt::MouseButtons held = kind == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(kind, at, widget->mapToGlobal(at), kind == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A 36 by 36 square centred on the point: (100, 50) gives left 82 and top 32.
inline QRect square(double x, double y)
{
    return QRect(int(std::lround(x - 18)), int(std::lround(y - 18)), 36, 36);
}

}
