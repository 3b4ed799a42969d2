// A named pipe given where a file is wanted, under the name of each kind of file the window takes:
// the window names it as no file and starts nothing, and every importer given one ends at once
// with that reason. Nothing ever opens the pipe for reading (such an opening waits for a writer,
// for ever): a watch opens each pipe for writing the moment a reader waits on it, which notes it
// and lets that reader go on.

#include "app/THAppTestSupport.h"
#include "app/THFileImportTestSupport.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "download/THImportHost.h"
#include "download/THImportMode.h"
#include "platform/THLocalization.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Opens each pipe for writing whenever a reader has it open: the reader's opening ends and it
// reads an empty file. The pipes so met are the ones something tried to read.
class PipeWatch {
public:
    // The thread starts in the body, once the members it uses are built. The paths need not exist
    // yet: one that is missing is passed over until something creates it.
    explicit PipeWatch(QStringList pipes) : m_pipes(std::move(pipes))
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                for (const QString &pipe : std::as_const(m_pipes)) {
                    // With O_NONBLOCK, opening a pipe for writing fails at once while no reader
                    // has it open, so success on a pipe is itself the sign of a reader. Without
                    // the flag this call would wait for a reader and the loop could not be
                    // stopped. There is no O_CREAT, so a missing path stays missing, and a folder
                    // cannot be opened for writing.
                    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd < 0)
                        continue; // no reader
                    struct stat st {};
                    // A regular file opens for writing with no reader at all, so success alone
                    // proves nothing. The descriptor is asked, not the path, because the path may
                    // be given to another file between the two calls.
                    const bool pipeOpened = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
                    ::close(fd);
                    if (!pipeOpened)
                        continue; // a file in the pipe's place, for now
                    // Taken only after the descriptor is closed, so a reader let go by the opening
                    // meets the end of its input without waiting for this lock.
                    QMutexLocker lock(&m_mutex);
                    // A set of bare names: a pipe met on several passes counts once, and two pipes
                    // of the same name in different folders would count as one.
                    m_read.insert(QFileInfo(pipe).fileName());
                }
                // The pause keeps the thread from spinning. A reader blocked in its opening is
                // still there on the next pass, so it is delayed by a few milliseconds but not
                // missed.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PipeWatch()
    {
        // The flag must be set before the join, or the loop would not end. The join must come
        // before the members go, since the thread uses them, and a std::thread destroyed while
        // joinable terminates the program.
        m_stop.store(true);
        m_thread.join();
    }
    // Gives the names noted so far and may be called while the watch runs. They are sorted because
    // a QSet has no fixed order.
    QStringList read()
    {
        QMutexLocker lock(&m_mutex);
        QStringList names(m_read.begin(), m_read.end());
        names.sort();
        return names;
    }

private:
    // Not changed after construction, which is why the thread walks it without the lock.
    QStringList m_pipes;
    std::atomic_bool m_stop{false};
    QMutex m_mutex;
    // Shared by the watch thread and the callers of read(); m_mutex guards it.
    QSet<QString> m_read;
    std::thread m_thread;
};

// What an importer tells its host, kept until the run's end.
class EndHost : public THImportHost {
public:
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 newDives) override { end = QStringLiteral("complete:%1").arg(newDives); }
    void importCancelled() override { end = QStringLiteral("cancelled"); }
    void raiseImportError(const QString &message) override { end = QStringLiteral("error:") + message; }
    // A notice counts as an end here, just like an error; the prefix is what lets a test tell the
    // two apart.
    void raiseImportNotice(const QString &message) override { end = QStringLiteral("notice:") + message; }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    // The run is over as soon as any outcome is stored. The prefixes keep that true even for an
    // empty message: "error:" alone is not empty.
    bool isImporting() const override { return end.isEmpty(); }
    // Holds one outcome, as a kind and its detail, such as "complete:3". A later call replaces an
    // earlier one.
    QString end;
};

// A regular file of a few bytes at path.
bool writeSmallFile(const QString &path)
{
    QFile file(path);
    // The text is five bytes long, so a short write also counts as failure. The file is closed
    // when the function returns, before the caller uses the path.
    return file.open(QIODevice::WriteOnly) && file.write("dive\n") == 5;
}

