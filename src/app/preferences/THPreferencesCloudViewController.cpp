/*
 * Shows the cloud sync settings and passes the diver's actions on to the window controller. A
 * control first writes its setting and then calls the action, which reads the setting back.
 * Observers of the settings reload the controls and emit the change signals, and those signals
 * lead to applyStates, which works out afresh what is enabled. The pane can receive all of this
 * before its view exists or after it has gone, so the methods that touch controls check hasView
 * first.
 */
#include "THPreferencesCloudViewController.h"

#include "app/THCloudSyncSettings.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities+Interface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

void log(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

THSettings &settings()
{
    return THSettings::shared();
}

// Asks through the application's alert; -1 when nobody can answer.
int ask(const QString &message, const QString &informative, const QStringList &buttons)
{
    THInterfaceHost *host = THUtilities::interfaceHost();
    if (!host)
        return -1;
    THInterfaceHost::Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = buttons;
    // The callers read the result as a position in their own buttons list, and test for the
    // answers that let them go on, so -1 counts as a refusal.
    return host->runModalAlert(alert).button;
}

}

THPreferencesCloudViewController::THPreferencesCloudViewController(THWindowController *windowController,
                                                                   QObject *parent)
    : PWPreferencesModule(parent), m_wc(windowController)
{
    // Three signals share one handler, which recomputes every enabled state from the settings. A
    // signal sent once too often therefore costs a little work and changes nothing.
    connect(this, &THPreferencesCloudViewController::controlsEnabledChanged, this, [this] { applyStates(); });
    connect(this, &THPreferencesCloudViewController::canChangeSyncMethodChanged, this, [this] { applyStates(); });
    connect(this, &THPreferencesCloudViewController::dropboxControlsEnabledChanged, this, [this] { applyStates(); });
    connect(this, &THPreferencesCloudViewController::syncPhotosTitleChanged, this, [this] {
        if (hasView())
            m_photos->setText(syncPhotosTitle());
    });

    // The controls follow their settings whoever changes them (reset and revoke turn sync off).
    m_settingsObservers.append(settings().observe(THCloudSyncSettings::enabled, [this](const QVariant &) {
        // Whether sync is on decides the account text and every enabled state, so all of them are
        // renewed here, not just the check box.
        loadSettings();
        updateCloudAccount();
        Q_EMIT controlsEnabledChanged();
        Q_EMIT dropboxControlsEnabledChanged();
        Q_EMIT canChangeSyncMethodChanged();
    }));
    for (const QString &key :
         {THCloudSyncSettings::delay, THCloudSyncSettings::includePhotos, THCloudSyncSettings::backend})
        m_settingsObservers.append(settings().observe(key, [this](const QVariant &) {
            // Of these three keys only the backend affects the folder buttons; for the other two
            // the signal just confirms the present state.
            loadSettings();
            Q_EMIT dropboxControlsEnabledChanged();
        }));
    // An empty folder disables the unlink and revoke buttons, so they have to follow this key as
    // well as the account text.
    m_settingsObservers.append(settings().observe(THCloudSyncSettings::folder, [this](const QVariant &) {
        Q_EMIT dropboxControlsEnabledChanged();
        updateCloudAccount();
    }));
}

THPreferencesCloudViewController::~THPreferencesCloudViewController()
{
    // The observers capture this, and the shared settings outlive the pane; one left behind would
    // call into a destroyed object.
    for (int id : std::as_const(m_settingsObservers))
        settings().removeObserver(id);
}

