#pragma once

// The dive list's commands under test: the real window on a temporary logbook built by the test,
// the dive list shown, an undo manager on the main context and alerts answered from a script.

#include "app/THShellTestSupport.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THTextFieldAlert.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace ListCommandsTest {

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

struct DiveList {
    explicit DiveList(const std::function<void(Logbook &)> &fill = {})
        : settings({QStringLiteral("warnBeforeDeletingItems"), QStringLiteral("renumberPanelRenumber"),
                    QStringLiteral("renumberPanelRepetitive"), QStringLiteral("renumberPanelRepetitiveHours"),
                    QStringLiteral("overlay-ppo2"), QStringLiteral("showAlarms")}),
          window(fill)
    {
        THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        if (!context()->undoManager())
            context()->setUndoManager(std::make_shared<THUndoManager>());
        context()->processPendingChanges();
        undo()->removeAllActions();
    }
    THArrayController *list() const { return window.wc->divesController(); }
    THManagedObjectContext *context() { return window.context(); }
    THUndoManager *undo() { return context()->undoManager(); }
    QList<THDive *> all()
    {
        QList<THDive *> found;
        for (THManagedObject *object : context()->executeFetchRequest(THFetchRequest(THDive::entityName())))
            found.append(static_cast<THDive *>(object));
        return found;
    }
    THDive *withIdentifier(const QString &identifier)
    {
        for (THDive *dive : all())
            if (dive->identifier() == identifier)
                return dive;
        return nullptr;
    }
    void select(const QList<THManagedObject *> &selected)
    {
        list()->rearrangeObjects();
        list()->setAvoidsEmptySelection(false);
        // A shown profile selects the first dive when none is: nothing shown, nothing selected.
        dives->setShouldDisplayProfiles(!selected.isEmpty());
        list()->setSelectedObjects(selected);
        QList<THManagedObject *> got = list()->selectedObjects();
        QList<THManagedObject *> wanted = selected;
        std::sort(got.begin(), got.end());
        std::sort(wanted.begin(), wanted.end());
        ASSERT_EQ(got, wanted);
    }
    THAppTest::SettingsGuard settings;
    Window window;
    // After the window, which installs its own.
    THAppTest::ScriptedInterfaceHost host;
    THViewControllerDives *dives = nullptr;
};

// Turns the event loop a pass at a time until condition holds, each pass running what is due then
// (at most a turn of a long command), so that a press follows the turn it waits for before the
// command has had any more; the time limit only ends a wait that would never end.
inline bool turnUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(qint64(60000) * THTest::timeoutScale());
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return true;
}

// Answers the next text-field alert with text (accepted) or by its cancel button (no text).
inline void answerTextAlert(const std::optional<QString> &text)
{
    QTimer::singleShot(0, [text] {
        auto *alert = qobject_cast<THTextFieldAlert *>(QApplication::activeModalWidget());
        if (!alert) {
            ADD_FAILURE() << "no alert was shown";
            return;
        }
        if (text) {
            alert->field()->setText(*text);
            alert->acceptButton()->click();
        } else {
            alert->rejectButton()->click();
        }
    });
}

// A profile of depths, one sample a minute.
inline QByteArray profile(const QList<double> &depths)
{
    std::vector<THSample> samples;
    for (qsizetype i = 0; i < depths.size(); ++i) {
        THSample sample;
        sample.time = float(i * 60);
        sample.depth = float(depths[i]);
        samples.push_back(sample);
    }
    return THUtilities::sampleDataForArrayOfSamples(samples);
}

}
