#include "THWidgetInterfaceHost.h"

#include "platform/THLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");

QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

QStringList nameFilters(const QStringList &extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return QStringList{patterns.join(QLatin1Char(' '))};
}

}

std::optional<QString> THWidgetInterfaceHost::runSavePanel(const SavePanel &panel)
{
    QFileDialog dialog(dialogParent(), panel.title, panel.startingFolder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::FileName,
                        panel.message.isEmpty() ? dialog.labelText(QFileDialog::FileName) : panel.message);
    if (!panel.allowedExtensions.isEmpty()) {
        dialog.setNameFilters(nameFilters(panel.allowedExtensions));
        dialog.setDefaultSuffix(panel.allowedExtensions.first());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QStringList> THWidgetInterfaceHost::runOpenPanel(const OpenPanel &panel)
{
    QFileDialog dialog(dialogParent(), panel.title, panel.startingFolder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (panel.canChooseFolders && !panel.canChooseFiles)
        dialog.setFileMode(QFileDialog::Directory);
    else if (panel.allowsMultipleSelection)
        dialog.setFileMode(QFileDialog::ExistingFiles);
    else
        dialog.setFileMode(QFileDialog::ExistingFile);
    if (!panel.canCreateFolders)
        dialog.setOption(QFileDialog::ReadOnly, true);
    if (panel.canChooseFiles && !panel.allowedExtensions.isEmpty())
        dialog.setNameFilters(nameFilters(panel.allowedExtensions));
    if (auto *accessory = qobject_cast<QWidget *>(panel.accessoryView)) {
        // Qt's own dialog can host an extra widget below its controls.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (auto *layout = dialog.layout())
            layout->addWidget(accessory);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}

THInterfaceHost::AlertAnswer THWidgetInterfaceHost::runModalAlert(const Alert &alert)
{
    QMessageBox box(dialogParent());
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Thalvon"));
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    QList<QPushButton *> buttons;
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    for (const QString &title : titles)
        buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(buttons.first());
    QCheckBox *suppression = nullptr;
    if (alert.showsSuppressionBox) {
        suppression = new QCheckBox(QObject::tr("Do not show this message again"));
        box.setCheckBox(suppression);
    }
    box.exec();
    // The window below takes the keyboard again, also without a window manager to give it.
    if (QWidget *parent = box.parentWidget())
        parent->window()->activateWindow();
    AlertAnswer answer;
    answer.button = int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    answer.suppressionChecked = suppression && suppression->isChecked();
    return answer;
}

bool THWidgetInterfaceHost::notificationServiceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(notificationService).value();
}

void THWidgetInterfaceHost::notificationAuthorization(std::function<void(NotificationAuthorization)> answer)
{
    // The desktop asks nobody: a running notification service is permission enough.
    answer(notificationServiceAvailable() ? NotificationAuthorization::Authorized : NotificationAuthorization::Denied);
}

void THWidgetInterfaceHost::requestNotificationAuthorization(std::function<void(bool granted)> answer)
{
    answer(notificationServiceAvailable());
}

void THWidgetInterfaceHost::deliverNotification(const QString &identifier, const QString &title, const QString &body)
{
    Q_UNUSED(identifier);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(notificationService, QStringLiteral("/org/freedesktop/Notifications"),
                                       notificationService, QStringLiteral("Notify"));
    call << QStringLiteral("Thalvon") << uint(0) << QString() << title << body << QStringList() << QVariantMap()
         << int(-1);
    if (!bus.send(call))
        THLog(QStringLiteral("[Core] Could not post the notification \"%1\"").arg(title));
}