// A pipe of each name in the folder; their paths.
QStringList makePipes(const QTemporaryDir &dir, const QStringList &names)
{
    QStringList pipes;
    for (const QString &name : names) {
        pipes.append(dir.filePath(name));
        // The owner needs both rights, as the watch opens the pipe for writing. A name given twice
        // fails here, because mkfifo does not replace what exists.
        EXPECT_EQ(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0) << name.toStdString();
    }
    return pipes;
}

QString pipeWords()
{
    // Looked up like the program's own texts, so the comparisons do not depend on the wording.
    return THLocalized(QStringLiteral("InputFileKindPipe"));
}

}

TEST(NotAFile, TheWindowNamesAPipeOfEachKindAndStartsNothing)
{
    THAppTest::prepareApplication();
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    THFileImportTest::FactoryGuard factory(THFileImportTest::allFileKinds);
    auto wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
    wc->awakeFromNib();

    QTemporaryDir dir;
    QStringList names;
    // Fifteen endings, giving "dive.dlf" to "dive.jpg". Their order matters: the alerts are
    // matched to these names by position further down.
    for (const char *ending :
         {"dlf", "fit", "lvd", "sde", "udcf", "uddf", "db", "bak", "sql", "backup", "txt", "csv", "xml", "kml", "jpg"})
        names.append(QStringLiteral("dive.%1").arg(QLatin1String(ending)));
    const QStringList pipes = makePipes(dir, names);
    // Must run before the window gets the pipes: if something did open one for reading, the test
    // would otherwise hang instead of failing.
    PipeWatch watch(pipes);
    // Together, and each on its own (a single XML file's head is read on the window's thread).
    wc->processFiles(pipes);
    for (const QString &pipe : pipes)
        wc->processFiles({pipe});
    EXPECT_TRUE(THTest::waitUntil([&] { return !wc->isImporting(); }, 20000));

    // Joined into one text so that a failure prints the names of the pipes that were opened.
    EXPECT_EQ(watch.read().join(QStringLiteral(", ")).toStdString(), "") << "opened for reading";
    EXPECT_TRUE(factory.starts().isEmpty());
    // One alert for the joint call and one for each single call: 15 + 1 = 16. This is an ASSERT
    // because the checks below index into the list.
    ASSERT_EQ(host.alerts.size(), pipes.size() + 1);
    // The first alert answers the joint call, so it alone has to name all fifteen files.
    for (const QString &name : names) {
        EXPECT_TRUE(host.alerts.first().informativeText.contains(name)) << name.toStdString();
        EXPECT_TRUE(host.alerts.first().informativeText.contains(pipeWords()));
    }
    // Alert i belongs to the single call for name i - 1: alert 1 speaks of "dive.dlf", alert 15 of
    // "dive.jpg".
    for (qsizetype i = 1; i < host.alerts.size(); ++i) {
        EXPECT_TRUE(host.alerts.at(i).informativeText.contains(names.at(i - 1)))
            << host.alerts.at(i).informativeText.toStdString();
        EXPECT_TRUE(host.alerts.at(i).informativeText.contains(pipeWords()));
    }
    // The window goes while the folder, the pipes and the watch still exist; left to the end of
    // the scope, it would outlive them, being declared earlier.
    wc.reset();
}

