#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

// The application's side of the standard dialogs and user notifications. The layers below the
// application cannot show windows, so they ask the installed host (see
// THUtilities::setInterfaceHost); the application implements it with its widgets and the
// desktop's notification service. Every call is made on the application's thread, except the
// notification calls, which may come from any thread.
class THInterfaceHost {
public:
    virtual ~THInterfaceHost() = default;

    // A panel that asks for the path of a new file.
    struct SavePanel {
        QString title;
        QString message;
        QStringList allowedExtensions; // without dots; empty: any
        QString startingFolder; // empty: the panel's own choice
    };
    // The chosen path, or nothing when cancelled.
    virtual std::optional<QString> runSavePanel(const SavePanel &panel) = 0;

    // A panel that chooses existing files or folders.
    struct OpenPanel {
        QString title;
        QString message;
        QStringList allowedExtensions; // without dots; empty: any
        QString startingFolder; // empty: the panel's own choice
        bool canChooseFiles = true;
        bool canChooseFolders = false;
        bool allowsMultipleSelection = false;
        bool canCreateFolders = false;
        QObject *accessoryView = nullptr; // an extra widget shown below the panel, or none
    };
    // The chosen paths (at least one), or nothing when cancelled.
    virtual std::optional<QStringList> runOpenPanel(const OpenPanel &panel) = 0;

    // A modal alert.
    struct Alert {
        QString messageText;
        QString informativeText;
        QStringList buttons; // the first is the default button
        bool showsSuppressionBox = false; // a "do not ask again" check box
    };
    struct AlertAnswer {
        int button = -1; // index into buttons; -1 when closed without a button
        bool suppressionChecked = false;
    };
    virtual AlertAnswer runModalAlert(const Alert &alert) = 0;

    // User notifications. The answers arrive through the callbacks, on any thread, possibly
    // before the call returns.
    enum class NotificationAuthorization { NotDetermined, Denied, Authorized };
    virtual void notificationAuthorization(std::function<void(NotificationAuthorization)> answer) = 0;
    virtual void requestNotificationAuthorization(std::function<void(bool granted)> answer) = 0;
    // Shows one notification at once.
    virtual void deliverNotification(const QString &identifier, const QString &title, const QString &body) = 0;
};
