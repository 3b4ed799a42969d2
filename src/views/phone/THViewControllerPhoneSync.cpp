/*
 * Drives the sync with a phone: it builds the view's three stages (waiting, pairing code,
 * connected), hands the user's choices to the protocol object and shows what that reports back. A
 * received logbook goes from downloadCompletedWithFilename through a loader to logbookRead, and
 * rebuildMergeTree sets its records against the desktop's in m_changes. performMerge applies
 * m_changes to the desktop, then has a new logbook written and sent. Reading and writing end later
 * in callbacks, so m_loader, m_readable, m_writing and m_exchangesEnded tell whether a step may
 * run and whether its result still counts. exchangeEnded resets the phone's state.
 */
#include "views/phone/THViewControllerPhoneSync.h"

#include "app/THWindowController.h"
#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "sync/phone/THAvahiServiceBrowser.h"
#include "sync/phone/THKeychainPairingCodeStore.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "sync/phone/THPhoneSyncMerge.h"
#include "sync/phone/THPhoneSyncProtocol.h"
#include "sync/phone/THPhoneSyncSettings.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QSet>
#include <QVBoxLayout>

namespace {

// The folder of the last phone logbook file chosen or backed up to.
const QString logbookFolderKey = QStringLiteral("defaultDiveLogImportDirectory");

// Being a function-local static, the object is built on the first call, so it can be used at any
// point of the program's start. An empty factory in it makes the constructor fall back to the
// Avahi browser or the keychain store.
THViewControllerPhoneSync::Services &services()
{
    static THViewControllerPhoneSync::Services s;
    return s;
}

// Both keys are stored per phone through setDevicePreference. The option is saved either as the
// translated title for all dives or as the untranslated text below, which serves as a translation
// key as well; playlistsKey holds the names of the ticked playlists.
const QString optionKey = QStringLiteral("THPreferenceDeviceOptionPlaylist");
const QString playlistsKey = QStringLiteral("THPreferenceDevicePlaylists");
const QString selectedDivelogs = QStringLiteral("Selected Divelogs");

QString allDivesTitle()
{
    return THLocalized(QStringLiteral("SyncPlaylistAllDives"));
}

// Copies a file through a temporary file that replaces the target only when whole.
bool copyAtomically(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    // Copies in pieces of 1 << 20 = 1,048,576 bytes, so a large logbook is never held in memory
    // whole. An empty piece before the end means that reading failed, a short write that the
    // target could not take it; in both cases an existing target stays as it was. An empty source
    // skips the loop and gives an empty file.
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return false;
        }
    }
    return target.commit();
}

// The name serves twice: as the object name of the value label and as its key in labels, by which
// summaryLabel finds it later. The form takes ownership of the new label, so the map holds plain
// pointers that are valid as long as the view is.
QLabel *addRow(QFormLayout *form, const QString &labelKey, QHash<QString, QLabel *> &labels, const QString &name)
{
    auto *value = new QLabel;
    value->setObjectName(name);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(THLocalized(labelKey), value);
    labels.insert(name, value);
    return value;
}

}

// The constructor reads these factories, so a call affects the controllers made after it and
// leaves existing ones as they are.
void THViewControllerPhoneSync::setServices(Services s)
{
    services() = std::move(s);
}

// The protocol receives plain pointers to the browser and the code store. Both must exist before
// it is made and outlive it.
THViewControllerPhoneSync::THViewControllerPhoneSync()
{
    setTitle(QStringLiteral("iOS Sync"));
    THPhoneSyncSettings::registerDefaults();
    m_browser = services().browser ? services().browser() : std::make_unique<THAvahiServiceBrowser>();
    m_codes = services().codes ? services().codes() : std::make_unique<THKeychainPairingCodeStore>();
    m_protocol = std::make_unique<THPhoneSyncProtocol>(this, m_browser.get(), m_codes.get());
}

THViewControllerPhoneSync::~THViewControllerPhoneSync()
{
    // A read or a write still running stops or ends first, while the view is whole: the write
    // goes into the view's folder, and its end reaches the protocol.
    m_loader.reset();
    m_writer = THWorker();
    // Reset by hand so that the protocol goes while the browser and the code store it points to
    // still exist, whatever the order in which the members are declared.
    m_protocol.reset();
}

