/*
 * Lets the diver pick a default serial port and start the optimisation of the logbook. Each
 * showing refills the pop-up from the device folder, and picking an entry copies its text to the
 * read-only field and to the setting, so a scan by itself leaves the stored port alone. The pop-up
 * and the field are made in makeView, which is why the methods reach them through the accessors
 * and not through the members.
 */
#include "app/preferences/THPreferencesAdvancedViewController.h"

#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THUtilities+Devices.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString serialPortKey = QStringLiteral("serialPort");

}

THPreferencesAdvancedViewController::THPreferencesAdvancedViewController(THWindowController *windowController)
    : m_windowController(windowController)
{
}

QString THPreferencesAdvancedViewController::title() const
{
    return THLocalized(QStringLiteral("PreferencesTitleAdvanced"));
}

QIcon THPreferencesAdvancedViewController::image() const
{
    return QIcon(QStringLiteral(":/icons/preferences_advanced.svg"));
}

QComboBox *THPreferencesAdvancedViewController::portsPopup()
{
    // Called for its effect, not its result: m_ports is null until makeView has run.
    view();
    return m_ports;
}

QLineEdit *THPreferencesAdvancedViewController::chosenPortField()
{
    view();
    return m_chosenPort;
}

void THPreferencesAdvancedViewController::willBeDisplayed()
{
    scanForSerialPort();
}

void THPreferencesAdvancedViewController::scanForSerialPort()
{
    // The pop-up is refilled from scratch and ends on the placeholder even if the stored port was
    // found again; the field below it shows the stored one. None of this emits activated, so
    // nothing is stored.
    QComboBox *ports = portsPopup();
    ports->clear();
    ports->addItem(THLocalized(QStringLiteral("ChoosePort")));
    ports->addItems(THUtilities::possibleSerialPortsInFolder(m_deviceFolder));
    // A count of 1 means the placeholder stands alone. With two ports found the count is 3 and
    // "ChoosePort" stays as the heading entry.
    if (ports->count() == 1)
        ports->setItemText(0, THLocalized(QStringLiteral("NoPorts")));
    ports->setCurrentIndex(0);
}

void THPreferencesAdvancedViewController::changeDefaultSerialPort()
{
    const QString port = portsPopup()->currentText();
    // Placeholders are recognised by their localised text, so these keys must match the ones
    // scanForSerialPort puts in the pop-up, or a placeholder would be stored as a port.
    if (port.isEmpty() || port == THLocalized(QStringLiteral("ChoosePort"))
        || port == THLocalized(QStringLiteral("NoPorts")))
        return;
    chosenPortField()->setText(port);
    THSettings::shared().setValue(serialPortKey, port);
}

void THPreferencesAdvancedViewController::optimiseDatabase()
{
    // A QPointer, so it reads as null once the window controller has been destroyed.
    if (m_windowController)
        m_windowController->optimiseDatabase();
}

QWidget *THPreferencesAdvancedViewController::makeView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("PreferencesAdvanced"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 16, 20, 16);

    auto *cable = new QGroupBox(THLocalized(QStringLiteral("PreferencesSerialPort")));
    auto *form = new QFormLayout(cable);
    m_ports = new QComboBox;
    m_ports->setObjectName(QStringLiteral("portsPopup"));
    m_ports->setMinimumContentsLength(24);
    // Sizes the pop-up by the 24 characters above, so a long port name from a later scan does not
    // widen the pane.
    m_ports->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_ports->addItem(THLocalized(QStringLiteral("ChoosePort")));
    connect(m_ports, &QComboBox::activated, this, [this] { changeDefaultSerialPort(); });
    auto *rescan = new QPushButton(THLocalized(QStringLiteral("PreferencesRescanPorts")));
    rescan->setObjectName(QStringLiteral("rescanPorts"));
    connect(rescan, &QPushButton::clicked, this, [this] { scanForSerialPort(); });
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(m_ports, 1);
    portRow->addWidget(rescan);
    form->addRow(THLocalized(QStringLiteral("PreferencesAvailablePorts")), portRow);
    // Read once, when the view is made; after that changeDefaultSerialPort keeps the text in step.
    m_chosenPort = new QLineEdit(THSettings::shared().stringValue(serialPortKey));
    m_chosenPort->setObjectName(QStringLiteral("chosenPort"));
    m_chosenPort->setReadOnly(true);
    form->addRow(THLocalized(QStringLiteral("PreferencesChosenPort")), m_chosenPort);
    layout->addWidget(cable);

    auto *database = new QGroupBox(THLocalized(QStringLiteral("PreferencesDatabase")));
    auto *databaseLayout = new QHBoxLayout(database);
    auto *explanation = new QLabel(THLocalized(QStringLiteral("PreferencesOptimiseExplanation")));
    explanation->setWordWrap(true);
    databaseLayout->addWidget(explanation, 1);
    auto *optimise = new QPushButton(THLocalized(QStringLiteral("Optimise")));
    optimise->setObjectName(QStringLiteral("optimiseDatabase"));
    connect(optimise, &QPushButton::clicked, this, [this] { optimiseDatabase(); });
    databaseLayout->addWidget(optimise, 0, Qt::AlignTop);
    layout->addWidget(database);
    layout->addStretch(1);
    view->setMinimumWidth(520);
    return view;
}
