#pragma once

// Shared pieces of the application tests: a dialog host that answers alerts from a script and
// records what was asked, and a logbook store in a temporary folder.

#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THUtilitiesStore.h"
#include "platform/THSettings.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilitiesInterface.h"

#include <gtest/gtest.h>

#include <QList>
#include <QMutex>
#include <QTemporaryDir>
#include <deque>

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
    std::optional<QStringList> runOpenPanel(const OpenPanel &) override { return std::nullopt; }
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

private:
    THInterfaceHost *m_previous = nullptr;
    std::deque<AlertAnswer> m_answers;
    QMutex m_mutex;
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