// Builds all stages at once and switches between them later, so a widget of a hidden stage can be
// filled at any time. Before this has run the widget members are unset, which is why methods that
// touch them call view() first or test the pointer.
QWidget *THViewControllerPhoneSync::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("PhoneSync"));
    auto *rootLayout = new QVBoxLayout(root);
    m_stageWidget = new QStackedWidget;
    m_stageWidget->setObjectName(QStringLiteral("stage"));
    rootLayout->addWidget(m_stageWidget);

    // Waiting: the phones found.
    m_viewWaiting = new QWidget;
    m_viewWaiting->setObjectName(QStringLiteral("viewWaiting"));
    auto *waiting = new QVBoxLayout(m_viewWaiting);
    m_waitingLabel = new QLabel(THLocalized(QStringLiteral("SyncEnableSync")));
    m_waitingLabel->setWordWrap(true);
    m_phoneList = new QListWidget;
    m_phoneList->setObjectName(QStringLiteral("phoneList"));
    m_waitingLabel->setBuddy(m_phoneList);
    m_connectButton = new QPushButton(THLocalized(QStringLiteral("SyncConnect")));
    m_connectButton->setEnabled(false);
    waiting->addWidget(m_waitingLabel);
    waiting->addWidget(m_phoneList, 1);
    auto *connectRow = new QHBoxLayout;
    connectRow->addStretch();
    connectRow->addWidget(m_connectButton);
    waiting->addLayout(connectRow);
    connect(m_phoneList, &QListWidget::itemActivated, this, [this] { connectToSelectedPhone(); });
    // Each list item carries the phone's name in Qt::UserRole and whether it can be connected to
    // in the role after it. Clearing the list reports row -1, for which there is no item, so the
    // row is tested before the item is used.
    connect(m_phoneList, &QListWidget::currentRowChanged, this, [this](int row) {
        m_connectButton->setEnabled(row >= 0 && m_phoneList->item(row)->data(Qt::UserRole + 1).toBool());
    });
    connect(m_connectButton, &QPushButton::clicked, this, [this] { connectToSelectedPhone(); });

    // Pairing code: four one-character fields.
    m_viewPairingCode = new QWidget;
    m_viewPairingCode->setObjectName(QStringLiteral("viewPairingCode"));
    auto *pairing = new QVBoxLayout(m_viewPairingCode);
    m_pairingLabel = new QLabel(THLocalized(QStringLiteral("SyncEnterCode")));
    m_pairingLabel->setWordWrap(true);
    m_pairingLabel->setAlignment(Qt::AlignCenter);
    pairing->addStretch();
    pairing->addWidget(m_pairingLabel);
    auto *fields = new QHBoxLayout;
    fields->addStretch();
    for (int i = 0; i < 4; ++i) {
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("pairingCode%1").arg(i + 1));
        field->setMaxLength(1);
        field->setFixedWidth(48);
        field->setAlignment(Qt::AlignCenter);
        QFont font = field->font();
        font.setPointSize(font.pointSize() * 2);
        field->setFont(font);
        m_codeFields[i] = field;
        fields->addWidget(field);
        // textEdited comes from the user's typing but not from clear() or setText(), so emptying
        // the fields in requestPairingCode does not run codeFieldChanged.
        connect(field, &QLineEdit::textEdited, this, [this, i] { codeFieldChanged(i); });
    }
    fields->addStretch();
    pairing->addLayout(fields);
    pairing->addStretch();

    // Connected: the phone, its logbook and the sync options.
    m_viewConnected = new QWidget;
    m_viewConnected->setObjectName(QStringLiteral("viewConnected"));
    auto *connected = new QVBoxLayout(m_viewConnected);
    auto *header = new QHBoxLayout;
    m_deviceClass = new QLabel;
    m_deviceClass->setObjectName(QStringLiteral("imageViewDeviceClass"));
    m_deviceName = new QLabel;
    m_deviceName->setObjectName(QStringLiteral("dbDeviceName"));
    QFont big = m_deviceName->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    m_deviceName->setFont(big);
    header->addWidget(m_deviceClass);
    header->addWidget(m_deviceName, 1);
    connected->addLayout(header);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("summaryViewPlaceholder"));
    auto *summary = new QWidget;
    auto *form = new QFormLayout(summary);
    addRow(form, QStringLiteral("SyncSummaryProgram"), m_summaryLabels, QStringLiteral("dbName"));
    addRow(form, QStringLiteral("SyncSummaryVersion"), m_summaryLabels, QStringLiteral("dbVersion"));
    addRow(form, QStringLiteral("SyncSummaryDives"), m_summaryLabels, QStringLiteral("dbDiveCount"));
    addRow(form, QStringLiteral("SyncSummaryLastSync"), m_summaryLabels, QStringLiteral("dbLastSync"));
    addRow(form, QStringLiteral("SyncSummaryNewItems"), m_summaryLabels, QStringLiteral("dbNewItems"));
    addRow(form, QStringLiteral("SyncSummaryChanges"), m_summaryLabels, QStringLiteral("dbChanges"));
    auto *upToDate = new QLabel;
    upToDate->setObjectName(QStringLiteral("changesUpToDate"));
    upToDate->setWordWrap(true);
    form->addRow(upToDate);
    // This label spans the form's width and so bypasses addRow. It is entered by hand because
    // summaryLabel and the clearing in exchangeEnded work from the map.
    m_summaryLabels.insert(QStringLiteral("changesUpToDate"), upToDate);
    m_tabs->addTab(summary, THLocalized(QStringLiteral("SyncTabSummary")));
    // The dives and equipment tabs: the groups of the tree beside the rows of the selected one.
    auto makeTab = [this](const QString &name, QTreeWidget *&groups, QTableWidget *&detail) {
        auto *page = new QSplitter(Qt::Horizontal);
        groups = new QTreeWidget;
        groups->setObjectName(name);
        groups->setRootIsDecorated(false);
        groups->setHeaderLabels({THLocalized(QStringLiteral("SyncColumnItem"))});
        groups->setSelectionMode(QAbstractItemView::ExtendedSelection);
        detail = new QTableWidget(0, 4);
        detail->setObjectName(name + QStringLiteral("Detail"));
        detail->setHorizontalHeaderLabels(
            {THLocalized(QStringLiteral("SyncColumnField")), THLocalized(QStringLiteral("SyncColumnThalvon")),
             THLocalized(QStringLiteral("SyncColumnPhone")), THLocalized(QStringLiteral("SyncColumnAction"))});
        detail->verticalHeader()->hide();
        detail->horizontalHeader()->setStretchLastSection(true);
        detail->setEditTriggers(QAbstractItemView::NoEditTriggers);
        page->addWidget(groups);
        page->addWidget(detail);
        page->setStretchFactor(1, 2);
        // The connection outlives makeTab, so it captures copies of the two pointers and not the
        // reference parameters.
        QTableWidget *shown = detail;
        QTreeWidget *list = groups;
        connect(groups, &QTreeWidget::itemSelectionChanged, this,
                [this, list, shown] { showDetail(shown, selectedGroup(list)); });
        return page;
    };
    m_tabs->addTab(makeTab(QStringLiteral("syncTable"), m_syncTable, m_syncTableDetail),
                   THLocalized(QStringLiteral("SyncTabDives")));
    m_tabs->addTab(makeTab(QStringLiteral("syncTableEquipment"), m_syncTableEquipment, m_syncTableEquipmentDetail),
                   THLocalized(QStringLiteral("SyncTabEquipment")));
    // The diver and the certification cards: applied by the sync like the other groups.
    m_tabs->addTab(
        makeTab(QStringLiteral("syncTableCertifications"), m_syncTableCertifications, m_syncTableCertificationsDetail),
        THLocalized(QStringLiteral("SyncTabDiver")));
    connect(m_syncTable, &QTreeWidget::itemDoubleClicked, this, [this] { gotoClickedDive(); });
    // Tab 0 is the summary, 1 the dives, 2 the equipment and 3 the diver with the cards.
    // rebuildMergeTree enables a tab once it has groups to show, and deleteSelectedItems picks its
    // table by the same numbers, so a change in the order of the tabs must be made there too.
    m_tabs->setTabEnabled(1, false);
    m_tabs->setTabEnabled(2, false);
    m_tabs->setTabEnabled(3, false);
    connected->addWidget(m_tabs, 1);

    auto *options = new QHBoxLayout;
    auto *playlistColumn = new QVBoxLayout;
    m_playlistOption = new QComboBox;
    m_playlistOption->setObjectName(QStringLiteral("syncOptionPlaylists"));
    // The position carries the meaning: index 0 is all dives and index 1 the ticked playlists.
    // setPlaylistState, setPlaylistOption and prepareDivesToSync rely on it.
    m_playlistOption->addItem(allDivesTitle());
    m_playlistOption->addItem(THLocalized(selectedDivelogs));
    m_playlistView = new QTreeWidget;
    m_playlistView->setObjectName(QStringLiteral("outlineViewPlaylists"));
    m_playlistView->setHeaderHidden(true);
    m_playlistView->setRootIsDecorated(false);
    m_playlistView->setColumnCount(1);
    playlistColumn->addWidget(m_playlistOption);
    playlistColumn->addWidget(m_playlistView);
    options->addLayout(playlistColumn, 1);
    auto *buttons = new QVBoxLayout;
    m_replace = new QCheckBox(THLocalized(QStringLiteral("SyncOptionReplace")));
    m_replace->setObjectName(QStringLiteral("syncOptionReplace"));
    m_backupButton = new QPushButton(THLocalized(QStringLiteral("SyncBackup")));
    m_syncButton = new QPushButton(THLocalized(QStringLiteral("SyncButton")));
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    m_syncButton->setDefault(true);
    m_syncButton->setEnabled(false); // until a logbook was read
    // While the phone's logbook is read: how far, and a way to stop.
    m_readProgress = new QProgressBar;
    m_readProgress->setObjectName(QStringLiteral("readProgress"));
    m_readProgress->setTextVisible(false);
    m_readProgress->hide();
    m_stopReadingButton = new QPushButton(THLocalized(QStringLiteral("Cancel")));
    m_stopReadingButton->setObjectName(QStringLiteral("stopReadingButton"));
    m_stopReadingButton->hide();
    buttons->addWidget(m_replace);
    buttons->addStretch();
    buttons->addWidget(m_readProgress);
    buttons->addWidget(m_stopReadingButton);
    buttons->addWidget(m_backupButton);
    buttons->addWidget(m_syncButton);
    options->addLayout(buttons);
    connected->addLayout(options);
    // activated is sent for a choice by the user and not for setCurrentIndex, so restoring a
    // phone's option does not store it again through this path.
    connect(m_playlistOption, &QComboBox::activated, this, [this](int index) { setPlaylistOption(index == 0); });
    // itemChanged is also sent when the program sets a check state, hence the flag that
    // reloadPlaylistView holds while it fills the tree. The row number can be used as an index
    // because the tree shows m_playlists in its own order.
    connect(m_playlistView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item) {
        if (m_fillingPlaylists)
            return;
        setPlaylistChecked(m_playlistView->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
    });
    connect(m_backupButton, &QPushButton::clicked, this, [this] { backupDevice(); });
    connect(m_stopReadingButton, &QPushButton::clicked, this, [this] { stopReadingLogbook(); });
    // The modifier is read at the moment of the click: with Alt held, performMerge sends a file
    // the user picks.
    connect(m_syncButton, &QPushButton::clicked, this,
            [this] { performMerge(QApplication::keyboardModifiers().testFlag(Qt::AltModifier)); });

    // Stop: below every stage while an exchange runs, so that no phone can hold the view.
    m_stopSyncButton = new QPushButton(THLocalized(QStringLiteral("SyncStop")));
    m_stopSyncButton->setObjectName(QStringLiteral("stopSyncButton"));
    m_stopSyncButton->hide();
    auto *stopRow = new QHBoxLayout;
    stopRow->addStretch();
    stopRow->addWidget(m_stopSyncButton);
    rootLayout->addLayout(stopRow);
    connect(m_stopSyncButton, &QPushButton::clicked, this, [this] { stopSync(); });

    m_stageWidget->addWidget(m_viewWaiting);
    m_stageWidget->addWidget(m_viewPairingCode);
    m_stageWidget->addWidget(m_viewConnected);
    m_stageWidget->setCurrentWidget(m_viewWaiting);
    fetchDives();
    return root;
}

