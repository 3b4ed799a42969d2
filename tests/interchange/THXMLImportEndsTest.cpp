// How an import of an XML logbook (the own one, UDDF, UDCF) ends when it cannot read its file as
// a file, and when it is cancelled where the reader sees the cancel rather than the importer.

#include "THInterchangeTestSupport.h"

#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"
#include "interchange/THXMLLogbook.h"
#include "platform/THLocalization.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace THInterchangeTest;

namespace {

// Opens the pipe for writing whenever something has it open for reading, so that a reader whose
// opening waits for a writer goes on (and reads an empty file) rather than waiting for ever.
class PipeRelease {
public:
    explicit PipeRelease(QString pipe) : m_pipe(std::move(pipe))
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const int fd = ::open(QFile::encodeName(m_pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PipeRelease()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    QString m_pipe;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// The importer, with a step run after the run's own checks and before it reads its file.
template <typename Importer> class Stepped : public Importer {
public:
    std::function<void()> beforeImport;
    void import() override
    {
        if (beforeImport)
            beforeImport();
        Importer::import();
    }
};

struct Format {
    const char *name;
    const char *fileName;
    // An importer for the path, set up as the window sets it up.
    std::function<std::shared_ptr<THImporter>(const QString &path, std::function<void()> beforeImport)> make;
    // The format's file of one dive with the given text between the file's head and the dive.
    std::function<QByteArray(const QByteArray &between)> file;
};

template <typename Importer> std::shared_ptr<Importer> stepped(std::function<void()> beforeImport)
{
    auto importer = std::make_shared<Stepped<Importer>>();
    importer->beforeImport = std::move(beforeImport);
    return importer;
}

const Format formats[] = {
    {"own XML logbook", "dives.xml",
     [](const QString &path, std::function<void()> before) -> std::shared_ptr<THImporter> {
         auto importer = stepped<THImporter_ThalvonXML>(std::move(before));
         importer->setDeviceType(THImporter_ThalvonXML::importerType);
         importer->setDocuments({path});
         return importer;
     },
     [](const QByteArray &between) {
         return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \""
                + THXMLLogbook::doctypeSystemIdentifier.toUtf8()
                + "\">\n<dives><units>Metric</units><schema>2.2.0</schema>" + between
                + "<dive><identifier>one</identifier><date>2023-03-01 10:00:00</date></dive></dives>\n";
     }},
    {"UDDF", "dives.uddf",
     [](const QString &path, std::function<void()> before) -> std::shared_ptr<THImporter> {
         auto importer = stepped<THImporter_UDDF>(std::move(before));
         importer->setDeviceType(THImporter_UDDF::importerType);
         importer->setFilename(path);
         importer->setFilenames({path});
         return importer;
     },
     [](const QByteArray &between) {
         return "<?xml version=\"1.0\"?>\n<uddf xmlns=\"http://www.streit.cc/uddf/3.2/\" version=\"3.2.1\">" + between
                + "<profiledata><repetitiongroup><dive id=\"one\"><informationbeforedive><datetime>"
                  "2023-03-01T10:00:00</datetime></informationbeforedive></dive></repetitiongroup></profiledata>"
                  "</uddf>\n";
     }},
    {"UDCF", "dives.udcf",
     [](const QString &path, std::function<void()> before) -> std::shared_ptr<THImporter> {
         auto importer = stepped<THImporter_UDCF>(std::move(before));
         importer->setDeviceType(THImporter_UDCF::importerType);
         importer->setFilename(path);
         importer->setFilenames({path});
         return importer;
     },
     [](const QByteArray &between) {
         return "<profile><units>Metric</units>" + between
                + "<repgroup><dive><date><year>2023</year><month>3</month><day>1</day></date><time><hour>10</hour>"
                  "<minute>0</minute><second>0</second></time><samples><delta>10</delta><d>5</d></samples></dive>"
                  "</repgroup></profile>\n";
     }},
};

class XMLImportEndsTest : public StoreTest {};

// A folder, a named pipe or a device in the file's place, or a named pipe put there after the
// run looked at the path: the import ends at once in error, naming the file and what it is, and
// nothing was waited on or imported.
TEST_F(XMLImportEndsTest, APathThatNamesNoFileEndsTheImportWithTheReason)
{
    enum Kind { Folder, Pipe, Device, PipeSwappedIn };
    const char *const kindNames[] = {"a folder", "a named pipe", "a device", "a named pipe put in after the check"};
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        for (const Kind kind : {Folder, Pipe, Device, PipeSwappedIn}) {
            SCOPED_TRACE(kindNames[kind]);
            const QString folder = path(QStringLiteral("%1-%2").arg(QLatin1String(format.name)).arg(kind));
            ASSERT_TRUE(QDir().mkpath(folder));
            QString file = folder + QLatin1Char('/') + QLatin1String(format.fileName);
            std::function<void()> before;
            switch (kind) {
            case Folder:
                ASSERT_TRUE(QDir().mkpath(file));
                break;
            case Pipe:
                ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
                break;
            case Device:
                file = QStringLiteral("/dev/null");
                break;
            case PipeSwappedIn:
                // A file when the run looks at the path, a pipe when the reader opens it.
                writeFile(file, format.file({}));
                before = [file] {
                    QFile::remove(file);
                    ::mkfifo(QFile::encodeName(file).constData(), 0600);
                };
                break;
            }
            PipeRelease release(file);
            RecordingImportHost host;
            const QString end = runImport(format.make(file, before), host, coordinator());
            const QString what = THLocalized(kind == Folder   ? QStringLiteral("InputFileKindFolder")
                                             : kind == Device ? QStringLiteral("InputFileKindDevice")
                                                              : QStringLiteral("InputFileKindPipe"));
            EXPECT_TRUE(end.startsWith(QLatin1String("error:")) && end.contains(QFileInfo(file).fileName())
                        && end.contains(what))
                << end.toStdString();
            EXPECT_EQ(host.callsOf(QStringLiteral("showError")), QStringList());
        }
    }
}

// A cancel given while the reader is inside a long comment (before any dive, where the importer
// itself never looks) ends the import as cancelled, as a cancel between dives does.
TEST_F(XMLImportEndsTest, ACancelSeenInsideALongCommentEndsTheImportAsCancelled)
{
    const QByteArray comment = "<!--" + QByteArray(8 << 20, 'x') + "-->";
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        const QString file = path(QLatin1String(format.fileName));
        writeFile(file, format.file(comment));
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));
        std::shared_ptr<THImporter> importer = format.make(file, {});
        importer->setShouldCancel(true);
        RecordingImportHost host;
        EXPECT_EQ(runImport(importer, host, importCoordinator()),
                  QStringLiteral("notice:") + THLocalized(QStringLiteral("FileImportCancelled")).arg(0));
        // The same file without the cancel is read whole.
        RecordingImportHost whole;
        EXPECT_EQ(runImport(format.make(file, {}), whole, importCoordinator()), QStringLiteral("complete:1"));
    }
}

}
