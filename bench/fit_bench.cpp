// FIT files and DiveMate stores.
//   BM_FitDecode/<file>       decoding one Garmin file to a dive, no store
//   BM_FitImport100           100 FIT dives (the two Garmin files, 50 times each, every dive
//                             wanted) into a logbook of 5,000 dives
//   BM_DivemateImport1000     a DiveMate store of 1,000 dives (10-minute profiles with
//                             temperatures, a tank, a place, a diver, gear) into a logbook of
//                             5,000 dives
#include "ForeignBenchSupport.h"

#include "foreign/THImporter_Divemate.h"
#include "foreign/fit/THFitReader.h"
#include "foreign/fit/THImporter_FIT.h"

#include <sqlite3.h>

namespace {

// Times FIT decoding by itself, then whole imports of FIT files and of a generated DiveMate
// database into logbooks that already hold 5,000 dives. Each import round builds its store and
// importer while the timer is paused, so run() is what is measured. BM_FitDecode takes its
// argument as an index into these names and BM_FitImport100 repeats the whole list 50 times, so a
// third name would need its own Arg and would make that import 150 files.
const char *const kGarmin[] = {"fit/garmin_2023-08-17-08-51-59.fit", "fit/garmin_2023-10-21-12-13-38.fit"};

void BM_FitDecode(benchmark::State &state)
{
    // Read before the loop, so the disk has no part in the timing. The argument is used as an
    // index unchecked: 0 and 1 are the valid values.
    const QByteArray bytes = ForeignBench::readAll(ForeignBench::fixture(QLatin1String(kGarmin[state.range(0)])));
    if (bytes.isEmpty()) {
        state.SkipWithError("the FIT fixtures are absent");
        return;
    }
    size_t samples = 0;
    for (auto _ : state) {
        // A new reader each round, so nothing decoded earlier is carried over.
        THFitReader reader;
        reader.decodeData(bytes);
        // A file that gives no dive counts as 0 samples, which then shows in the samples counter.
        samples = reader.dive() ? reader.dive()->samples.size() : 0;
        benchmark::DoNotOptimize(samples);
    }
    state.counters["samples"] = double(samples);
}
BENCHMARK(BM_FitDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FitImport100(benchmark::State &state)
{
    QStringList files;
    // The two files alternate, giving 2 x 50 = 100 paths in which each path occurs 50 times.
    for (int i = 0; i < 50; ++i)
        for (const char *name : kGarmin)
            files.append(ForeignBench::fixture(QLatin1String(name)));
    // An empty path in the list is taken as a fixture that was not found.
    if (files.contains(QString())) {
        state.SkipWithError("the FIT fixtures are absent");
        return;
    }
    QTemporaryDir dir;
    int round = 0;
    // The mode is set through a static call and outlives the importers, so it is put to
    // OnlyNewDives after the loop. Setting it below the early return means that a skipped run
    // leaves it alone.
    THImportModes::setCurrentMode(THImportMode::AllDives);
    for (auto _ : state) {
        state.PauseTiming();
        // The growing number gives each round a store file of its own (s1.sqlite, s2.sqlite), so
        // the dives imported in one round are not in the logbook of the next.
        auto coordinator = ForeignBench::storeWithDives(dir.filePath(QStringLiteral("s%1.sqlite").arg(++round)), 5000);
        THImporter_FIT importer;
        importer.setPsc(coordinator);
        importer.setDeviceType(QStringLiteral("THImporterFIT"));
        importer.setFilenames(files);
        state.ResumeTiming();
        importer.run();
    }
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
}
BENCHMARK(BM_FitImport100)->Unit(benchmark::kMillisecond)->Iterations(2);

// A DiveMate store of count dives.
QString divemateStore(const QString &path, int count)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The script ends with BEGIN: all the inserts below belong to one transaction, closed by the
    // COMMIT at the end. Without it SQLite would commit each row separately, which is far slower.
    sqlite3_exec(db,
                 "CREATE TABLE ZDMDIVELOGENTRY (Z_PK INTEGER PRIMARY KEY, ZUUID, ZISDELETEDBYUSER, ZNUMBER, "
                 "ZDATEASSTRING, ZNOTES, ZMAXDEPTHINMETERS, ZAVERAGEDEPTHINMETERS, ZAIRTEMPERATUREINDEGREES, "
                 "ZWATERTEMPERATUREINDEGREES, ZDURATIONINMIN, ZSURFACEINTERVALINMIN, ZSAMPLEINTERVALINSEC, ZRATING, "
                 "ZDIVETYPE, ZCURRENT, ZVISIBILITY, ZWATERSURFACE, ZWATERENTRY, ZWEATHER, ZDIVER, ZPLACE, "
                 "ZDEPTHPROFILE_, ZPRESSUREPROFILE_, ZTEMPERATUREPROFILE_);"
                 "CREATE TABLE ZDMTAGVALUE (Z_PK INTEGER PRIMARY KEY, ZTYPE, ZVALUE, ZTAG);"
                 "CREATE TABLE ZDMPLACE (Z_PK INTEGER PRIMARY KEY, ZCOUNTRY, ZREGION, ZNAME, ZNOTES, ZSEA, "
                 "ZDIFFICULTY, ZWATERTYPE, ZLOCATION_, ZMAPIMAGEDATA);"
                 "CREATE TABLE ZDMDIVER (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME, ZLASTNAME, ZBIRTHDAY, "
                 "ZEMERGENCYCONTACTNAME, ZEMERGENCYCONTACTNUMBER, ZLANDLINEPHONE, ZMOBILEPHONE, ZBLOODGROUP, ZEMAIL, "
                 "ZCOUNTRY, ZCITY, ZSTREET, ZSTATE, ZWEBSITE, ZPHOTODATA);"
                 "CREATE TABLE ZDMEQUIPMENT (Z_PK INTEGER PRIMARY KEY, ZINUSE, ZTYPE, ZDIVER, ZPURCHASEDATE, "
                 "ZMANUFACTURER, ZMODEL, ZSERIALNUMBER, ZPHOTODATA);"
                 "CREATE TABLE Z_3EQUIPMENT (Z_3LOGENTRIES, Z_5EQUIPMENT);"
                 "CREATE TABLE ZDMTANKDATA (Z_PK INTEGER PRIMARY KEY, ZLOGENTRY, ZDOUBLETANK, ZOXYGENINPERCENT, "
                 "ZHELIUMINPERCENT, ZPRESSURESTART, ZPRESSUREEND, ZTANKSIZEINLITERS, ZWORKINGPRESSURE);"
                 "INSERT INTO ZDMTAGVALUE (ZTYPE, ZVALUE, ZTAG) VALUES (0, 1, 'Reef'), (1, 1, 'Mild');"
                 "INSERT INTO ZDMDIVER (Z_PK, ZFIRSTNAME, ZLASTNAME) VALUES (1, 'Ann', 'Lee');"
                 "INSERT INTO ZDMEQUIPMENT (Z_PK, ZINUSE, ZMANUFACTURER, ZMODEL, ZSERIALNUMBER) VALUES "
                 "(1, 1, 'Acme', 'Fins', 'F'), (2, 1, 'Acme', 'Mask', 'M');"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    // Profiles as XML property lists: 120 samples of a depth float and a temperature float.
    QByteArray depths = "<plist><array>", temperatures = "<plist><array>";
    // Depths climb from 0 to 29 and start over, four times in 120 samples; at the 5-second
    // interval stored with the dive that is 600 s. Each element holds the four bytes of one float,
    // in the machine's own byte order, as base64.
    for (int i = 0; i < 120; ++i) {
        const float depth = float(i % 30), temperature = 18.0f;
        depths += "<data>" + QByteArray(reinterpret_cast<const char *>(&depth), 4).toBase64() + "</data>";
        temperatures += "<data>" + QByteArray(reinterpret_cast<const char *>(&temperature), 4).toBase64() + "</data>";
    }
    depths += "</array></plist>";
    temperatures += "</array></plist>";
    sqlite3_stmt *place = nullptr, *dive = nullptr, *tank = nullptr, *link = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZDMPLACE (Z_PK, ZCOUNTRY, ZREGION, ZNAME) VALUES (?1, 'C', 'R', 'P' || ?1)", -1,
                       &place, nullptr);
    // Places get the keys 1 to 50 and names such as P7. Dives refer to these keys, so the count
    // here and the % 50 in the dive insert go together.
    for (int i = 1; i <= 50; ++i) {
        sqlite3_bind_int(place, 1, i);
        sqlite3_step(place);
        sqlite3_reset(place);
    }
    // No columns are named, so the 25 values must follow the order of the CREATE TABLE above. The
    // place is 1 + ?1 % 50: dive 49 gets place 50 and dive 50 gets place 1, never a missing key.
    // All dives share one start time and differ in key, UUID, number and place.
    sqlite3_prepare_v2(db,
                       "INSERT INTO ZDMDIVELOGENTRY VALUES (?1, 'UUID-' || ?1, 0, ?1, '2015-01-01 10:00', 'n', 30, 15, "
                       "20, 18, 20, 60, 5, 3, 1, 1, 0, 0, 0, 0, 1, 1 + ?1 % 50, ?2, NULL, ?3)",
                       -1, &dive, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO ZDMTANKDATA (ZLOGENTRY, ZOXYGENINPERCENT, ZHELIUMINPERCENT, ZPRESSURESTART, "
                       "ZPRESSUREEND, ZTANKSIZEINLITERS, ZWORKINGPRESSURE) VALUES (?1, 32, 0, 200, 50, 12, 232)",
                       -1, &tank, nullptr);
    // Even dives are linked to gear 1 and odd dives to gear 2, the two rows inserted above.
    sqlite3_prepare_v2(db, "INSERT INTO Z_3EQUIPMENT VALUES (?1, 1 + ?1 % 2)", -1, &link, nullptr);
    for (int i = 1; i <= count; ++i) {
        sqlite3_bind_int(dive, 1, i);
        // SQLITE_STATIC makes SQLite use the array's memory without copying it, so both profiles
        // must stay unchanged until the last step.
        sqlite3_bind_blob(dive, 2, depths.constData(), int(depths.size()), SQLITE_STATIC);
        sqlite3_bind_blob(dive, 3, temperatures.constData(), int(temperatures.size()), SQLITE_STATIC);
        sqlite3_step(dive);
        sqlite3_reset(dive);
        // Both statements take the dive's number as their only parameter, so one loop serves them.
        for (sqlite3_stmt *s : {tank, link}) {
            sqlite3_bind_int(s, 1, i);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
    }
    // Statements must be finalized before the close: sqlite3_close refuses a connection that still
    // has some.
    for (sqlite3_stmt *s : {place, dive, tank, link})
        sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

void BM_DivemateImport1000(benchmark::State &state)
{
    QTemporaryDir dir;
    // Written once and used as the source in each round; only the target logbook is made anew.
    const QString store = divemateStore(dir.filePath(QStringLiteral("DiveMate.sqlite")), 1000);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto coordinator = ForeignBench::storeWithDives(dir.filePath(QStringLiteral("s%1.sqlite").arg(++round)), 5000);
        THImporter_Divemate importer;
        importer.setPsc(coordinator);
        importer.setDeviceType(QStringLiteral("THImporterDivemate"));
        importer.setFilename(store);
        state.ResumeTiming();
        importer.run();
    }
}
BENCHMARK(BM_DivemateImport1000)->Unit(benchmark::kMillisecond)->Iterations(2);

}

int main(int argc, char **argv)
{
    return ForeignBench::run(argc, argv);
}
