// Phone sync: writing the phone's logbook and receiving one over loopback.
//   BM_PhoneLogbookWrite     write a logbook of 5,000 dives (1-hour profiles at 2 s, a site, two
//                            buddies, two gear items with pictures); counters rss_MB_before and
//                            rss_MB_after (flat when memory follows one dive)
//   BM_PhoneLogbookReceive   receive a 200 MB logbook from the simulated phone on 127.0.0.1;
//                            counters rss_MB_before, rss_MB_after (flat when it streams to disk)
//   BM_PhoneChangeDetection  compare a 5,000-dive phone logbook with 10,000 desktop dives, half of
//                            them unlinked
//   BM_PhoneMerge1000        merge 1,000 new phone dives with 1-hour profiles into the store
#include "ForeignBenchSupport.h"

#include "model/THTankAndGas.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "sync/phone/THPhoneSyncMerge.h"
#include "sync/phone/THPhoneSyncProtocol.h"
#include "sync/phone/THPhoneSyncSettings.h"
#include "sync/phone/THPairingCodeStore.h"
#include "util/THUtilities.h"
#include "sync/phone/THSimulatedPhone.h" // the tests' simulated phone

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

namespace {

constexpr int kDives = 5000;

// Returns the bare file name, not the path. The gear's image value holds that name, and the file
// lies in the gear image folder.
QString picture(const QString &folder, const QString &name, Qt::GlobalColor colour)
{
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(colour);
    image.save(QDir(folder).filePath(name), "PNG");
    return name;
}

// Fills the store through a context of its own, which ends with the function; callers get only the
// coordinator and read the saved data through it.
THPersistentStoreCoordinatorPtr logbookStore(const QString &path)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    coordinator->addPersistentStore(path, {});
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    std::vector<THSample> samples(1800);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].time = float(i * 2);
        // The depth climbs from 0 to 29.9 and starts again every 300 samples, which agrees with
        // the maxDepth of 29.9 set on the dives.
        samples[i].depth = float(i % 300) / 10.0f;
        samples[i].temp = 24.5f;
        samples[i].air = 3000.0f - float(i);
    }
    // All dives share this one encoded profile, so the 1,800 samples are encoded once and not
    // 5,000 times.
    const QByteArray blob = THUtilities::sampleDataForArrayOfSamples(samples);
    const QString gearFolder = THUtilities::gearImageFolder();
    THManagedObject *site = context.insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("House Reef"));
    site->setValueForKey(QStringLiteral("country"), QStringLiteral("Egypt"));
    QList<THManagedObject *> gear;
    for (int g = 0; g < 2; ++g) {
        THManagedObject *item = context.insertNewObjectForEntityForName(QStringLiteral("GearItem"));
        item->setValueForKey(QStringLiteral("name"), QStringLiteral("Item %1").arg(g));
        item->setValueForKey(QStringLiteral("image"),
                             picture(gearFolder, QStringLiteral("gear%1.png").arg(g), g ? Qt::red : Qt::blue));
        gear.append(item);
    }
    // The site and gear are saved before the dives, which then look them up by object ID.
    if (!context.save())
        qFatal("could not save the benchmark\'s logbook");
    const QDateTime base(QDate(2000, 1, 1), QTime(9, 0));
    for (int i = 0; i < kDives; ++i) {
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setDate(base.addDays(i));
        dive->setValueForKey(QStringLiteral("maxDepth"), 29.9);
        dive->setValueForKey(QStringLiteral("totalDuration"), 3600);
        dive->setValueForKey(QStringLiteral("sampleInterval"), 2.0);
        dive->setSamples(blob);
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), context.objectWithID(site->objectID()));
        dive->addBuddy(QStringLiteral("Ann Lee"));
        dive->addBuddy(QStringLiteral("Bob Kay"));
        for (THManagedObject *item : gear)
            dive->addObjectForKey(QStringLiteral("relationshipGearItems"), context.objectWithID(item->objectID()));
        // Saving in batches of 500 limits the changes pending at one time. The save after the loop
        // catches a remainder if kDives is not a multiple of 500.
        if (i % 500 == 499)
            if (!context.save())
                qFatal("could not save the benchmark\'s logbook");
    }
    if (!context.save())
        qFatal("could not save the benchmark\'s logbook");
    return coordinator;
}

