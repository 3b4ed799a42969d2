#include "THViewController.h"

#include "app/THViewControllerPrint.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QAction>
#include <QHash>
#include <QMutex>
#include <QVBoxLayout>
#include <QWidget>

namespace {

struct Registration {
    THViewController::Maker maker;
    THViewController::Operations operations;
};

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<int, Registration> &registry()
{
    static QHash<int, Registration> makers;
    return makers;
}

}

void THViewController::registerMaker(Kind kind, Maker maker, Operations operations)
{
    QMutexLocker lock(&registryMutex());
    registry().insert(int(kind), Registration{std::move(maker), operations});
}

void THViewController::unregisterMaker(Kind kind)
{
    QMutexLocker lock(&registryMutex());
    registry().remove(int(kind));
}

bool THViewController::hasMaker(Kind kind)
{
    if (kind == Kind::Print)
        return true;
    QMutexLocker lock(&registryMutex());
    return registry().contains(int(kind));
}

THViewController::Operations THViewController::registeredOperations(Kind kind)
{
    if (kind == Kind::Print)
        return PrintData;
    QMutexLocker lock(&registryMutex());
    return registry().value(int(kind)).operations;
}

std::unique_ptr<THViewController> THViewController::make(Kind kind)
{
    std::unique_ptr<THViewController> controller;
    Operations operations;
    if (kind == Kind::Print) {
        controller = std::make_unique<THViewControllerPrint>();
        operations = PrintData;
    } else {
        Registration registration;
        {
            QMutexLocker lock(&registryMutex());
            registration = registry().value(int(kind));
        }
        if (registration.maker)
            controller = registration.maker();
        if (!controller)
            return nullptr;
        operations = registration.operations;
    }
    controller->m_kind = kind;
    controller->m_operations = operations;
    return controller;
}

QString THViewController::className(Kind kind)
{
    switch (kind) {
    case Kind::Dives:
        return QStringLiteral("THViewControllerDives");
    case Kind::Gear:
        return QStringLiteral("THViewControllerGear");
    case Kind::Sites:
        return QStringLiteral("THViewControllerSites");
    case Kind::Certifications:
        return QStringLiteral("THViewControllerCertifications");
    case Kind::Critters:
        return QStringLiteral("THViewControllerCritters");
    case Kind::Divers:
        return QStringLiteral("THViewControllerDivers");
    case Kind::PhoneSync:
        return QStringLiteral("THViewControllerPhoneSync");
    case Kind::Print:
        return QStringLiteral("THViewControllerPrint");
    }
    return QString();
}

THViewController::THViewController(QObject *parent) : QObject(parent) {}

THViewController::~THViewController()
{
    // The view may stay in the window's content area after its controller is gone; it goes
    // with the controller, since its connections point at it.
    delete m_view.data();
}

QWidget *THViewController::view()
{
    if (!m_view)
        m_view = loadView();
    return m_view;
}

QWidget *THViewController::loadView()
{
    return new QWidget;
}

bool THViewController::validateMenuItem(QAction *item)
{
    if (item && item->objectName() == QLatin1String("menuNewItem"))
        item->setText(titleForNewItemMenu());
    return true;
}

QString THViewController::titleForNewItemMenu() const
{
    return THLocalized(QStringLiteral("New Item"));
}

void THViewController::updateBottomLabel()
{
    THLog(QStringLiteral("[ViewController] updateBottomLabel not implemented: %1").arg(className(m_kind)));
}

void THViewController::didStartExporting()
{
    if (!m_windowController)
        return;
    m_windowController->updateStatusBarLabelWithString(THLocalized(QStringLiteral("Exporting...")));
    m_windowController->startProgressIndicator();
}

void THViewController::updateProgressBar(const QString &text)
{
    if (m_windowController)
        m_windowController->updateStatusBarLabelWithString(text);
}

void THViewController::loadPrintView(const QString &path)
{
    if (!m_windowController)
        return;
    m_windowController->loadPrintViewWithFilename(path);
    m_windowController->stopProgressIndicator();
}

void THViewController::addEdgeConstraintsTo(QWidget *superview, QWidget *subview)
{
    if (!superview || !subview)
        return;
    delete superview->layout();
    auto *layout = new QVBoxLayout(superview);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(subview);
}