TEST(NotAFile, EveryImporterGivenAPipeEndsWithTheReason)
{
    THAppTest::prepareApplication();
    ThalvonAppDelegate::registerImporterClasses();
    THAppTest::TemporaryStore store;
    struct FileKind {
        const char *importerClass;
        const char *type;
        THFileImportInput input;
        const char *name;
    };
    // One row for each importer and way of handing it a file. THImporter_Suunto stands twice,
    // since it takes both a plain file name and a Dm4Database.
    const FileKind kinds[] = {
        {"THImporter_Shearwater", "THImporterShearwaterXML", THFileImportInput::Documents, "shearwater.xml"},
        {"THImporter_DiveLog", "THImporterDiveLog", THFileImportInput::Filename, "older.xml"},
        {"THImporter_ThalvonXML", "THImporterThalvonXML", THFileImportInput::Documents, "own.xml"},
        {"THImporter_Pelagic", "THImporterTypeOceanicTxt", THFileImportInput::Filenames, "oceanic.txt"},
        {"THImporter_Divesoft", "THImporterDivesoft", THFileImportInput::Documents, "log.dlf"},
        {"THImporter_FIT", "THImporterFIT", THFileImportInput::Filenames, "activity.fit"},
        {"THImporter_Seabear", "THImporterSeabearCSV", THFileImportInput::Documents, "seabear.csv"},
        {"THImporter_Liquivision", "THImporterLVD", THFileImportInput::Filename, "log.lvd"},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Filename, "export.sde"},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Dm4Database, "dm4.db"},
        {"THImporter_Divemate", "THImporterDivemate", THFileImportInput::Filename, "divemate.backup"},
        {"THImporter_SQL", "THImporterSQL", THFileImportInput::Filename, "divinglog.sql"},
        {"THImporter_VMS", "THImporterVMS", THFileImportInput::XmlDocuments, "vms.xml"},
        {"THImporter_UDCF", "THImporterUDCF", THFileImportInput::Filename, "dives.udcf"},
        {"THImporter_UDDF", "THImporterUDDF", THFileImportInput::Filename, "dives.uddf"},
    };
    QTemporaryDir dir;
    QStringList names;
    for (const FileKind &kind : kinds)
        names.append(QString::fromLatin1(kind.name));
    const QStringList pipes = makePipes(dir, names);
    PipeWatch watch(pipes);
    // kinds, names and pipes share one order, so index i picks the row, its file name and its
    // path: 4 gives the Divesoft row and "log.dlf".
    for (qsizetype i = 0; i < names.size(); ++i) {
        const FileKind &kind = kinds[i];
        SCOPED_TRACE(kind.name);
        std::shared_ptr<THImporter> importer = THImporterFactory::makeForFiles(
            QString::fromLatin1(kind.importerClass), QString::fromLatin1(kind.type), kind.input, {pipes.at(i)});
        ASSERT_TRUE(importer);
        EndHost host;
        importer->setPsc(store.coordinator);
        importer->setDeviceType(QString::fromLatin1(kind.type));
        importer->setWindowController(&host);
        THWorker run = THImporter::startImport(importer);
        EXPECT_TRUE(THTest::waitUntil([&] { return !host.isImporting(); }, 20000));
        // The host is a local of this loop pass, and the importer holds its address. Waiting for
        // the run to finish keeps the importer from calling a host that is gone.
        run.wait();
        // The prefix rules out a completed, cancelled or notice ending; the name and the words
        // show that the reason is about this very pipe.
        EXPECT_TRUE(host.end.startsWith(QLatin1String("error:")) && host.end.contains(names.at(i))
                    && host.end.contains(pipeWords()))
            << host.end.toStdString();
    }
    EXPECT_EQ(watch.read().join(QStringLiteral(", ")).toStdString(), "") << "opened for reading";
}

