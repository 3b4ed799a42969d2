// The sites map's callout picture is made on the view's own worker: closing the window while the
// picture is being read stops that worker and waits for it, and nothing of it is left running.
#include "views/catalogue/THCatalogueTestSupport.h"

#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "platform/THSettings.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/catalogue/sites/THViewControllerSites.h"
#include "views/map/THMapView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Whether some thread has the named pipe open for reading (a writer may open it only then).
bool hasReader(const QString &pipe)
{
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The far end of a named pipe that the picture is read from: it waits until a reader has the
// pipe open (the read is under way and held), then feeds the picture only once let go.
class PictureGate {
public:
    PictureGate(QString pipe, QByteArray bytes) : m_pipe(std::move(pipe)), m_bytes(std::move(bytes))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PictureGate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_giveUp = true;
            m_released = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool readerArrived() const { return m_readerArrived.load(); }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    void run()
    {
        // A reader gone before the bytes are written must not end the program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const QByteArray name = QFile::encodeName(m_pipe);
        int fd = -1;
        for (;;) {
            fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                break;
            std::unique_lock lock(m_mutex);
            if (m_giveUp)
                return;
            m_changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        m_readerArrived = true;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        qsizetype written = 0;
        while (written < m_bytes.size()) {
            const ssize_t n = ::write(fd, m_bytes.constData() + written, size_t(m_bytes.size() - written));
            if (n <= 0 && errno != EINTR)
                break;
            if (n > 0)
                written += n;
        }
        ::close(fd);
    }

    const QString m_pipe;
    const QByteArray m_bytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_giveUp = false;
    std::atomic<bool> m_readerArrived{false};
    std::thread m_thread;
};

// The picture reader seeks back to the file's start, which a pipe cannot do: Qt's warning about
// it is expected here, every other message goes to the test program's handler.
QtMessageHandler g_programHandler = nullptr;

void passAllButPipeSeeks(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("QFile::at: Cannot set file position")))
        g_programHandler(type, context, message);
}

class PipeSeekWarningsExpected {
public:
    PipeSeekWarningsExpected() { g_programHandler = qInstallMessageHandler(passAllButPipeSeeks); }
    ~PipeSeekWarningsExpected() { qInstallMessageHandler(g_programHandler); }
};

// A camera-sized picture: decoding and shaping it takes the worker a while after its bytes came.
QByteArray pngBytes()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

}

TEST(SitesMapCallout, ClosingTheWindowWhileThePictureIsReadWaitsForItsWorker)
{
    THAppTest::SettingsGuard settings({QStringLiteral("THSiteViewCollection")});
    // The map is the sites view's page from the start: no card asks for the site's picture.
    THSettings::shared().setValue(QStringLiteral("THSiteViewCollection"), QStringLiteral("THSiteViewMap"));
    const QString name = QStringLiteral("callout-gate-%1.png").arg(::getpid());
    const QString pipe = QDir(THUtilities::siteImageFolder()).filePath(name);
    QFile::remove(pipe);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    PipeSeekWarningsExpected seeks;
    PictureGate gate(pipe, pngBytes());

    auto window = std::make_unique<THShellTest::Window>([&name](THShellTest::Logbook &l) {
        THManagedObject *site = l.site(QStringLiteral("Gated"), QStringLiteral("Bonaire"));
        site->setValueForKey(QStringLiteral("gpsLat"), 12.1);
        site->setValueForKey(QStringLiteral("gpsLon"), -68.3);
        site->setValueForKey(QStringLiteral("image"), name);
    });
    // A test that stops early lets the read through before the window goes, which waits for it.
    const auto letThrough = qScopeGuard([&gate] { gate.release(); });
    THContentViews::registerContentViews();
    window->awake();
    window->wc->window()->resize(1100, 800);
    window->wc->window()->show();
    window->wc->loadSiteManagementView();
    auto *sites = dynamic_cast<THViewControllerSites *>(window->wc->siteController());
    ASSERT_NE(sites, nullptr);
    THCatalogueTest::settle();
    ASSERT_EQ(sites->mapView()->annotations().size(), 1);
    EXPECT_FALSE(gate.readerArrived()) << "only the callout reads the picture";

    // Choosing the pin starts the picture's read, which is held at the pipe.
    sites->mapView()->selectAnnotation(sites->mapView()->annotations().first());
    ASSERT_TRUE(THCatalogueTest::waitFor([&] { return gate.readerArrived(); }));
    QPointer<QLabel> label = sites->calloutImageView();
    ASSERT_FALSE(label.isNull());

    // The window goes while the read is held; the picture's bytes are let through as it goes. A
    // window that did not wait would be gone while the worker still reads and decodes them.
    gate.release();
    window->wc->window()->hide();
    window.reset();
    EXPECT_TRUE(label.isNull());
    EXPECT_FALSE(hasReader(pipe)) << "the worker's read ended before the window was gone";
    // Nothing the worker made is delivered afterwards.
    THCatalogueTest::settle();
    QFile::remove(pipe);
}
