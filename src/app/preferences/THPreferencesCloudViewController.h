#pragma once

#include "app/preferences/PWPreferencesModule.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class THWindowController;

// The Cloud pane of the preferences window: switches cloud sync on and off, chooses the backend
// (the shared folder) and the automatic interval, includes dive photos, starts a sync at once,
// shows the chosen folder, forgets it and wipes the shared copy. Every action goes to the main
// window's sync engine. What it shows is derived from the settings, the chosen folder and the
// main context whenever it is asked.
class THPreferencesCloudViewController : public PWPreferencesModule {
    Q_OBJECT
public:
    explicit THPreferencesCloudViewController(THWindowController *windowController, QObject *parent = nullptr);
    ~THPreferencesCloudViewController() override;

    // The preferences window's questions.
    QString title() const override;
    QString identifier() const override;
    QIcon image() const override;
    QIcon touchbarImage() const;
    // Before the pane is shown: the photo title, the folder controls and the account again.
    void willBeDisplayed() override;

    // Derived states the controls follow.
    bool controlsEnabled() const;
    bool canChangeSyncMethod() const;
    bool dropboxControlsEnabled() const;
    static QStringList syncTimes();
    QString syncPhotosTitle() const;

    // The pane's actions (the controls call them; the setting has changed when they run).
    void toggleSyncing();
    void toggleSyncDelay();
    void syncNow();
    void unlinkDropboxAccount();
    void resetCloudData();
    void revokeDropboxPermissions();
    // The account field: "None" while sync is off, else the chosen folder's path.
    void updateCloudAccount();

    QCheckBox *enableCheckBox() const { return m_enable; }
    QComboBox *comboBackends() const { return m_comboBackends; }
    QComboBox *comboDelay() const { return m_comboDelay; }
    QCheckBox *photosCheckBox() const { return m_photos; }
    QLineEdit *textFieldAccount() const { return m_textFieldAccount; }
    QPushButton *syncNowButton() const { return m_syncNow; }
    QPushButton *unlinkButton() const { return m_unlink; }
    QPushButton *revokeButton() const { return m_revoke; }
    QPushButton *resetButton() const { return m_reset; }

Q_SIGNALS:
    void controlsEnabledChanged();
    void canChangeSyncMethodChanged();
    void dropboxControlsEnabledChanged();
    void syncPhotosTitleChanged();

protected:
    QWidget *makeView() override;

private:
    // The controls exist once the view is made, and until it goes.
    bool hasView() const { return !m_root.isNull(); }
    void applyStates();
    void loadSettings();

    THWindowController *m_wc = nullptr;
    QList<int> m_settingsObservers;
    QPointer<QWidget> m_root;
    QCheckBox *m_enable = nullptr;
    QComboBox *m_comboBackends = nullptr;
    QComboBox *m_comboDelay = nullptr;
    QCheckBox *m_photos = nullptr;
    QLineEdit *m_textFieldAccount = nullptr;
    QPushButton *m_syncNow = nullptr;
    QPushButton *m_unlink = nullptr;
    QPushButton *m_revoke = nullptr;
    QPushButton *m_reset = nullptr;
};