// Gives null for a name that loadView did not enter, and for any name before the view is built.
// Callers use the result untested, so their names must match those in loadView.
QLabel *THViewControllerPhoneSync::summaryLabel(const QString &name) const
{
    return m_summaryLabels.value(name);
}

// ---- Raising, phones and pairing -------------------------------------------------------------

void THViewControllerPhoneSync::willRaise()
{
    view();
    // A known service name means that a phone is connected. The smart logbooks are then read again
    // from the context, while the other playlists come from the dives of the last fetchDives.
    if (!m_protocol->resolvedServiceName().isEmpty())
        preparePlaylists();
    m_waitingLabel->setText(THLocalized(QStringLiteral("SyncEnableSync")));
    m_protocol->startBrowsing();
}

// Builds the list anew for each report and carries the selection over by the phone's name, since
// the old items are gone by then. A phone can be connected to once its address is resolved and not
// null; the others are listed greyed out with the reason.
void THViewControllerPhoneSync::phonesChanged(const QList<THPhoneListing> &phones)
{
    view();
    // Copied out before clear(), which deletes the item that holds it.
    const QString current =
        m_phoneList->currentItem() ? m_phoneList->currentItem()->data(Qt::UserRole).toString() : QString();
    m_phoneList->clear();
    for (const THPhoneListing &phone : phones) {
        const bool usable = !phone.resolving && !phone.address.isNull();
        const QString where = phone.resolving ? THLocalized(QStringLiteral("Checking"))
                              : usable        ? QStringLiteral("%1:%2").arg(phone.address.toString()).arg(phone.port)
                                              : THLocalized(QStringLiteral("SyncNoUsableAddress"));
        auto *item = new QListWidgetItem(QStringLiteral("%1 — %2").arg(phone.name, where), m_phoneList);
        item->setData(Qt::UserRole, phone.name);
        item->setData(Qt::UserRole + 1, usable);
        if (!usable)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        // Selecting runs the currentRowChanged handler, which reads the item's data, so both roles
        // must be set before this.
        if (phone.name == current)
            m_phoneList->setCurrentItem(item);
    }
    // With no earlier selection to keep, the first phone that can be connected to is chosen. If
    // there is none, nothing is selected and the button stays off.
    if (!m_phoneList->currentItem()) {
        for (int i = 0; i < m_phoneList->count(); ++i) {
            if (m_phoneList->item(i)->data(Qt::UserRole + 1).toBool()) {
                m_phoneList->setCurrentRow(i);
                break;
            }
        }
    }
    // Settled once more at the end, because a phone that kept its selection may have become
    // unusable since the last report.
    const auto *item = m_phoneList->currentItem();
    m_connectButton->setEnabled(item && item->data(Qt::UserRole + 1).toBool());
}

// Activating a list item comes here without passing the button, so the usable flag is tested
// again. The Stop button appears only when the protocol accepts the connection; exchangeEnded
// hides it.
void THViewControllerPhoneSync::connectToSelectedPhone()
{
    const QListWidgetItem *item = m_phoneList->currentItem();
    if (!item || !item->data(Qt::UserRole + 1).toBool())
        return;
    if (m_protocol->connectToPhone(item->data(Qt::UserRole).toString()))
        m_stopSyncButton->show();
}

