#pragma once

#include "app/THViewController.h"
#include "sync/phone/THPhoneLogbookLoader.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "sync/phone/THPhoneSyncHost.h"
#include "views/phone/THPhoneSyncPlaylists.h"

#include "platform/THWorker.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTemporaryDir;
class QTreeWidget;
class THManagedObject;
class THPairingCodeStore;
class THPhoneServiceBrowser;
class THPhoneSyncProtocol;

// The phone sync content view ("iOS Sync"): finds the phone logbook app on the network, lists the
// phones found for the user to pick, pairs by the phone's four-character code, shows what the
// phone's logbook holds, lets the user choose which dives the phone gets, and sends the logbook
// rebuilt from the store. It hosts the exchange (THPhoneSyncProtocol) and reports to the window.
// Per-phone settings are maps keyed by the phone's name.
class THViewControllerPhoneSync : public THViewController, public THPhoneSyncHost {
    Q_OBJECT
public:
    // Makes the browser and the code store of each new controller (tests put stand-ins here);
    // unset: Avahi and the desktop's secret store.
    struct Services {
        std::function<std::unique_ptr<THPhoneServiceBrowser>()> browser;
        std::function<std::unique_ptr<THPairingCodeStore>()> codes;
    };
    static void setServices(Services services);

    THViewControllerPhoneSync();
    ~THViewControllerPhoneSync() override;

    void willRaise() override;
    // Removes the selected groups of the shown tab from the merge tree.
    void deleteSelectedItems() override;

    THPhoneSyncProtocol *protocol() const { return m_protocol.get(); }
    THPhoneSyncStage stage() const { return m_stage; }
    const QList<THPhoneSyncPlaylist> &playlists() const { return m_playlists; }
    const QList<THManagedObject *> &divesToSync() const { return m_divesToSync; }
    bool replaceOption() const;
    void setReplaceOption(bool on);
    // "SyncPlaylistAllDives" (every dive) or "Selected Divelogs" (the ticked playlists).
    void setPlaylistOption(bool allDives);
    void setPlaylistChecked(int index, bool checked);

    // The commands of the view.
    void connectToSelectedPhone();
    void performMerge(bool alternate = false);
    void backupDevice();
    // Stops the exchange with the phone, whatever it is doing (a transfer either way, the
    // pairing, the review): the connection is closed at once. Nothing when none runs.
    void stopSync();
    // Stops reading the phone's logbook (nothing when no read runs).
    void stopReadingLogbook();
    bool isReadingLogbook() const { return m_loader != nullptr; }
    // Shows the desktop dive of the selected dive group in the dive list (none for a new dive).
    void gotoClickedDive();

    // Per-phone settings of the connected phone.
    QVariant getDevicePreference(const QString &key) const;

    // THPhoneSyncHost.
    void downloadCompletedWithFilename(const QString &path) override;
    void setCurrentView(THPhoneSyncStage stage) override;
    void setDevicePreference(const QString &key, const QVariant &value) override;
    void logErrorWithMessage(const QString &message) override;
    void showError(const QString &message) override;
    void updateStatusBarLabelWithString(const QString &text) override;
    void startProgressIndicator() override;
    void stopProgressIndicator() override;
    void postNotification(const QString &title, const QString &body) override;
    void phonesChanged(const QList<THPhoneListing> &phones) override;
    void setDeviceClass(bool isPhone) override;
    void requestPairingCode(bool retry) override;
    void uploadAnnounced() override;
    void exchangeEnded() override;

    // The widgets, for the window's tests.
    QStackedWidget *stageWidget() const { return m_stageWidget; }
    QListWidget *phoneList() const { return m_phoneList; }
    QLineEdit *pairingField(int index) const { return m_codeFields[index]; }
    QTabWidget *summaryTabs() const { return m_tabs; }
    QPushButton *syncButton() const { return m_syncButton; }
    QProgressBar *readProgress() const { return m_readProgress; }
    QPushButton *stopReadingButton() const { return m_stopReadingButton; }
    QPushButton *stopSyncButton() const { return m_stopSyncButton; }
    QLabel *summaryLabel(const QString &name) const;
    QTreeWidget *playlistView() const { return m_playlistView; }
    QComboBox *playlistOption() const { return m_playlistOption; }
    QTreeWidget *syncTable() const { return m_syncTable; }
    QTreeWidget *syncTableEquipment() const { return m_syncTableEquipment; }
    QTableWidget *syncTableDetail() const { return m_syncTableDetail; }
    // The diver group and the certification groups.
    QTreeWidget *syncTableCertifications() const { return m_syncTableCertifications; }
    QTableWidget *syncTableCertificationsDetail() const { return m_syncTableCertificationsDetail; }
    // The merge tree of the last logbook received (none before one arrived).
    const THPhoneSyncChanges *changes() const { return m_changes.get(); }