TEST(NotAFile, EveryReaderGivenNoFileEndsInErrorAtOnce)
{
    THAppTest::prepareApplication();
    ThalvonAppDelegate::registerImporterClasses();
    THAppTest::TemporaryStore store;
    struct FileKind {
        const char *importerClass;
        const char *type;
        THFileImportInput input;
        const char *name;
        // True where a folder is valid input, so that the run may fail for another reason than
        // being given a folder.
        bool takesFolders;
    };
    const FileKind kinds[] = {
        {"THImporter_Pelagic", "THImporterTypeOceanicTxt", THFileImportInput::Filenames, "oceanic.txt", false},
        {"THImporter_Divesoft", "THImporterDivesoft", THFileImportInput::Documents, "log.dlf", false},
        {"THImporter_FIT", "THImporterFIT", THFileImportInput::Filenames, "activity.fit", false},
        {"THImporter_Seabear", "THImporterSeabearCSV", THFileImportInput::Documents, "seabear.csv", false},
        {"THImporter_Liquivision", "THImporterLVD", THFileImportInput::Filename, "log.lvd", false},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Filename, "export.sde", false},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Dm4Database, "dm4.db", false},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Dm4Data, "dm4.xml", false},
        {"THImporter_Divemate", "THImporterDivemate", THFileImportInput::Filename, "divemate.backup", true},
        {"THImporter_SQL", "THImporterSQL", THFileImportInput::Filename, "divinglog.sql", false},
        {"THImporter_VMS", "THImporterVMS", THFileImportInput::XmlDocuments, "vms.xml", false},
        {"THImporter_DiveLog", "THImporterDiveLog", THFileImportInput::Filename, "older.xml", false},
    };
    // PipeSwappedIn starts as a regular file and becomes a pipe during the run, so a check made
    // only beforehand does not catch it.
    enum class Given { Folder, Pipe, Device, PipeSwappedIn };
    const std::pair<Given, const char *> givens[] = {
        {Given::Folder, "folder"}, {Given::Pipe, "pipe"}, {Given::Device, "device"}, {Given::PipeSwappedIn, "swapped"}};
    QTemporaryDir dir;
    QStringList pipes;
    // The observer is set on the class, not on one importer, so it would outlast this test. The
    // guard clears it on every way out, including the early return of a failed ASSERT.
    const auto restore = qScopeGuard([] { THImporter::setInputsCheckedObserver({}); });
    // A pipe takes a file's place once the run has checked its inputs.
    THImporter::setInputsCheckedObserver([](const QStringList &paths) {
        for (const QString &path : paths) {
            // The observer is called for the other inputs too; only the files made for this case
            // may be replaced.
            if (QFileInfo(path).fileName().startsWith(QLatin1String("swapped-"))) {
                // The file has to go first, since mkfifo fails on a path that exists.
                QFile::remove(path);
                ::mkfifo(QFile::encodeName(path).constData(), 0600);
            }
        }
    });
    // Four givens times twelve kinds make 48 paths, such as "swapped-log.dlf". They are listed
    // before any is created, because the watch takes its list once, at its start.
    for (const auto &[given, label] : givens) {
        for (const FileKind &kind : kinds)
            pipes.append(dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(label), QLatin1String(kind.name))));
    }
    PipeWatch watch(pipes);
    for (const auto &[given, label] : givens) {
        for (const FileKind &kind : kinds) {
            const QString name = QStringLiteral("%1-%2").arg(QLatin1String(label), QLatin1String(kind.name));
            SCOPED_TRACE(name.toStdString());
            QString path = dir.filePath(name);
            QString words;
            switch (given) {
            case Given::Folder:
                ASSERT_TRUE(QDir().mkpath(path));
                // Where folders are accepted the words stay empty. Any text contains an empty one,
                // so only the error prefix and the name are then checked.
                words = kind.takesFolders ? QString() : THLocalized(QStringLiteral("InputFileKindFolder"));
                break;
            case Given::Pipe:
            case Given::PipeSwappedIn:
                if (given == Given::Pipe)
                    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                else
                    ASSERT_TRUE(writeSmallFile(path));
                words = pipeWords();
                break;
            case Given::Device:
                // Replaces the path in the folder, so the importer must name "zero" while the
                // trace still shows the "device-" name. Reading this device never reaches an end,
                // so a reader waiting for one would not finish.
                path = QStringLiteral("/dev/zero");
                words = THLocalized(QStringLiteral("InputFileKindDevice"));
                break;
            }
            std::shared_ptr<THImporter> importer = THImporterFactory::makeForFiles(
                QString::fromLatin1(kind.importerClass), QString::fromLatin1(kind.type), kind.input, {path});
            ASSERT_TRUE(importer);
            EndHost host;
            importer->setPsc(store.coordinator);
            importer->setDeviceType(QString::fromLatin1(kind.type));
            importer->setWindowController(&host);
            THWorker run = THImporter::startImport(importer);
            EXPECT_TRUE(THTest::waitUntil([&] { return !host.isImporting(); }, 20000));
            run.wait();
            // The name is taken from the path, not from the label, because the device case has
            // changed the path.
            EXPECT_TRUE(host.end.startsWith(QLatin1String("error:")) && host.end.contains(QFileInfo(path).fileName())
                        && host.end.contains(words))
                << host.end.toStdString();
        }
    }
    // One check for all 48 runs; the prefix of a listed name tells which case opened it.
    EXPECT_EQ(watch.read().join(QStringLiteral(", ")).toStdString(), "") << "opened for reading";
}
