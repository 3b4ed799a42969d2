#pragma once

#include "util/THInterfaceHost.h"

// The application's dialogs and notifications on Qt Widgets: message boxes for alerts, the
// platform's file dialogs for the open and save panels, and desktop notifications through the
// freedesktop notification service on the session bus (nothing is shown when there is no
// session bus or no notification service).
class THWidgetInterfaceHost : public THInterfaceHost {
public:
    std::optional<QString> runSavePanel(const SavePanel &panel) override;
    std::optional<QStringList> runOpenPanel(const OpenPanel &panel) override;
    AlertAnswer runModalAlert(const Alert &alert) override;

    void notificationAuthorization(std::function<void(NotificationAuthorization)> answer) override;
    void requestNotificationAuthorization(std::function<void(bool granted)> answer) override;
    void deliverNotification(const QString &identifier, const QString &title, const QString &body) override;

    // True when a desktop notification service answers on the session bus.
    static bool notificationServiceAvailable();
};
