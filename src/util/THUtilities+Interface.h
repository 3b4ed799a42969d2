#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QObject;
class THInterfaceHost;

// The standard dialogs and user notifications that many views and importers share, and the
// digest that image wells keep. The dialogs run modally on the application's thread through the
// installed THInterfaceHost; without a host they log that nothing could be shown and answer as
// if the user had cancelled.
namespace THUtilities {

// The host that shows dialogs and notifications (not owned; null removes it).
void setInterfaceHost(THInterfaceHost *host);
THInterfaceHost *interfaceHost();

// ---- Dialogs -------------------------------------------------------------------------------
// Every dialog answers an empty path (or list) when it was cancelled.

// A save panel titled with "SaveFilenameTitle", showing message, allowing only extension,
// starting in startingFolder when one is given. The chosen path.
QString getTargetFilenameWithExtension(const QString &extension, const QString &startingFolder, const QString &message);
// The same with the message "SaveFilenameMessage".
QString getTargetFilenameWithExtension(const QString &extension, const QString &startingFolder);

// An open panel that chooses one folder (no files; new folders may be made).
QString getFolderWithTitle(const QString &title, const QString &message);

// An open panel that chooses one file of the given extensions, starting in path when given.
QString getFilenameWithTitle(const QString &title, const QString &message, const QString &path,
                             const QStringList &types);

// An open panel that chooses several files and folders at once, starting in path or, when none
// is given, in the user's home folder, with accessoryView below when given.
QStringList getFilenamesWithTitle(const QString &title, const QString &message, const QString &path,
                                  const QStringList &types, QObject *accessoryView = nullptr);

// True when a deletion may go ahead. Without asking when the setting "warnBeforeDeletingItems"
// is off; otherwise an alert "Delete" with "ConfirmDelete" (or "ConfirmDeleteSync" while
// "cloudSyncEnabled" is on), the buttons "Ok" and "Cancel" and a check box to stop asking,
// whose state turns the setting off (also when the user cancels). False when the user cancels
// or no alert could be shown. A setting that was never registered or written counts as on.
bool confirmDelete();

// An alert with title as its message text, message as its informative text and one "Ok"
// button.
void showModalAlertWithTitle(const QString &title, const QString &message);

// ---- Notifications -------------------------------------------------------------------------

// Shows a user notification when the setting "enableNotifications" is on (a setting never
// registered or written counts as on): at once when the host reports notifications as
// authorised, else after asking for authorisation ("[Core] UNUserNotificationCenter
// authorisation: <1|0>" is logged) and only when it was granted. Without a host nothing happens.
void postNotificationWithTitle(const QString &title, const QString &body);

// Delivers one notification at once, identified by a new UUID text.
void doPostNotificationWithTitle(const QString &title, const QString &body);

// ---- Digest --------------------------------------------------------------------------------

// The MD5 digest (RFC 1321) of data as 32 lower-case hexadecimal digits.
QString md5FromData(const QByteArray &data);

}
