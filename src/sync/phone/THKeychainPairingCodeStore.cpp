/*
 * Each call here sets up one QtKeychain job, starts it and returns at once; the answer arrives
 * later through the job's finished signal, whose handler runs the caller's callback.
 */
#include "sync/phone/THKeychainPairingCodeStore.h"

#include "platform/THLog.h"

#include <qt6keychain/keychain.h>

THKeychainPairingCodeStore::THKeychainPairingCodeStore(QString keychainService)
    : m_keychainService(std::move(keychainService))
{
}

void THKeychainPairingCodeStore::readCode(const QString &serviceName, ReadCallback done)
{
    auto *job = new QKeychain::ReadPasswordJob(m_keychainService);
    // The job deletes itself once it has finished, so no pointer to it is kept.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(serviceName);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
        // Only a text of exactly four characters counts as a code: a stored "123" ends in nullopt
        // without a log line, just as a missing entry does.
        if (job->error() == QKeychain::NoError && job->textData().size() == 4) {
            done(job->textData());
            return;
        }
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            THLog(QStringLiteral("[PhoneSync] The secret store could not be read: %1").arg(job->errorString()));
        done(std::nullopt);
    });
    job->start();
}

void THKeychainPairingCodeStore::storeCode(const QString &serviceName, const QString &code, StoreCallback done)
{
    auto *job = new QKeychain::WritePasswordJob(m_keychainService);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(serviceName);
    job->setTextData(code);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
        const bool stored = job->error() == QKeychain::NoError;
        if (!stored)
            THLog(QStringLiteral("[PhoneSync] The pairing code was not remembered: the secret store answered: %1")
                      .arg(job->errorString()));
        // The callback may be empty: the code is then stored and a failure shows only in the log.
        if (done)
            done(stored);
    });
    job->start();
}