    // The first-received logbook of a phone: "Dive_Log_Original_<name>.sql" in the application
    // folder, with the name made safe for a file name.
    static QString originalLogbookPath(const QString &serviceName);

protected:
    QWidget *loadView() override;

private:
    void fetchDives();
    void preparePlaylists();
    void setPlaylistState();
    void updateSelectedPlaylists();
    void prepareDivesToSync();
    void reloadPlaylistView();
    void codeFieldChanged(int index);
    void writeNewDatabaseToDevice();
    void showSummary(const QVariantMap &summary);
    void logbookRead(const THPhoneLogbookLoader::Result &result);
    // Compares the phone's logbook with the chosen dives and shows the tree.
    void rebuildMergeTree();
    void showGroups(QTreeWidget *table, const QList<THMergeItem::Ptr> &groups);
    void showDetail(QTableWidget *detail, const THMergeItem::Ptr &group);
    THMergeItem::Ptr selectedGroup(QTreeWidget *table) const;
    QTableWidget *detailOf(QTreeWidget *table) const;
    QList<THMergeItem::Ptr> groupsOf(QTreeWidget *table) const;
    QList<THMergeItem::Ptr> diverGroups() const;

    std::unique_ptr<THPhoneServiceBrowser> m_browser;
    std::unique_ptr<THPairingCodeStore> m_codes;
    std::unique_ptr<THPhoneSyncProtocol> m_protocol;
    std::shared_ptr<THPhoneLogbookLoader> m_loader; // while the phone's logbook is read
    std::unique_ptr<QTemporaryDir> m_outFolder;
    std::unique_ptr<THPhoneSyncChanges> m_changes;
    THPhoneSyncPhone m_phoneRecords;
    THPhoneSyncStage m_stage = THPhoneSyncStage::Waiting;
    QList<THManagedObject *> m_dives;
    QList<THManagedObject *> m_divesToSync;
    QList<THPhoneSyncPlaylist> m_playlists;
    QString m_temporaryDatabaseFile;
    bool m_readable = false;
    bool m_writing = false;
    quint64 m_exchangesEnded = 0; // a write begun before the exchange ended sends nothing
    // The thread writing the logbook sent to the phone (into m_outFolder).
    THWorker m_writer;
    bool m_fillingPlaylists = false;

    QStackedWidget *m_stageWidget = nullptr;
    QWidget *m_viewWaiting = nullptr;
    QWidget *m_viewPairingCode = nullptr;
    QWidget *m_viewConnected = nullptr;
    QLabel *m_waitingLabel = nullptr;
    QListWidget *m_phoneList = nullptr;
    QPushButton *m_connectButton = nullptr;
    QLabel *m_pairingLabel = nullptr;
    QLineEdit *m_codeFields[4] = {};
    QLabel *m_deviceName = nullptr;
    QLabel *m_deviceClass = nullptr;
    QTabWidget *m_tabs = nullptr;
    QTreeWidget *m_syncTable = nullptr;
    QTableWidget *m_syncTableDetail = nullptr;
    QTreeWidget *m_syncTableEquipment = nullptr;
    QTableWidget *m_syncTableEquipmentDetail = nullptr;
    QTreeWidget *m_syncTableCertifications = nullptr;
    QTableWidget *m_syncTableCertificationsDetail = nullptr;
    QHash<QString, QLabel *> m_summaryLabels;
    QComboBox *m_playlistOption = nullptr;
    QTreeWidget *m_playlistView = nullptr;
    QCheckBox *m_replace = nullptr;
    QPushButton *m_syncButton = nullptr;
    QPushButton *m_backupButton = nullptr;
    QProgressBar *m_readProgress = nullptr;
    QPushButton *m_stopReadingButton = nullptr;
    QPushButton *m_stopSyncButton = nullptr;
};