QWidget *THPreferencesCloudViewController::makeView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("PreferencesCloud"));
    // From here on hasView answers true although the controls are not made yet. Until loadSettings
    // is called below, nothing here may change a setting or emit a state signal, or the handlers
    // would use null controls.
    m_root = root;
    auto *form = new QFormLayout(root);
    form->setContentsMargins(20, 20, 20, 20);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

    m_enable = new QCheckBox(THLocalized(QStringLiteral("CloudSyncEnable")));
    m_enable->setObjectName(QStringLiteral("cloudSyncEnabled"));
    // Uses clicked, which setChecked does not send, so loadSettings can tick the box without
    // starting or stopping sync. The setting is written first because toggleSyncing reads it to
    // learn which way to go.
    connect(m_enable, &QCheckBox::clicked, this, [this](bool on) {
        settings().setValue(THCloudSyncSettings::enabled, on);
        toggleSyncing();
    });
    form->addRow(THLocalized(QStringLiteral("CloudSyncEnableLabel")), m_enable);

    // The one backend of this build: a folder that a desktop sync client keeps in step.
    m_comboBackends = new QComboBox;
    m_comboBackends->setObjectName(QStringLiteral("comboBackends"));
    // The 0 is the value stored for this backend: loadSettings looks the entry up by it, and
    // dropboxControlsEnabled and updateCloudAccount compare against it.
    m_comboBackends->addItem(THLocalized(QStringLiteral("CloudSyncBackendFolder")), 0);
    // Stores the data of the entry and not its row, so entries can be reordered without changing
    // what saved values mean.
    connect(m_comboBackends, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { settings().setValue(THCloudSyncSettings::backend, m_comboBackends->itemData(index)); });
    form->addRow(THLocalized(QStringLiteral("CloudSyncBackendLabel")), m_comboBackends);

    m_textFieldAccount = new QLineEdit;
    m_textFieldAccount->setObjectName(QStringLiteral("textFieldAccount"));
    m_textFieldAccount->setReadOnly(true);
    form->addRow(THLocalized(QStringLiteral("CloudSyncAccountLabel")), m_textFieldAccount);

    auto *accountButtons = new QHBoxLayout;
    m_unlink = new QPushButton(THLocalized(QStringLiteral("CloudSyncUnlink")));
    m_unlink->setObjectName(QStringLiteral("unlinkButton"));
    connect(m_unlink, &QPushButton::clicked, this, [this] { unlinkDropboxAccount(); });
    m_revoke = new QPushButton(THLocalized(QStringLiteral("CloudSyncRevoke")));
    m_revoke->setObjectName(QStringLiteral("revokeButton"));
    connect(m_revoke, &QPushButton::clicked, this, [this] { revokeDropboxPermissions(); });
    accountButtons->addWidget(m_unlink);
    accountButtons->addWidget(m_revoke);
    accountButtons->addStretch(1);
    form->addRow(QString(), accountButtons);

    m_comboDelay = new QComboBox;
    m_comboDelay->setObjectName(QStringLiteral("comboDelay"));
    const QStringList times = syncTimes();
    // Here the row is the stored value: picking "Every Hour" stores 3.
    for (int i = 0; i < times.size(); ++i)
        m_comboDelay->addItem(times[i], i);
    connect(m_comboDelay, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        // Stored before the timer is rescheduled, so the new interval is already in the settings
        // at that moment.
        settings().setValue(THCloudSyncSettings::delay, index);
        toggleSyncDelay();
    });
    form->addRow(THLocalized(QStringLiteral("CloudSyncDelayLabel")), m_comboDelay);

    // Left without text here, since its title includes a count that is fetched at the end of this
    // method.
    m_photos = new QCheckBox;
    m_photos->setObjectName(QStringLiteral("cloudSyncIncludePhotos"));
    connect(m_photos, &QCheckBox::clicked, this,
            [](bool on) { settings().setValue(THCloudSyncSettings::includePhotos, on); });
    form->addRow(QString(), m_photos);

    auto *actions = new QHBoxLayout;
    m_syncNow = new QPushButton(THLocalized(QStringLiteral("CloudSyncSyncNow")));
    m_syncNow->setObjectName(QStringLiteral("syncNowButton"));
    connect(m_syncNow, &QPushButton::clicked, this, [this] { syncNow(); });
    m_reset = new QPushButton(THLocalized(QStringLiteral("CloudSyncReset")));
    m_reset->setObjectName(QStringLiteral("resetButton"));
    connect(m_reset, &QPushButton::clicked, this, [this] { resetCloudData(); });
    actions->addWidget(m_syncNow);
    actions->addWidget(m_reset);
    actions->addStretch(1);
    form->addRow(QString(), actions);

    // Runs once all controls exist. The values come first, then the enabled states and the two
    // texts, so the view is complete when it is handed over, without waiting for a signal.
    loadSettings();
    applyStates();
    m_photos->setText(syncPhotosTitle());
    updateCloudAccount();
    return root;
}

void THPreferencesCloudViewController::loadSettings()
{
    if (!hasView())
        return;
    // Filling in stored values is not a choice by the diver, so all four controls stay silent
    // until the method returns.
    const QSignalBlocker enableBlock(m_enable);
    const QSignalBlocker delayBlock(m_comboDelay);
    const QSignalBlocker photosBlock(m_photos);
    const QSignalBlocker backendBlock(m_comboBackends);
    m_enable->setChecked(settings().boolValue(THCloudSyncSettings::enabled));
    const int delay = settings().intValue(THCloudSyncSettings::delay);
    // A stored delay outside the list selects nothing instead of a wrong interval. With six
    // entries 0 to 5 are accepted, while 6 or -2 gives -1.
    m_comboDelay->setCurrentIndex(delay >= 0 && delay < m_comboDelay->count() ? delay : -1);
    m_photos->setChecked(settings().boolValue(THCloudSyncSettings::includePhotos));
    // An unknown backend is not found, which gives -1 and leaves the pop-up without a selection.
    m_comboBackends->setCurrentIndex(m_comboBackends->findData(settings().intValue(THCloudSyncSettings::backend)));
}

