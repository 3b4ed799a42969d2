#pragma once

#include "sync/phone/THPairingCodeStore.h"

#include <QString>

// Pairing codes in the desktop's secret service (through QtKeychain), one entry per phone under
// the service name; no plain-text fallback: without a secret service nothing is remembered.
class THKeychainPairingCodeStore : public THPairingCodeStore {
public:
    // The keychain service under which Thalvon's entries are kept.
    explicit THKeychainPairingCodeStore(QString keychainService = QStringLiteral("Thalvon Phone Sync"));
    void readCode(const QString &serviceName, ReadCallback done) override;
    void storeCode(const QString &serviceName, const QString &code, StoreCallback done) override;

private:
    QString m_keychainService;
};
