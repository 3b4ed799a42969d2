/*
 * Asks the user for files, folders and confirmations and posts notifications, all through the
 * interface host. Each dialog function fetches the host through dialogHost, fills in a description
 * of the panel or alert, runs it and turns the answer into a plain value. Without a host a dialog
 * counts as cancelled, which gives an empty path or list, or false. Notifications depend on a
 * setting and on the host's authorisation, and arrive through callbacks.
 */
#include "util/THUtilities+Interface.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities.h"

#include <QCryptographicHash>
#include <QDir>

namespace THUtilities {

namespace {

// The host for a dialog, or null after logging that the dialog could not be shown.
THInterfaceHost *dialogHost(const QString &what)
{
    THInterfaceHost *host = interfaceHost();
    if (!host)
        THLog(QStringLiteral("[Core] No interface host: %1 answered as cancelled").arg(what));
    return host;
}

// A boolean setting whose registered default is on: a key never registered nor written reads
// as on, so that a missing registration never skips a question.
bool settingOn(const QString &key)
{
    const QVariant value = THSettings::shared().value(key);
    return value.isValid() ? value.toBool() : true;
}

QString firstPath(const std::optional<QStringList> &paths)
{
    // A cancelled panel and an empty choice both give an empty path.
    return paths && !paths->isEmpty() ? paths->first() : QString();
}

}

QString getTargetFilenameWithExtension(const QString &extension, const QString &startingFolder, const QString &message)
{
    THInterfaceHost *host = dialogHost(QStringLiteral("save panel"));
    if (!host)
        return {};
    THInterfaceHost::SavePanel panel;
    panel.title = THLocalized(QStringLiteral("SaveFilenameTitle"));
    panel.message = message;
    panel.allowedExtensions = QStringList{extension};
    panel.startingFolder = startingFolder;
    // A cancelled panel has no value and becomes an empty string, the same answer as without a
    // host.
    return host->runSavePanel(panel).value_or(QString());
}

QString getTargetFilenameWithExtension(const QString &extension, const QString &startingFolder)
{
    return getTargetFilenameWithExtension(extension, startingFolder,
                                          THLocalized(QStringLiteral("SaveFilenameMessage")));
}

QString getFolderWithTitle(const QString &title, const QString &message)
{
    THInterfaceHost *host = dialogHost(QStringLiteral("folder panel"));
    if (!host)
        return {};
    THInterfaceHost::OpenPanel panel;
    panel.title = title;
    panel.message = message;
    // Files are switched off, so the answer can only be a folder; new ones may be made from the
    // panel.
    panel.canChooseFiles = false;
    panel.canChooseFolders = true;
    panel.canCreateFolders = true;
    return firstPath(host->runOpenPanel(panel));
}

QString getFilenameWithTitle(const QString &title, const QString &message, const QString &path,
                             const QStringList &types)
{
    THInterfaceHost *host = dialogHost(QStringLiteral("open panel"));
    if (!host)
        return {};
    THInterfaceHost::OpenPanel panel;
    panel.title = title;
    panel.message = message;
    panel.startingFolder = path;
    panel.allowedExtensions = types;
    return firstPath(host->runOpenPanel(panel));
}

QStringList getFilenamesWithTitle(const QString &title, const QString &message, const QString &path,
                                  const QStringList &types, QObject *accessoryView)
{
    THInterfaceHost *host = dialogHost(QStringLiteral("open panel"));
    if (!host)
        return {};
    THInterfaceHost::OpenPanel panel;
    panel.title = title;
    panel.message = message;
    // Only this panel falls back to the home folder; getFilenameWithTitle passes an empty path on
    // as it is.
    panel.startingFolder = path.isEmpty() ? QDir::homePath() : path;
    panel.allowedExtensions = types;
    // Folders may be picked along with files, so a caller must be ready to find a folder among the
    // paths.
    panel.canChooseFolders = true;
    panel.allowsMultipleSelection = true;
    panel.accessoryView = accessoryView;
    return host->runOpenPanel(panel).value_or(QStringList());
}

bool confirmDelete()
{
    const QString warnKey = QStringLiteral("warnBeforeDeletingItems");
    // With the question switched off the answer is yes, even without a host. With it on, a missing
    // host means no, so nothing is deleted unasked.
    if (!settingOn(warnKey))
        return true;
    THInterfaceHost *host = dialogHost(QStringLiteral("delete confirmation"));
    if (!host)
        return false;
    THInterfaceHost::Alert alert;
    alert.messageText = THLocalized(QStringLiteral("Delete"));
    // Unlike the warning setting, this one reads as off when it has no value.
    const bool syncing = THSettings::shared().value(QStringLiteral("cloudSyncEnabled")).toBool();
    alert.informativeText =
        THLocalized(syncing ? QStringLiteral("ConfirmDeleteSync") : QStringLiteral("ConfirmDelete"));
    // The order matters: the answer is the position of the button, and 0 must stay the one that
    // goes ahead.
    alert.buttons = QStringList{THLocalized(QStringLiteral("Ok")), THLocalized(QStringLiteral("Cancel"))};
    alert.showsSuppressionBox = true;
    const THInterfaceHost::AlertAnswer answer = host->runModalAlert(alert);
    // A ticked box stores false, and the next call then returns true without asking.
    THSettings::shared().setValue(warnKey, !answer.suppressionChecked);
    // Only the default button goes ahead: closing the alert any other way keeps the objects.
    return answer.button == 0;
}

void showModalAlertWithTitle(const QString &title, const QString &message)
{
    THInterfaceHost *host = dialogHost(QStringLiteral("alert \"%1\"").arg(title));
    if (!host)
        return;
    THInterfaceHost::Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    alert.buttons = QStringList{THLocalized(QStringLiteral("Ok"))};
    // The answer is ignored, as there is only one button.
    host->runModalAlert(alert);
}

void doPostNotificationWithTitle(const QString &title, const QString &body)
{
    // Without a host the notice is dropped with no log line. Each notice gets a fresh identifier,
    // even when title and body repeat.
    if (THInterfaceHost *host = interfaceHost())
        host->deliverNotification(generateUniqueID(), title, body);
}

void postNotificationWithTitle(const QString &title, const QString &body)
{
    if (!settingOn(QStringLiteral("enableNotifications")))
        return;
    THInterfaceHost *host = interfaceHost();
    if (!host)
        return;
    // The answer may come after this function has returned, so the texts are captured as copies;
    // references to the caller's strings could be gone by then.
    host->notificationAuthorization([title, body](THInterfaceHost::NotificationAuthorization status) {
        if (status == THInterfaceHost::NotificationAuthorization::Authorized) {
            doPostNotificationWithTitle(title, body);
            return;
        }
        // The host is fetched again because the earlier pointer may no longer be valid when the
        // callback runs.
        THInterfaceHost *asking = interfaceHost();
        if (!asking)
            return;
        // Every status other than Authorized leads to a request, and the notice is posted only if
        // that is granted.
        asking->requestNotificationAuthorization([title, body](bool granted) {
            THLog(QStringLiteral("[Core] UNUserNotificationCenter authorisation: %1").arg(granted ? 1 : 0));
            if (granted)
                doPostNotificationWithTitle(title, body);
        });
    });
}

QString md5FromData(const QByteArray &data)
{
    // The result is always 32 lower-case hexadecimal digits, for empty data too.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

}
