#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QVariant>

// The three faces of the phone sync view.
enum class THPhoneSyncStage {
    Waiting, // no phone connected: the phones found are listed
    PairingCode, // the phone asks for its code
    Connected, // paired: the phone's logbook and what to send
};

// A phone found on the network, as the view lists it for the user to pick.
struct THPhoneListing {
    QString name;
    QHostAddress address; // null while the service is being resolved ("Checking")
    quint16 port = 0;
    bool resolving = true;
};

// What the phone sync exchange tells the window it runs in (THViewControllerPhoneSync). All calls
// arrive on the GUI thread. No call ever carries a pairing code.
class THPhoneSyncHost {
public:
    virtual ~THPhoneSyncHost() = default;

    // The phone's logbook arrived whole and lies at path.
    virtual void downloadCompletedWithFilename(const QString &path) = 0;
    virtual void setCurrentView(THPhoneSyncStage stage) = 0;
    // Sets the connected phone's entry of a per-phone setting.
    virtual void setDevicePreference(const QString &key, const QVariant &value) = 0;
    // Logs the message and shows it in an alert titled "SyncError".
    virtual void logErrorWithMessage(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
    virtual void updateStatusBarLabelWithString(const QString &text) = 0;
    virtual void startProgressIndicator() = 0;
    virtual void stopProgressIndicator() = 0;
    virtual void postNotification(const QString &title, const QString &body) = 0;

    // The list of phones found changed.
    virtual void phonesChanged(const QList<THPhoneListing> &phones) { Q_UNUSED(phones); }
    // The device class: true for a phone, false for a tablet.
    virtual void setDeviceClass(bool isPhone) { Q_UNUSED(isPhone); }
    // The phone asks for a code: enable the four code fields and focus the first. retry: the
    // typed code was refused, keep the fields' texts.
    virtual void requestPairingCode(bool retry) { Q_UNUSED(retry); }
    // An upload was announced: the replace option goes off.
    virtual void uploadAnnounced() {}
    // Bytes of the current payload so far (download or upload) and its whole size.
    virtual void transferProgress(qint64 done, qint64 total)
    {
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // The exchange ended (the waiting view is shown again).
    virtual void exchangeEnded() {}
};