void BM_PhoneLogbookWrite(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto coordinator = logbookStore(dir.filePath(QStringLiteral("Thalvon.sqlite")));
    // A first write assigns the identifiers; the measured ones write what a repeated sync writes.
    THPhoneLogbookWriter warmup(coordinator);
    warmup.setOutputFolder(dir.path());
    warmup.writeNewDatabase();
    // Read after the warm-up, so memory that a first write claims and keeps belongs to the
    // baseline and not to the growth.
    const double before = ForeignBench::residentMB();
    for (auto _ : state) {
        THPhoneLogbookWriter writer(coordinator);
        writer.setOutputFolder(dir.path());
        THError error;
        if (!writer.writeNewDatabase(&error)) {
            state.SkipWithError(error.message.toUtf8().constData());
            return;
        }
    }
    state.counters["rss_MB_before"] = before;
    state.counters["rss_MB_after"] = ForeignBench::residentMB();
}
BENCHMARK(BM_PhoneLogbookWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps only the two ways a transfer can end, the finished file's path and the logged error. The
// waiting loop in BM_PhoneLogbookReceive polls both.
class QuietHost : public THPhoneSyncHost {
public:
    void downloadCompletedWithFilename(const QString &path) override { done = path; }
    void setCurrentView(THPhoneSyncStage) override {}
    void setDevicePreference(const QString &, const QVariant &) override {}
    void logErrorWithMessage(const QString &message) override { error = message; }
    void showError(const QString &) override {}
    void updateStatusBarLabelWithString(const QString &) override {}
    void startProgressIndicator() override {}
    void stopProgressIndicator() override {}
    void postNotification(const QString &, const QString &) override {}
    QString done;
    QString error;
};

// Answers a resolve at once, within the call, with the prepared address, and ignores the timeout.
// answer must therefore be filled in before the protocol connects.
class OneBrowser : public THPhoneServiceBrowser {
public:
    bool searchForServicesOfType(const QString &) override { return true; }
    void resolve(const THPhoneService &service, int) override { delegate()->didResolveService(service, answer); }
    void stopResolving(const THPhoneService &) override {}
    THResolvedPhoneService answer;
};

// Reports every code as not stored, straight away, so a run does not depend on codes kept on the
// machine. Storing does nothing and does not call back.
class NoCodes : public THPairingCodeStore {
public:
    void readCode(const QString &, ReadCallback done) override { done(std::nullopt); }
    void storeCode(const QString &, const QString &, StoreCallback) override {}
};

void BM_PhoneLogbookReceive(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("phone.sql"));
    {
        // The inner scope closes the file before the phone serves it. It holds 200 blocks of 1 MiB
        // of one letter, not a database, so only the transfer is exercised.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'L');
        for (int i = 0; i < 200; ++i)
            out.write(block);
    }
    // NoCodes never supplies a code, so the default one is set here for the pairing.
    THSettings::shared().setValue(THPhoneSyncSettings::defaultPairingCode, QStringLiteral("1234"));
    const double before = ForeignBench::residentMB();
    for (auto _ : state) {
        // Phone, browser and protocol are new for each run, and the timer is not paused, so
        // listening, connecting and disconnecting are part of the measured time.
        THSimulatedPhone phone;
        phone.script().logbookFile = file;
        phone.listen();
        QuietHost host;
        OneBrowser browser;
        browser.answer.addresses = {QHostAddress(QHostAddress::LocalHost)};
        browser.answer.port = phone.port();
        // The subnet given for the interface covers the loopback address the phone listens on.
        browser.answer.interfaceSubnets = {{QHostAddress(QStringLiteral("127.0.0.0")), 8}};
        NoCodes codes;
        THPhoneSyncProtocol protocol(&host, &browser, &codes);
        // Browsing has to start before the service is announced, and the service has to be known
        // before connecting, because connectToPhone gets only its name. Both calls must use the
        // same name.
        protocol.startBrowsing();
        browser.delegate()->didFindService(
            THPhoneService{QStringLiteral("bench"), THPhoneSyncProtocol::serviceType, QStringLiteral("local."), 1});
        protocol.connectToPhone(QStringLiteral("bench"));
        QElapsedTimer timer;
        timer.start();
        // The phone and the protocol both need this thread's events, so the wait has to process
        // them and not sleep. It ends with a file, an error or after 60 s.
        while (host.done.isEmpty() && host.error.isEmpty() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // No file and no error means that the time ran out.
        if (host.done.isEmpty()) {
            state.SkipWithError(host.error.isEmpty() ? "timed out" : host.error.toUtf8().constData());
            return;
        }
        protocol.disconnectFromDevice();
    }
    state.counters["rss_MB_before"] = before;
    state.counters["rss_MB_after"] = ForeignBench::residentMB();
}
BENCHMARK(BM_PhoneLogbookReceive)->Unit(benchmark::kMillisecond)->Iterations(3);

// The number decides the identifier: 7 gives PHONE-7, the form BM_PhoneChangeDetection writes into
// the desktop dives it links.
THDiveLog_Dive phoneDive(const QDateTime &date, int i)
{
    THDiveLog_Dive d;
    d.date = date;
    d.diveNumber = i;
    d.maxDepth = 20 + i % 10;
    d.uuid = QStringLiteral("PHONE-%1").arg(i);
    d.modified = QDateTime::currentDateTimeUtc();
    return d;
}

void BM_PhoneChangeDetection(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto coordinator = ForeignBench::storeWithDives(dir.filePath(QStringLiteral("Thalvon.sqlite")), 10000);
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    THPhoneSyncDesktop desktop;
    for (THManagedObject *o : context.executeFetchRequest(THFetchRequest(THDive::entityName())))
        desktop.dives.append(static_cast<THDive *>(o));
    // Ordering by date makes the index a position in time, which the linking and the phone dives
    // below rely on.
    std::sort(desktop.dives.begin(), desktop.dives.end(), [](THDive *a, THDive *b) { return a->date() < b->date(); });
    // Every second dive is linked, at 0, 2, 4 and so on, which leaves 5,000 without a phone
    // identifier.
    for (int i = 0; i < desktop.dives.size(); i += 2)
        desktop.dives[i]->setValueForKey(QStringLiteral("divelogUuid"), QStringLiteral("PHONE-%1").arg(i));
    desktop.divesToSync = desktop.dives;
    THPhoneSyncPhone phone;
    // The phone dives take the odd positions: the first starts 30 s after desktop dive 1 and is
    // PHONE-1. No desktop dive carries an odd identifier, so none of them can be paired by
    // identifier, only by their data.
    for (int i = 0; i < 5000; ++i)
        phone.dives.append(phoneDive(desktop.dives[i * 2 + 1]->date().addSecs(30), i * 2 + 1));
    for (auto _ : state) {
        // The comparison is built anew in each run, and DoNotOptimize keeps its result from being
        // discarded as unused.
        THPhoneSyncChanges changes(desktop, phone);
        benchmark::DoNotOptimize(changes.checkAll());
    }
}
BENCHMARK(BM_PhoneChangeDetection)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhoneMerge1000(benchmark::State &state)
{
    for (auto _ : state) {
        // Creating the store, the phone dives and the list of changes happens with the timer
        // paused; the timed part starts at the merge.
        state.PauseTiming();
        QTemporaryDir dir;
        const auto coordinator = ForeignBench::storeWithDives(dir.filePath(QStringLiteral("Thalvon.sqlite")), 10);
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        THPhoneSyncPhone phone;
        const QDateTime base(QDate(2020, 1, 1), QTime(9, 0));
        for (int i = 0; i < 1000; ++i) {
            THDiveLog_Dive d = phoneDive(base.addDays(i), i);
            d.sampleInterval = 10;
            // 360 points at 10-s steps run from 0 to 3,590 s, and the pressure falls from 3,000 to
            // 2,641.
            for (int s = 0; s < 360; ++s)
                d.profile.push_back(THDiveLog_DivePoint{double(s * 10), double(s % 40), 20, 3000.0 - s, 0});
            phone.dives.append(d);
        }
        // The desktop side stays empty although the store holds ten dives, so checkAll has no
        // desktop dive to pair the 1,000 phone dives with.
        THPhoneSyncDesktop desktop;
        THPhoneSyncChanges changes(desktop, phone);
        // checkAll has to run before the merge, which works from the changes held in this object.
        changes.checkAll();
        state.ResumeTiming();
        THError error;
        if (!THPhoneSyncMerge(&context).performMerge(changes, &error)) {
            state.SkipWithError(error.message.toUtf8().constData());
            return;
        }
    }
}
BENCHMARK(BM_PhoneMerge1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}

int main(int argc, char **argv)
{
    return ForeignBench::run(argc, argv);
}