void THViewControllerPhoneSync::stopSync()
{
    using State = THPhoneSyncProtocol::State;
    // In these two states no exchange is running, so there is nothing to stop and the status text
    // is left alone.
    if (m_protocol->state() == State::Browsing || m_protocol->state() == State::NotBrowsing)
        return;
    THLog(QStringLiteral("[PhoneSync] Stopped by the user"));
    m_protocol->disconnectFromDevice();
    stopProgressIndicator();
    // Set last, so that it replaces any status text set while disconnecting.
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncStopped")));
}

void THViewControllerPhoneSync::setCurrentView(THPhoneSyncStage stage)
{
    view();
    m_stage = stage;
    switch (stage) {
    case THPhoneSyncStage::Waiting:
        m_stageWidget->setCurrentWidget(m_viewWaiting);
        break;
    case THPhoneSyncStage::PairingCode:
        m_stageWidget->setCurrentWidget(m_viewPairingCode);
        break;
    case THPhoneSyncStage::Connected:
        // The name and the kind of device are read from the protocol at this moment, so it must
        // know both before it asks for this stage.
        m_deviceName->setText(m_protocol->resolvedServiceName());
        setDeviceClass(m_protocol->isPhoneVersion());
        m_stageWidget->setCurrentWidget(m_viewConnected);
        break;
    }
}

void THViewControllerPhoneSync::setDeviceClass(bool isPhone)
{
    view();
    m_deviceClass->setPixmap(QIcon(isPhone ? QStringLiteral(":/icons/sync_device_iphone.svg")
                                           : QStringLiteral(":/icons/sync_device_ipad.svg"))
                                 .pixmap(48, 48));
    m_deviceClass->setToolTip(
        THLocalized(isPhone ? QStringLiteral("SyncDevicePhone") : QStringLiteral("SyncDeviceTablet")));
}

// Enables the fields again that codeFieldChanged locked when it sent the last code. After a
// refusal the old characters stay in place; the first one is selected, and codeFieldChanged
// selects each next one, so typing simply overwrites them.
void THViewControllerPhoneSync::requestPairingCode(bool retry)
{
    view();
    for (QLineEdit *field : m_codeFields) {
        field->setEnabled(true);
        if (!retry)
            field->clear();
    }
    m_pairingLabel->setText(THLocalized(retry ? QStringLiteral("SyncCodeRefused") : QStringLiteral("SyncEnterCode")));
    m_codeFields[0]->setFocus();
    m_codeFields[0]->selectAll();
}

void THViewControllerPhoneSync::codeFieldChanged(int index)
{
    // Deleting a character leaves the focus where it is.
    if (m_codeFields[index]->text().isEmpty())
        return;
    // Fields 0 to 2 pass the focus on: a character typed in field 1 selects the content of field
    // 2. Field 3 is the last, so a character there sends the code.
    if (index < 3) {
        m_codeFields[index + 1]->setFocus();
        m_codeFields[index + 1]->selectAll();
        return;
    }
    QString code;
    for (QLineEdit *field : m_codeFields) {
        code += field->text();
        // Locked until requestPairingCode opens them again, so one code cannot be sent twice by
        // further typing.
        field->setEnabled(false);
    }
    m_viewPairingCode->setFocus();
    m_protocol->sendPairingCode(code);
}

// ---- Settings of the connected phone ---------------------------------------------------------

QVariant THViewControllerPhoneSync::getDevicePreference(const QString &key) const
{
    const QString name = m_protocol->resolvedServiceName();
    // Without a connected phone the result is an invalid QVariant, which setPlaylistState reads as
    // "all dives, nothing ticked".
    return name.isEmpty() ? QVariant() : THPhoneSyncSettings::devicePreference(key, name);
}

void THViewControllerPhoneSync::setDevicePreference(const QString &key, const QVariant &value)
{
    const QString name = m_protocol->resolvedServiceName();
    // Without a connected phone the value is dropped. Ticks set then live only in m_playlists
    // until the playlists are prepared again.
    if (!name.isEmpty())
        THPhoneSyncSettings::setDevicePreference(key, name, value);
}

// ---- Window reports --------------------------------------------------------------------------

void THViewControllerPhoneSync::logErrorWithMessage(const QString &message)
{
    // Writes to the log and then always opens an alert, while showError below leaves the display
    // to the window when there is one.
    THLog(QStringLiteral("[PhoneSync] Sync Error: %1").arg(message));
    THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("SyncError")), message);
}

void THViewControllerPhoneSync::showError(const QString &message)
{
    if (windowController())
        windowController()->showError(message);
    else
        THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("SyncError")), message);
}

void THViewControllerPhoneSync::updateStatusBarLabelWithString(const QString &text)
{
    // The controller can work without a window. Status texts and the progress indicator are then
    // skipped, here and in the next two methods.
    if (windowController())
        windowController()->updateStatusBarLabelWithString(text);
}

void THViewControllerPhoneSync::startProgressIndicator()
{
    if (windowController())
        windowController()->startProgressIndicator();
}

void THViewControllerPhoneSync::stopProgressIndicator()
{
    if (windowController())
        windowController()->stopProgressIndicator();
}

void THViewControllerPhoneSync::postNotification(const QString &title, const QString &body)
{
    THUtilities::postNotificationWithTitle(title, body);
}

// Each announced upload starts with the replace option off. logbookRead may switch it on again for
// a phone that was never synced, after asking the user.
void THViewControllerPhoneSync::uploadAnnounced()
{
    setReplaceOption(false);
}

// Puts back the state that belongs to one phone, so the next exchange starts empty. It can run
// before the view is built, so the widgets are tested: showGroups returns at once for a missing
// table, and the buttons are touched only once loadView has made them.
void THViewControllerPhoneSync::exchangeEnded()
{
    // Nothing of the previous phone stays on show.
    for (QLabel *label : std::as_const(m_summaryLabels))
        label->clear();
    m_temporaryDatabaseFile.clear();
    m_changes.reset();
    showGroups(m_syncTable, {});
    showGroups(m_syncTableEquipment, {});
    if (m_tabs) {
        m_tabs->setTabEnabled(1, false);
        m_tabs->setTabEnabled(2, false);
    }
    m_phoneRecords = THPhoneSyncPhone();
    // Cancels a read that is still running, since its result would otherwise fill the view with
    // the records of the phone that left.
    stopReadingLogbook();
    m_readable = false;
    m_writing = false;
    // A write in progress remembers the count at its start. Begun at 2 and finishing when this has
    // become 3, it knows that its exchange is over and sends nothing.
    ++m_exchangesEnded;
    if (m_stopSyncButton) {
        m_stopSyncButton->hide();
        m_syncButton->setEnabled(false); // nothing to sync until the next logbook is read
    }
}

