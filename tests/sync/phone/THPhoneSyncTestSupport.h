/*
 * Fakes the three interfaces the phone sync exchange depends on, so that a test can play the
 * network, the secret store and the application from one thread. FakeBrowser.announce() saves an
 * answer and reports the service; when the delegate then asks to resolve that name, the answer
 * comes back inside the same call. FakeCodeStore also calls back before returning. RecordingHost
 * keeps most calls in one ordered list, which of() filters by kind, and its two hooks let a test
 * react in the middle of an exchange.
 */
#pragma once

// Stand-ins around the phone sync exchange: a browser that reports what the test tells it to, a
// secret store in memory, and a host that records what it is told.

#include "sync/phone/THPairingCodeStore.h"
#include "sync/phone/THPhoneServiceBrowser.h"
#include "sync/phone/THPhoneSyncHost.h"
#include "sync/phone/THPhoneSyncSettings.h"

#include <QHash>
#include <QStringList>

namespace THPhoneSyncTest {

class FakeBrowser : public THPhoneServiceBrowser {
public:
    bool searchForServicesOfType(const QString &type) override
    {
        searches.append(type);
        return true;
    }
    void resolve(const THPhoneService &service, int) override
    {
        // A name that was never announced is noted but gets no reply, which leaves the request
        // pending for as long as the test wants.
        resolving.append(service.name);
        if (autoAnswers.contains(service.name))
            delegate()->didResolveService(service, autoAnswers.value(service.name));
    }
    void stopResolving(const THPhoneService &service) override { stopped.append(service.name); }

    // A phone at address:port seen on an interface whose subnet is subnet/prefix.
    void announce(const QString &name, const QHostAddress &address, quint16 port,
                  const QHostAddress &subnet = QHostAddress(QStringLiteral("127.0.0.0")), int prefix = 8)
    {
        THResolvedPhoneService resolved;
        resolved.addresses = {address};
        resolved.port = port;
        resolved.interfaceSubnets = {{subnet, prefix}};
        // The answer has to be in place before the service is reported, because the delegate may
        // call resolve() from within didFindService().
        autoAnswers.insert(name, resolved);
        delegate()->didFindService(service(name));
    }
    static THPhoneService service(const QString &name)
    {
        return THPhoneService{name, QStringLiteral("_divelogsync._tcp."), QStringLiteral("local."), 1};
    }

    QStringList searches;
    QStringList resolving;
    QStringList stopped;
    QHash<QString, THResolvedPhoneService> autoAnswers;
};

class FakeCodeStore : public THPairingCodeStore {
public:
    void readCode(const QString &serviceName, ReadCallback done) override
    {
        // Counts attempts, including those that find no code or meet an unavailable store.
        ++reads;
        if (available && codes.contains(serviceName))
            done(codes.value(serviceName));
        else
            done(std::nullopt);
    }
    void storeCode(const QString &serviceName, const QString &code, StoreCallback done) override
    {
        // An unavailable store drops the code and reports false, while codes saved earlier stay in
        // the map and can be read again once available is true.
        if (available)
            codes.insert(serviceName, code);
        if (done)
            done(available);
    }
    bool available = true;
    int reads = 0;
    QHash<QString, QString> codes;
};

// Records every call as "<call>:<argument>".
class RecordingHost : public THPhoneSyncHost {
public:
    void downloadCompletedWithFilename(const QString &path) override
    {
        downloaded = path;
        // The path is saved and recorded before the hook runs, so the hook can already inspect
        // both.
        record("download", path);
        if (onDownload)
            onDownload(path);
    }
    void setCurrentView(THPhoneSyncStage stage) override
    {
        record("view", stage == THPhoneSyncStage::Waiting       ? QStringLiteral("waiting")
                       : stage == THPhoneSyncStage::PairingCode ? QStringLiteral("code")
                                                                : QStringLiteral("connected"));
    }
    void setDevicePreference(const QString &key, const QVariant &value) override
    {
        // The value goes to the real settings under serviceName, so a test with a differently
        // named phone must change that field first. The call list keeps only the key.
        THPhoneSyncSettings::setDevicePreference(key, serviceName, value);
        record("preference", key);
    }
    void logErrorWithMessage(const QString &message) override { record("error", message); }
    void showError(const QString &message) override { record("showError", message); }
    void updateStatusBarLabelWithString(const QString &text) override { record("status", text); }
    void startProgressIndicator() override { record("progress", QStringLiteral("start")); }
    void stopProgressIndicator() override { record("progress", QStringLiteral("stop")); }
    void postNotification(const QString &title, const QString &) override { record("notify", title); }
    void phonesChanged(const QList<THPhoneListing> &list) override { phones = list; }
    void setDeviceClass(bool isPhone) override { record("class", isPhone ? "phone" : "pad"); }
    void requestPairingCode(bool retry) override
    {
        record("askCode", retry ? "retry" : "first");
        if (onCodeRequest)
            onCodeRequest(retry);
    }
    void uploadAnnounced() override { record("uploadAnnounced", QString()); }
    void exchangeEnded() override
    {
        ++ended;
        record("ended", QString());
    }

    QStringList of(const QString &kind) const
    {
        QStringList found;
        for (const QString &call : calls) {
            // The colon belongs to the match: without it, a kind that begins another kind's name
            // would match both. For "status:Ready" the kind has 6 characters, so the argument
            // starts at index 7.
            if (call.startsWith(kind + QLatin1Char(':')))
                found.append(call.mid(kind.size() + 1));
        }
        return found;
    }

    QStringList calls;
    QString downloaded;
    QList<THPhoneListing> phones;
    QString serviceName = QStringLiteral("Ann's iPhone");
    int ended = 0;
    std::function<void(const QString &)> onDownload;
    std::function<void(bool)> onCodeRequest;

private:
    void record(const char *kind, const QString &argument)
    {
        calls.append(QString::fromLatin1(kind) + QLatin1Char(':') + argument);
    }
};

}