void THPreferencesCloudViewController::applyStates()
{
    // The signals are connected in the constructor, so they can arrive while there are no controls
    // to set.
    if (!hasView())
        return;
    const bool on = controlsEnabled();
    m_comboDelay->setEnabled(on);
    m_photos->setEnabled(on);
    m_syncNow->setEnabled(on);
    m_reset->setEnabled(on);
    m_comboBackends->setEnabled(canChangeSyncMethod());
    const bool folderControls = dropboxControlsEnabled();
    m_unlink->setEnabled(folderControls);
    m_revoke->setEnabled(folderControls);
}

// ---- The preferences window's questions ----------------------------------------------------

QString THPreferencesCloudViewController::title() const
{
    return THLocalized(QStringLiteral("PreferencesTitleCloud"));
}

QString THPreferencesCloudViewController::identifier() const
{
    return QStringLiteral("THPreferencesCloudPane");
}

QIcon THPreferencesCloudViewController::image() const
{
    return QIcon(QStringLiteral(":/icons/preferences_cloud.svg"));
}

QIcon THPreferencesCloudViewController::touchbarImage() const
{
    return image();
}

void THPreferencesCloudViewController::willBeDisplayed()
{
    // The number of photos can change without any setting changing, so no observer would refresh
    // the title; it is counted again at each showing.
    Q_EMIT syncPhotosTitleChanged();
    Q_EMIT dropboxControlsEnabledChanged();
    updateCloudAccount();
}

// ---- Derived states ------------------------------------------------------------------------

bool THPreferencesCloudViewController::controlsEnabled() const
{
    return settings().boolValue(THCloudSyncSettings::enabled);
}

bool THPreferencesCloudViewController::canChangeSyncMethod() const
{
    // The exact opposite of controlsEnabled: the backend can be chosen only while sync is off, and
    // the other sync controls work only while it is on.
    return !settings().boolValue(THCloudSyncSettings::enabled);
}

bool THPreferencesCloudViewController::dropboxControlsEnabled() const
{
    if (!settings().boolValue(THCloudSyncSettings::enabled))
        return false;
    // toInt gives 0 for a value it cannot convert, which would pass for the folder backend; the
    // flag tells the two apart. Text such as "abc" gives 0 with the flag false and is refused. The
    // conversion must stay on the left of the ||, since it sets the flag read on the right.
    bool isNumber = false;
    if (settings().value(THCloudSyncSettings::backend).toInt(&isNumber) != 0 || !isNumber)
        return false;
    return !settings().stringValue(THCloudSyncSettings::folder).isEmpty();
}

QStringList THPreferencesCloudViewController::syncTimes()
{
    // The position is what gets stored as the delay, so a new interval inserted in the middle
    // would shift the meaning of saved settings.
    return {THLocalized(QStringLiteral("Never")),
            THLocalized(QStringLiteral("Every 15 Minutes")),
            THLocalized(QStringLiteral("Every 30 Minutes")),
            THLocalized(QStringLiteral("Every Hour")),
            THLocalized(QStringLiteral("Every 6 Hours")),
            THLocalized(QStringLiteral("Every Day"))};
}

QString THPreferencesCloudViewController::syncPhotosTitle() const
{
    // Stays 0 when there is no window controller or no context, so the title can be asked for at
    // any time.
    qint64 count = 0;
    if (THManagedObjectContext *context = m_wc ? m_wc->managedObjectContext() : nullptr) {
        THFetchRequest request(QStringLiteral("DiveImage"));
        // Counts image records by the flag of the dive they belong to, not by a flag of their own.
        request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("relationshipDive.syncPhotos = YES")));
        THError error;
        count = context->countForFetchRequest(request, &error);
        // A negative count means the request failed. The reason goes to the log and the title
        // shows 0, so the diver never sees a negative number.
        if (count < 0) {
            log(QStringLiteral("The synced photos could not be counted: %1").arg(error.toString()));
            count = 0;
        }
    }
    // The localised text carries %lu, which QString::arg does not recognise, so the number is put
    // in by plain replacement: 12 photos give "Sync Photos (12)" in the untranslated text.
    return THLocalized(QStringLiteral("Sync Photos (%lu)")).replace(QStringLiteral("%lu"), QString::number(count));
}