// ---- The phone's logbook ---------------------------------------------------------------------

QString THViewControllerPhoneSync::originalLogbookPath(const QString &serviceName)
{
    // The phone chooses its own name, so characters that would change the path are replaced one
    // for one by an underscore: separators, control characters and a leading dot. ".phone/1"
    // becomes "_phone_1" and the file Dive_Log_Original__phone_1.sql.
    QString safe;
    for (const QChar c : serviceName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            safe.append(QLatin1Char('_'));
        else
            safe.append(c);
    }
    while (safe.startsWith(QLatin1Char('.')))
        safe.replace(0, 1, QLatin1Char('_'));
    // Limits the length of the file name. Names that agree in their first 100 characters share one
    // file.
    safe = safe.left(100);
    return QDir(THUtilities::applicationSupportFolder()).filePath(QStringLiteral("Dive_Log_Original_%1.sql").arg(safe));
}

void THViewControllerPhoneSync::downloadCompletedWithFilename(const QString &path)
{
    view();
    // A read of an earlier file is cancelled first, so that its result cannot arrive in place of
    // the new one.
    stopReadingLogbook();
    // Kept beyond the reading: backupDevice and the copy of a phone's first logbook are made from
    // this file.
    m_temporaryDatabaseFile = path;
    THLog(QStringLiteral("[PhoneSync] Received Logbook: %1").arg(path));
    m_tabs->setCurrentIndex(0);
    stopProgressIndicator();
    fetchDives();
    preparePlaylists();
    // From here until logbookRead the phone's records count as unknown, and performMerge refuses
    // to merge. Backing up is allowed already, since it copies the file without reading its
    // content.
    m_readable = false;
    m_phoneRecords = THPhoneSyncPhone();
    showSummary({});
    m_syncButton->setEnabled(false);
    m_backupButton->setEnabled(true);

    // The file is the phone's: it is read off the window's thread, with the view's own progress
    // and a way to stop (the window's import indicator would offer a cancel that stops nothing).
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncReadingLogbook")));
    // An empty range shows a busy bar, which stays until the loader reports a total.
    m_readProgress->setRange(0, 0);
    m_readProgress->show();
    m_stopReadingButton->show();
    m_stopReadingButton->setEnabled(true);
    m_loader = THPhoneLogbookLoader::start(
        path, this, [this](const THPhoneLogbookLoader::Result &result) { logbookRead(result); },
        [this](qint64 done, qint64 total) {
            if (total > 0) {
                // Scaled to thousandths because the bar counts in int while the loader counts in
                // qint64: 150 of 600 gives 250. The cap keeps the bar within its range if more is
                // reported than the total.
                m_readProgress->setRange(0, 1000);
                m_readProgress->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
            }
        });
}

// Does nothing when no read is running, so the other methods can call it at any time. Dropping
// m_loader also makes logbookRead ignore a result that still arrives.
void THViewControllerPhoneSync::stopReadingLogbook()
{
    if (!m_loader)
        return;
    m_loader->cancel();
    m_loader.reset();
    if (m_readProgress) {
        m_readProgress->hide();
        m_stopReadingButton->hide();
    }
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncReadingStopped")));
}

void THViewControllerPhoneSync::logbookRead(const THPhoneLogbookLoader::Result &result)
{
    if (!m_loader || result.cancelled)
        return; // stopped: a later read, or none, is what counts
    // Released first, so a stop request from here on finds no read to cancel and leaves the status
    // text alone.
    m_loader.reset();
    m_readProgress->hide();
    m_stopReadingButton->hide();
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("Ready")));
    m_readable = result.readable;
    showSummary(result.summary);

    const QVariant lastSync = getDevicePreference(THPhoneSyncSettings::deviceLastSync);
    // A missing preference converts to an invalid date, which marks the phone as never synced.
    if (lastSync.toDateTime().isValid()) {
        const QDateTime when = lastSync.toDateTime().toLocalTime();
        summaryLabel(QStringLiteral("dbLastSync"))
            ->setText(QStringLiteral("%1 %2").arg(THDiveLog_Helpers::divelogDateStringFromDate(when),
                                                  THDiveLog_Helpers::divelogTimeStringFromDate(when)));
    } else if (m_readable) {
        THInterfaceHost::Alert alert;
        alert.messageText = THLocalized(QStringLiteral("SyncFirstTime"));
        alert.informativeText = THLocalized(QStringLiteral("SyncFirstTimeDetail"));
        alert.buttons = {THLocalized(QStringLiteral("Yes")), THLocalized(QStringLiteral("No"))};
        // Button 0 is Yes. Without an interface host nobody can be asked, and the answer counts as
        // No, which leaves the phone's changes to be merged.
        const bool yes = THUtilities::interfaceHost() && THUtilities::interfaceHost()->runModalAlert(alert).button == 0;
        setReplaceOption(yes);
        const QString original = originalLogbookPath(m_protocol->resolvedServiceName());
        // An existing copy is never overwritten, so the file keeps the phone's logbook as it was
        // before its first sync. A failed copy is logged and does not hold up the sync.
        if (!QFileInfo::exists(original)) {
            QDir().mkpath(QFileInfo(original).absolutePath());
            if (!copyAtomically(m_temporaryDatabaseFile, original))
                THLog(QStringLiteral("[PhoneSync] The phone's first logbook could not be kept at %1").arg(original));
        }
        summaryLabel(QStringLiteral("dbLastSync"))->setText(THLocalized(QStringLiteral("Never")));
    }
    // Records and m_readable must both be set before rebuildMergeTree, which uses them. An
    // unreadable logbook gives empty records, and the rebuild then just clears the tables.
    m_phoneRecords = m_readable ? result.records : THPhoneSyncPhone();
    m_syncButton->setEnabled(m_readable);
    rebuildMergeTree();
    // rebuildMergeTree leaves the summary labels alone for an unreadable logbook, so the error
    // text set here stays. The loader's own message is preferred to the general one.
    if (!m_readable) {
        summaryLabel(QStringLiteral("changesUpToDate"))->setText(THLocalized(QStringLiteral("SyncError")));
        logErrorWithMessage(result.error.message.isEmpty() ? THLocalized(QStringLiteral("SyncNotALogbook"))
                                                           : result.error.message);
    }
}

