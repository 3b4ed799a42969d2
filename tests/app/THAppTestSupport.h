#pragma once

// Shared pieces of the application tests: a dialog host that answers alerts from a script and
// records what was asked, and a logbook store in a temporary folder.

#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THUtilitiesStore.h"
#include "platform/THSettings.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "support/THTestSupport.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilitiesInterface.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>

namespace THAppTest {

// Answers every alert with the next scripted answer (the first button when the script is
// empty), chooses no files, and keeps every alert and notification it was given.
class ScriptedInterfaceHost : public THInterfaceHost {
public:
    ScriptedInterfaceHost()
    {
        m_previous = THUtilities::interfaceHost();
        THUtilities::setInterfaceHost(this);
    }
    ~ScriptedInterfaceHost() override { THUtilities::setInterfaceHost(m_previous); }

    void answerNext(int button, bool suppression = false) { m_answers.push_back({button, suppression}); }

    std::optional<QString> runSavePanel(const SavePanel &) override { return std::nullopt; }
    std::optional<QStringList> runOpenPanel(const OpenPanel &panel) override
    {
        openPanels.append(panel);
        return openPanelAnswer;
    }
    AlertAnswer runModalAlert(const Alert &alert) override
    {
        alerts.append(alert);
        if (m_answers.empty())
            return AlertAnswer{0, false};
        const AlertAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void notificationAuthorization(std::function<void(NotificationAuthorization)> answer) override
    {
        answer(NotificationAuthorization::Authorized);
    }
    void requestNotificationAuthorization(std::function<void(bool)> answer) override { answer(true); }
    void deliverNotification(const QString &, const QString &title, const QString &body) override
    {
        QMutexLocker lock(&m_mutex);
        notifications.append({title, body});
    }

    QList<Alert> alerts;
    QList<QPair<QString, QString>> notifications;
    // The open panels asked for, and what each of them answers (nothing: cancelled).
    QList<OpenPanel> openPanels;
    std::optional<QStringList> openPanelAnswer;

private:
    THInterfaceHost *m_previous = nullptr;
    std::deque<AlertAnswer> m_answers;
    QMutex m_mutex;
};

// Runs every alert in an event loop of its own, as the application's message boxes do, until the
// user dismisses it: once dismissWhen holds (at once without a condition), a few event-loop turns
// later. Whether each alert ended by that dismissal, and not by something ending its loop
// underneath (an application exit), is kept in dismissedByUser.
class ModalLoopInterfaceHost : public ScriptedInterfaceHost {
public:
    AlertAnswer runModalAlert(const Alert &alert) override
    {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(10);
        int turnsAfter = 0;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (dismissWhen && !dismissWhen())
                return;
            if (++turnsAfter >= 5)
                loop.exit(0);
        });
        poll.start();
        // A real message box posts events of its own as it is shown, which wakes the loop up
        // for whatever was queued before it.
        QMetaObject::invokeMethod(
            &loop, [] {}, Qt::QueuedConnection);
        openAlerts += 1;
        const int code = loop.exec();
        openAlerts -= 1;
        dismissedByUser.append(code == 0);
        return ScriptedInterfaceHost::runModalAlert(alert);
    }

    std::function<bool()> dismissWhen;
    QList<bool> dismissedByUser;
    int openAlerts = 0;
};

// The offscreen platform that the tests run on cannot raise windows or pass size hints on and
// says so for every window shown; those notes alone are let through, every other Qt warning
// still fails the test.
inline void ignoreOffscreenPlatformLimits()
{
    static QtMessageHandler previous = nullptr;
    static const bool installed = [] {
        previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
                    return;
                if (previous)
                    previous(type, context, message);
            });
        return true;
    }();
    (void)installed;
}

// The registered settings and the logbook model, once per process.
inline void prepareApplication()
{
    ignoreOffscreenPlatformLimits();
    ThalvonAppDelegate::registerModelVersions();
    ThalvonAppDelegate::registerDefaults();
}

// Removes the application's logbook file and whatever an upgrade left beside it.
inline void removeLogbookFiles()
{
    const QString path = THUtilities::databasePath();
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    for (const QString &leftover : THUtilities::leftoverMigrationFiles(path))
        QFile::remove(leftover);
}

// Starts the application and waits for the launch to end; true when it went well. The launch
// reports its end once.
inline bool launch(ThalvonAppDelegate &delegate)
{
    QList<bool> finished;
    QObject::connect(&delegate, &ThalvonAppDelegate::launchFinished, [&finished](bool ok) { finished.append(ok); });
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(THTest::waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_EQ(finished.size(), 1);
    return finished.size() == 1 && finished.first();
}

// A logbook store of the current model in a temporary folder.
class TemporaryStore {
public:
    explicit TemporaryStore(const QVariantMap &extraOptions = {})
    {
        prepareApplication();
        path = dir.filePath(QStringLiteral("Thalvon.sqlite"));
        coordinator = open(extraOptions);
    }
    THPersistentStoreCoordinatorPtr open(const QVariantMap &extraOptions = {}) const
    {
        auto c = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        QVariantMap options = THUtilities::storeOptions();
        for (auto it = extraOptions.begin(); it != extraOptions.end(); ++it)
            options.insert(it.key(), it.value());
        THError error;
        EXPECT_TRUE(c->addPersistentStore(path, options, &error)) << error.toString().toStdString();
        return c;
    }

    QTemporaryDir dir;
    QString path;
    THPersistentStoreCoordinatorPtr coordinator;
};

// Settings a test writes go back to their registered defaults afterwards (the tests' settings
// file starts empty).
class SettingsGuard {
public:
    explicit SettingsGuard(QStringList keys) : m_keys(std::move(keys)) { clear(); }
    ~SettingsGuard() { clear(); }

private:
    void clear()
    {
        for (const QString &key : std::as_const(m_keys))
            THSettings::shared().remove(key);
    }
    QStringList m_keys;
};

}
