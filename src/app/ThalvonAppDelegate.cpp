#include "ThalvonAppDelegate.h"

#include "model/THDataModel.h"
#include "model/THModelVersions.h"
#include "model/THUtilitiesStore.h"
#include "platform/THLog.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>

namespace {
bool quietInterface()
{
    // Tests and headless runs answer alerts themselves instead of blocking on a dialog.
    return qEnvironmentVariableIsSet("THALVON_NO_MODAL_DIALOGS");
}
}

ThalvonAppDelegate::ThalvonAppDelegate() = default;

ThalvonAppDelegate::~ThalvonAppDelegate()
{
    if (THUtilities::storeSetupHost() == this)
        THUtilities::setStoreSetupHost(nullptr);
}

void ThalvonAppDelegate::registerModelVersions()
{
    static const bool registered = [] {
        if (THModelVersions::shared().isEmpty())
            return THModelVersions::shared().registerVersion(THDataModel::currentVersion());
        return true;
    }();
    (void)registered;
}

bool ThalvonAppDelegate::applicationDidFinishLaunching()
{
    registerModelVersions();
    THUtilities::setStoreSetupHost(this);

    THError error;
    m_coordinator = THUtilities::persistentStoreCoordinator(&error);
    if (!m_coordinator) {
        if (!error.isNull())
            m_lastError = error;
        THLog(QStringLiteral("[Core] Could not open the logbook: %1").arg(error.toString()));
        return false;
    }

    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Thalvon"));
    m_window->resize(1200, 800);
    m_window->show();
    return true;
}

QMainWindow *ThalvonAppDelegate::mainWindow() const
{
    return m_window.get();
}

void ThalvonAppDelegate::showProgress()
{
    if (quietInterface() || m_progress)
        return;
    m_progress = new QProgressDialog(QString(), QString(), 0, 100);
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->setMinimumDuration(0);
    m_progress->setValue(0);
    m_progress->show();
}

void ThalvonAppDelegate::setProgress(double progress)
{
    if (m_progress)
        m_progress->setValue(int(progress * 100));
}

void ThalvonAppDelegate::stopProgress()
{
    if (m_progress) {
        m_progress->close();
        m_progress->deleteLater();
    }
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
    }
}

void ThalvonAppDelegate::showAlert(const QString &title, const QString &message)
{
    m_lastError = THError(QStringLiteral("Thalvon"), 0, title + QStringLiteral(": ") + message);
    if (!quietInterface())
        QMessageBox::warning(nullptr, title, message);
}

void ThalvonAppDelegate::presentError(const THError &error)
{
    m_lastError = error;
    if (!quietInterface())
        QMessageBox::critical(nullptr, QStringLiteral("Thalvon"), error.localizedDescription());
}

void ThalvonAppDelegate::terminate()
{
    m_terminateRequested = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                                  Qt::QueuedConnection);
}