// An empty map blanks the program, version and dive count. The date of the last sync and the
// counts are reset here and filled later by logbookRead and rebuildMergeTree, so this has to run
// before them.
void THViewControllerPhoneSync::showSummary(const QVariantMap &summary)
{
    summaryLabel(QStringLiteral("dbName"))->setText(summary.value(QStringLiteral("program")).toString());
    summaryLabel(QStringLiteral("dbVersion"))->setText(summary.value(QStringLiteral("version")).toString());
    summaryLabel(QStringLiteral("dbDiveCount"))->setText(summary.value(QStringLiteral("count")).toString());
    summaryLabel(QStringLiteral("dbLastSync"))->clear();
    summaryLabel(QStringLiteral("dbNewItems"))->setText(QStringLiteral("0"));
    summaryLabel(QStringLiteral("dbChanges"))->setText(QStringLiteral("0"));
    summaryLabel(QStringLiteral("changesUpToDate"))->clear();
}

// Copies the file just as the phone sent it, so it works even for a logbook that could not be
// read. Nothing happens when no file was received or it is no longer there.
void THViewControllerPhoneSync::backupDevice()
{
    if (m_temporaryDatabaseFile.isEmpty() || !QFileInfo::exists(m_temporaryDatabaseFile))
        return;
    const QString start = THSettings::shared().stringValue(logbookFolderKey);
    const QString target = THUtilities::getTargetFilenameWithExtension(QStringLiteral("sql"), start);
    if (target.isEmpty())
        return;
    // Remembered before the copy, so the next chooser opens in this folder even if the copy fails.
    // performMerge uses the same setting for its own chooser.
    THSettings::shared().setValue(logbookFolderKey, QFileInfo(target).absolutePath());
    if (!copyAtomically(m_temporaryDatabaseFile, target)) {
        logErrorWithMessage(THLocalized(QStringLiteral("SyncBackupFailed")).arg(target));
        return;
    }
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncBackedUp")));
    postNotification(THLocalized(QStringLiteral("IOSBackupComplete")),
                     THLocalized(QStringLiteral("IOSBackupCompleteDesc")));
}

// ---- Selection -------------------------------------------------------------------------------

void THViewControllerPhoneSync::fetchDives()
{
    // Emptied first, so that without a context no dives of an earlier fetch remain.
    m_dives.clear();
    if (!managedObjectContext())
        return;
    QList<THManagedObject *> all = managedObjectContext()->executeFetchRequest(THFetchRequest(THDive::entityName()));
    // Sorted by date; dives with equal dates keep the order of the fetch. The casts hold because
    // the fetch asks for THDive's own entity.
    std::stable_sort(all.begin(), all.end(), [](THManagedObject *a, THManagedObject *b) {
        return static_cast<THDive *>(a)->rawDate() < static_cast<THDive *>(b)->rawDate();
    });
    m_dives = all;
}

// New playlists come without ticks. For a connected phone setPlaylistState restores them and
// computes the dives itself; without a phone the dives are computed directly from the option on
// show.
void THViewControllerPhoneSync::preparePlaylists()
{
    if (!managedObjectContext())
        return;
    m_playlists = THPhoneSyncPlaylists::preparePlaylists(managedObjectContext(), m_dives);
    reloadPlaylistView();
    if (!m_protocol->resolvedServiceName().isEmpty())
        setPlaylistState();
    else
        prepareDivesToSync();
}

// Brings back what was stored for this phone. No option, or the title for all dives, means all
// dives; any other text means the ticked playlists. The option is written back, so a new phone
// gets a stored one from the start.
void THViewControllerPhoneSync::setPlaylistState()
{
    const QStringList ticked = getDevicePreference(playlistsKey).toStringList();
    const QString option = getDevicePreference(optionKey).toString();
    const bool all = option.isEmpty() || option == allDivesTitle();
    m_playlistOption->setCurrentIndex(all ? 0 : 1);
    m_playlistView->setEnabled(!all);
    setDevicePreference(optionKey, all ? allDivesTitle() : selectedDivelogs);
    // Ticks are matched by name, so a diver and a country with the same name are ticked together.
    // A stored name without a playlist is ignored here and disappears from the setting at the next
    // updateSelectedPlaylists.
    for (THPhoneSyncPlaylist &playlist : m_playlists)
        playlist.checked = ticked.contains(playlist.name);
    reloadPlaylistView();
    prepareDivesToSync();
}

// Choosing all dives disables the list but keeps its ticks, so going back to the selection
// restores the earlier choice.
void THViewControllerPhoneSync::setPlaylistOption(bool allDives)
{
    view();
    m_playlistOption->setCurrentIndex(allDives ? 0 : 1);
    m_playlistView->setEnabled(!allDives);
    setDevicePreference(optionKey, allDives ? allDivesTitle() : selectedDivelogs);
    prepareDivesToSync();
}

void THViewControllerPhoneSync::setPlaylistChecked(int index, bool checked)
{
    // indexOfTopLevelItem gives -1 for an item it does not know, which ends here.
    if (index < 0 || index >= m_playlists.size())
        return;
    // The tick has to be set first: the stored names, the redrawn list and the dives to sync are
    // all derived from m_playlists.
    m_playlists[index].checked = checked;
    updateSelectedPlaylists();
    reloadPlaylistView();
    prepareDivesToSync();
}

void THViewControllerPhoneSync::updateSelectedPlaylists()
{
    QStringList names;
    for (const THPhoneSyncPlaylist &playlist : std::as_const(m_playlists)) {
        // Two ticked playlists may share a name, which is then stored once.
        if (playlist.checked && !names.contains(playlist.name))
            names.append(playlist.name);
    }
    setDevicePreference(playlistsKey, names);
}

void THViewControllerPhoneSync::prepareDivesToSync()
{
    // Before the view is built there is no option to read, and all dives are taken.
    const bool all = !m_playlistOption || m_playlistOption->currentIndex() == 0;
    m_divesToSync = THPhoneSyncPlaylists::divesToSync(all, m_playlists, m_dives);
    // A different choice of dives changes the comparison, so a tree already on show is built
    // again. That makes new merge items: actions chosen in the detail rows and groups removed by
    // the user are lost.
    if (m_changes)
        rebuildMergeTree();
}

void THViewControllerPhoneSync::reloadPlaylistView()
{
    if (!m_playlistView)
        return;
    // Filling the tree sends itemChanged for its items; the flag keeps the handler from taking
    // these for ticks by the user.
    m_fillingPlaylists = true;
    m_playlistView->clear();
    for (const THPhoneSyncPlaylist &playlist : std::as_const(m_playlists)) {
        auto *item = new QTreeWidgetItem(m_playlistView, {playlist.name});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, playlist.checked ? Qt::Checked : Qt::Unchecked);
    }
    m_fillingPlaylists = false;
}

bool THViewControllerPhoneSync::replaceOption() const
{
    return m_replace && m_replace->isChecked();
}

void THViewControllerPhoneSync::setReplaceOption(bool on)
{
    view();
    m_replace->setChecked(on);
}

// ---- The sync --------------------------------------------------------------------------------

