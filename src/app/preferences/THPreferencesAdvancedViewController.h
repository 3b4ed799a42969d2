#pragma once

#include "app/preferences/PWPreferencesModule.h"

#include <QPointer>

class QComboBox;
class QLineEdit;
class THWindowController;

// The advanced pane: the serial port the importers try first, chosen from the ports found each
// time the pane is shown, and the logbook's optimisation.
class THPreferencesAdvancedViewController : public PWPreferencesModule {
    Q_OBJECT
public:
    explicit THPreferencesAdvancedViewController(THWindowController *windowController);

    QString title() const override;
    QString identifier() const override { return QStringLiteral("THPreferencesAdvancedPane"); }
    QIcon image() const override;
    // Each showing looks for the ports again.
    void willBeDisplayed() override;

    // Fills the ports pop-up: "ChoosePort", then the ports found ("NoPorts" alone when none).
    void scanForSerialPort();
    // Stores the chosen port under "serialPort"; the placeholder entries change nothing.
    void changeDefaultSerialPort();
    void optimiseDatabase();

    // Where the ports are looked for ("/dev" unless set; tests give their own folder).
    void setDeviceFolder(const QString &folder) { m_deviceFolder = folder; }
    QComboBox *portsPopup();
    QLineEdit *chosenPortField();

protected:
    QWidget *makeView() override;

private:
    QPointer<THWindowController> m_windowController;
    QString m_deviceFolder = QStringLiteral("/dev");
    QComboBox *m_ports = nullptr;
    QLineEdit *m_chosenPort = nullptr;
};
