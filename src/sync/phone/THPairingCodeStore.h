#pragma once

#include <QString>
#include <functional>
#include <optional>

// Where the pairing codes that phones accepted are remembered: a secret store, never a plain
// file. Codes are looked up by the phone's service name. Both operations may finish later (a
// secret service answers over D-Bus); their callbacks run on the caller's thread. A store that
// is not available remembers nothing: readCode answers no code and storeCode reports false.
class THPairingCodeStore {
public:
    virtual ~THPairingCodeStore() = default;
    using ReadCallback = std::function<void(std::optional<QString> code)>;
    using StoreCallback = std::function<void(bool stored)>;
    virtual void readCode(const QString &serviceName, ReadCallback done) = 0;
    virtual void storeCode(const QString &serviceName, const QString &code, StoreCallback done) = 0;
};