// ---- Actions -------------------------------------------------------------------------------

void THPreferencesCloudViewController::toggleSyncing()
{
    // The setting already holds the new state, so true means sync was just switched on. Calling
    // this without changing the setting first would repeat the action for the present state.
    if (settings().boolValue(THCloudSyncSettings::enabled)) {
        log(QStringLiteral("Will initialise cloud"));
        if (m_wc)
            m_wc->manuallyInitialiseCloudSyncing();
    } else {
        log(QStringLiteral("User requesting deleech."));
        if (m_wc)
            m_wc->deleechStore();
        // The field goes back to "None" at once; in the other branch the observers of the enabled
        // and folder settings bring it up to date.
        updateCloudAccount();
    }
    // Sent after the call to the window controller, so the controls reflect the settings as that
    // call left them.
    Q_EMIT controlsEnabledChanged();
    Q_EMIT canChangeSyncMethodChanged();
}

void THPreferencesCloudViewController::toggleSyncDelay()
{
    if (m_wc)
        m_wc->scheduleSyncTimer();
}

void THPreferencesCloudViewController::syncNow()
{
    if (m_wc)
        m_wc->triggerManualSync();
}

void THPreferencesCloudViewController::unlinkDropboxAccount()
{
    // Goes ahead without a question, unlike revoking and resetting, which ask first.
    if (m_wc)
        m_wc->unlinkDropboxAccount();
}

void THPreferencesCloudViewController::resetCloudData()
{
    log(QStringLiteral("Requesting Reset."));
    // Only button 0 goes on. Cancel, or -1 when there is no host to show the alert, ends the reset
    // before anything has been removed.
    const int first = ask(QStringLiteral("Confirm Reset"),
                          QStringLiteral("This operation will remove all of your data from the cloud, and cannot be "
                                         "undone. You should disable syncing on any other devices you have synced.\n\n"
                                         "Are you sure you want to do this?"),
                          {THLocalized(QStringLiteral("Ok")), THLocalized(QStringLiteral("Cancel"))});
    if (first != 0)
        return;
    const int second = ask(
        QStringLiteral("Confirm Reset"),
        QStringLiteral("Would you also like to remove your images from the cloud?\n\n"
                       "If you plan to re-enable syncing, you can leave them there."),
        {THLocalized(QStringLiteral("Yes")), THLocalized(QStringLiteral("Cancel")), THLocalized(QStringLiteral("No"))});
    // The buttons are Yes 0, Cancel 1 and No 2. Both Yes and No continue, and differ only in
    // whether the images go too; Cancel and any other answer drop the whole reset, including the
    // part confirmed in the first alert.
    if (second != 0 && second != 2)
        return;
    const bool images = second == 0;
    log(QStringLiteral("Reset Confirmed (images=%1)").arg(images ? 1 : 0));
    if (m_wc)
        m_wc->resetCloudDataIncludingImages(images);
}

void THPreferencesCloudViewController::revokeDropboxPermissions()
{
    log(QStringLiteral("Revoke Dropbox Permissions"));
    const int answer = ask(THLocalized(QStringLiteral("Confirm")),
                           QStringLiteral("This will unlink Thalvon from your sync folder, and remove this computer "
                                          "from syncing.\n\nAre you sure you want to do this?"),
                           {THLocalized(QStringLiteral("Ok")), THLocalized(QStringLiteral("Cancel"))});
    // Only the explicit confirmation revokes (closing the alert is no answer).
    if (answer != 0)
        return;
    log(QStringLiteral("Revoke Confirmed"));
    if (m_wc)
        m_wc->revokeDropboxPermissions();
}

void THPreferencesCloudViewController::updateCloudAccount()
{
    if (!hasView())
        return;
    if (!settings().boolValue(THCloudSyncSettings::enabled)) {
        m_textFieldAccount->setText(THLocalized(QStringLiteral("None")));
        return;
    }
    // With another backend, or a value that is not a number, the field keeps its present text. The
    // flag works as in dropboxControlsEnabled.
    bool isNumber = false;
    if (settings().value(THCloudSyncSettings::backend).toInt(&isNumber) != 0 || !isNumber)
        return;
    // Only the text shown gets the platform's separators: on Windows C:/Dives appears as C:\Dives,
    // while the setting keeps its own form.
    const QString folder = settings().stringValue(THCloudSyncSettings::folder);
    // Without a chosen folder the field keeps its text.
    if (!folder.isEmpty())
        m_textFieldAccount->setText(QDir::toNativeSeparators(folder));
}