void THViewControllerPhoneSync::performMerge(bool alternate)
{
    // One write at a time; a second click is ignored until the writer's callback or the end of the
    // exchange resets the flag.
    if (m_writing)
        return;
    if (alternate) {
        // A logbook file the user picks goes to the phone unchanged; the chooser starts in the
        // folder of the last logbook or backup file and remembers the one chosen from.
        THSettings &settings = THSettings::shared();
        const QString path = THUtilities::getFilenameWithTitle(
            THLocalized(QStringLiteral("ChooseDiveLogSQLFile")), THLocalized(QStringLiteral("ChooseDiveLogSQL")),
            settings.stringValue(logbookFolderKey), {QStringLiteral("sql")});
        if (path.isEmpty())
            return;
        settings.setValue(logbookFolderKey, QFileInfo(path).absolutePath());
        m_protocol->sendDatabaseToDevice(path);
        return;
    }
    if (!m_readable)
        return;
    // With the replace option on, the phone's changes are left out of the desktop and its logbook
    // is just overwritten by the new one.
    if (!replaceOption() && m_changes) {
        // The phone's changes first: one save; when it fails nothing is written or sent.
        THError error;
        if (!THPhoneSyncMerge(managedObjectContext()).performMerge(*m_changes, &error)) {
            updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncCompletedFail")));
            logErrorWithMessage(error.message);
            return;
        }
        // Merged changes must not be applied again by a second sync. Dropping them also keeps
        // prepareDivesToSync, called in the next step, from rebuilding the tree.
        m_changes.reset();
    }
    writeNewDatabaseToDevice();
}

void THViewControllerPhoneSync::writeNewDatabaseToDevice()
{
    if (!windowController() || !managedObjectContext())
        return;
    startProgressIndicator();
    updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncPreparingData")));
    // Fetched again because the merge may have added or changed dives, and the dives to sync are
    // chosen from this list.
    fetchDives();
    prepareDivesToSync();
    // The folder is made once and kept as long as the controller, since the written file must
    // still exist while it is being sent.
    if (!m_outFolder)
        m_outFolder = std::make_unique<QTemporaryDir>();
    auto writer = std::make_shared<THPhoneLogbookWriter>(windowController()->persistentStoreCoordinator());
    // The writer gets ids and not objects: it works from the store coordinator, while managed
    // objects belong to the context they were fetched in.
    QList<THManagedObjectID> ids;
    for (THManagedObject *dive : std::as_const(m_divesToSync))
        ids.append(dive->objectID());
    writer->setDivesToSync(ids);
    writer->setOutputFolder(m_outFolder->path());
    m_writing = true;
    const quint64 exchange = m_exchangesEnded;
    // The lambda shares ownership of the writer, so its saved changes and output path can still be
    // read when the callback runs.
    m_writer = THPhoneLogbookWriter::start(writer, this, [this, writer, exchange](bool ok, const THError &error) {
        m_writing = false;
        // Comes before the tests below, because what the writer saved is in the store whether or
        // not the file was written or the phone is still there, and this context must learn of it.
        if (writer->savedChanges() && managedObjectContext())
            managedObjectContext()->mergeChangesFromContextDidSave(*writer->savedChanges());
        if (exchange != m_exchangesEnded) {
            // The exchange ended (stopped, or the phone left) while the logbook was written.
            stopProgressIndicator();
            return;
        }
        if (!ok) {
            stopProgressIndicator();
            updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncCompletedFail")));
            logErrorWithMessage(error.message);
            return;
        }
        // The progress indicator is left running here, as the sending is still to come.
        m_protocol->sendDatabaseToDevice(writer->outputPath());
    });
}

// ---- The merge tree --------------------------------------------------------------------------

void THViewControllerPhoneSync::rebuildMergeTree()
{
    // Without readable records there is nothing to compare. The changes, tables and tabs are
    // cleared together, so no group of an earlier comparison stays on show.
    if (!m_readable || !managedObjectContext()) {
        m_changes.reset();
        showGroups(m_syncTable, {});
        showGroups(m_syncTableEquipment, {});
        showGroups(m_syncTableCertifications, {});
        m_tabs->setTabEnabled(1, false);
        m_tabs->setTabEnabled(2, false);
        m_tabs->setTabEnabled(3, false);
        return;
    }
    THPhoneSyncDesktop desktop;
    for (THManagedObject *dive : std::as_const(m_dives))
        desktop.dives.append(static_cast<THDive *>(dive));
    for (THManagedObject *dive : std::as_const(m_divesToSync))
        desktop.divesToSync.append(static_cast<THDive *>(dive));
    QList<THManagedObject *> gear =
        managedObjectContext()->executeFetchRequest(THFetchRequest(QStringLiteral("GearItem")));
    // Ordered by manufacturer, then by name, so that the items of one maker stand together.
    std::stable_sort(gear.begin(), gear.end(), [](THManagedObject *a, THManagedObject *b) {
        const QString ma = a->valueForKey(THGearItemKeys::manufacturer).toString();
        const QString mb = b->valueForKey(THGearItemKeys::manufacturer).toString();
        return ma != mb
                   ? ma < mb
                   : a->valueForKey(THGearItemKeys::name).toString() < b->valueForKey(THGearItemKeys::name).toString();
    });
    desktop.gear = gear;
    desktop.divers = managedObjectContext()->executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    desktop.certifications =
        managedObjectContext()->executeFetchRequest(THFetchRequest(QStringLiteral("Certification")));
    // Replaces the earlier comparison and releases its merge items. The trees still hold addresses
    // of those, so the three showGroups calls below must follow.
    m_changes = std::make_unique<THPhoneSyncChanges>(desktop, m_phoneRecords);
    // Has to run before the arrays and the summary counts are read, as it reports whether there is
    // anything to show.
    const bool any = m_changes->checkAll();
    showGroups(m_syncTable, m_changes->syncArray);
    showGroups(m_syncTableEquipment, m_changes->syncArrayEquipment);
    m_tabs->setTabEnabled(1, !m_changes->syncArray.isEmpty());
    m_tabs->setTabEnabled(2, !m_changes->syncArrayEquipment.isEmpty());
    showGroups(m_syncTableCertifications, diverGroups());
    m_tabs->setTabEnabled(3, m_syncTableCertifications->topLevelItemCount() > 0);
    summaryLabel(QStringLiteral("dbNewItems"))->setText(QString::number(m_changes->syncSummaryNewItems));
    summaryLabel(QStringLiteral("dbChanges"))->setText(QString::number(m_changes->syncSummaryChanges));
    summaryLabel(QStringLiteral("changesUpToDate"))
        ->setText(THLocalized(any ? QStringLiteral("SyncChanges") : QStringLiteral("SyncNoChanges")));
}

void THViewControllerPhoneSync::showGroups(QTreeWidget *table, const QList<THMergeItem::Ptr> &groups)
{
    if (!table)
        return;
    table->clear();
    for (const THMergeItem::Ptr &group : groups) {
        // Title and subtitles become the lines of one cell; the second subtitle is optional and
        // skipped when empty.
        QStringList lines{group->title, group->subtitle1};
        if (group->subtitle2 && !group->subtitle2->isEmpty())
            lines.append(*group->subtitle2);
        auto *item = new QTreeWidgetItem(table, {lines.join(QLatin1Char('\n'))});
        item->setIcon(0, QIcon(group->type == QLatin1String("new") ? QStringLiteral(":/icons/sync_add.svg")
                                                                   : QStringLiteral(":/icons/sync_change.svg")));
        // The address serves as an identity, to find the group again in m_changes. It does not
        // keep the group alive.
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void *>(group.get())));
    }
    // The rows beside the tree belong to a group that was just removed from it, so they are
    // cleared as well.
    showDetail(detailOf(table), nullptr);
}

QTableWidget *THViewControllerPhoneSync::detailOf(QTreeWidget *table) const
{
    // A table other than the first two is taken to be the one with the diver and the cards;
    // groupsOf decides in the same way, and the two must agree.
    return table == m_syncTable            ? m_syncTableDetail
           : table == m_syncTableEquipment ? m_syncTableEquipmentDetail
                                           : m_syncTableCertificationsDetail;
}

QList<THMergeItem::Ptr> THViewControllerPhoneSync::diverGroups() const
{
    QList<THMergeItem::Ptr> groups;
    if (!m_changes)
        return groups;
    // The diver's own group, if there is one, comes before the cards.
    if (m_changes->mergeItemDiver)
        groups.append(m_changes->mergeItemDiver);
    groups.append(m_changes->syncArrayCertifications);
    return groups;
}

// Must give the same groups that showGroups put into the table, since selectedGroup looks the
// chosen one up here.
QList<THMergeItem::Ptr> THViewControllerPhoneSync::groupsOf(QTreeWidget *table) const
{
    if (!m_changes)
        return {};
    return table == m_syncTable            ? m_changes->syncArray
           : table == m_syncTableEquipment ? m_changes->syncArrayEquipment
                                           : diverGroups();
}

void THViewControllerPhoneSync::gotoClickedDive()
{
    const THMergeItem::Ptr group = selectedGroup(m_syncTable);
    // Without a window there is no dive list to filter.
    if (!group || !group->isGroup || !windowController())
        return;
    // A new phone dive has no desktop dive: the list then shows none.
    const THPredicatePtr predicate =
        group->thalvonDive ? THPredicate::predicateWithFormat(QStringLiteral("SELF == %@"),
                                                              {QVariant::fromValue(group->thalvonDive->objectID())})
                           : THPredicate::predicateWithFormat(QStringLiteral("FALSEPREDICATE"));
    windowController()->filterDivesUsingTemporaryPredicate(predicate,
                                                           THLocalized(QStringLiteral("Showing dive details")), false);
}

THMergeItem::Ptr THViewControllerPhoneSync::selectedGroup(QTreeWidget *table) const
{
    if (!m_changes || !table || table->selectedItems().isEmpty())
        return nullptr;
    // Compared but never dereferenced: the tree may still show groups after m_changes was replaced
    // or dropped. The search then finds no match and the result is null. With several groups
    // selected, the first one counts.
    const void *chosen = table->selectedItems().first()->data(0, Qt::UserRole).value<void *>();
    const QList<THMergeItem::Ptr> groups = groupsOf(table);
    for (const THMergeItem::Ptr &group : groups) {
        if (group.get() == chosen)
            return group;
    }
    return nullptr;
}

void THViewControllerPhoneSync::showDetail(QTableWidget *detail, const THMergeItem::Ptr &group)
{
    if (!detail)
        return;
    // Removing the rows also deletes the combo boxes in them, and with these their connections to
    // the merge items.
    detail->setRowCount(0);
    if (!group)
        return;
    detail->setRowCount(int(group->children.size()));
    for (int i = 0; i < group->children.size(); ++i) {
        const THMergeItem::Ptr row = group->children[i];
        detail->setItem(i, 0, new QTableWidgetItem(row->fieldName));
        detail->setItem(i, 1, new QTableWidgetItem(row->thValue));
        detail->setItem(i, 2, new QTableWidgetItem(row->dlValue));
        auto *action = new QComboBox;
        action->addItems(THMergeItem::actions());
        // Index 1 stands for taking the phone's value. It is set before the connection is made, so
        // showing a row does not write to it.
        action->setCurrentIndex(row->action == THMergeActionUseDivelog ? 1 : 0);
        // The row is held by a shared pointer, so it lives as long as the combo box can change it.
        // The choice goes straight into the item that m_changes holds, where performMerge picks it
        // up.
        connect(action, &QComboBox::currentTextChanged, this, [row](const QString &text) { row->setActionStr(text); });
        detail->setCellWidget(i, 3, action);
    }
    detail->resizeColumnsToContents();
}

// Takes the selected groups out of the coming merge; no dive, equipment or card is deleted from
// the desktop or the phone. The next rebuildMergeTree compares afresh and can bring the groups
// back.
void THViewControllerPhoneSync::deleteSelectedItems()
{
    if (!m_changes)
        return;
    const int tab = m_tabs->currentIndex();
    QTreeWidget *table = tab == 1 ? m_syncTable : tab == 3 ? m_syncTableCertifications : m_syncTableEquipment;
    // Addresses are gathered before anything is dropped, so the selection is read while its tree
    // is still whole.
    QSet<const void *> chosen;
    for (QTreeWidgetItem *item : table->selectedItems())
        chosen.insert(item->data(0, Qt::UserRole).value<void *>());
    auto drop = [&](QList<THMergeItem::Ptr> &groups) {
        groups.erase(std::remove_if(groups.begin(), groups.end(),
                                    [&](const THMergeItem::Ptr &group) { return chosen.contains(group.get()); }),
                     groups.end());
    };
    if (tab == 3) {
        // The diver is a single pointer and not part of the list of cards, so it is tested and
        // cleared separately.
        if (m_changes->mergeItemDiver && chosen.contains(m_changes->mergeItemDiver.get()))
            m_changes->mergeItemDiver = nullptr;
        drop(m_changes->syncArrayCertifications);
    } else {
        drop(tab == 1 ? m_changes->syncArray : m_changes->syncArrayEquipment);
    }
    // Drawn again from the shortened list, which also empties the detail rows.
    showGroups(table, groupsOf(table));
}
