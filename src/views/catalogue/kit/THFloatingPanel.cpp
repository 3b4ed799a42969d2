#include "THFloatingPanel.h"

#include "platform/THLocalization.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Room kept for the window's frame and title bar, which the window system adds around it.
constexpr int kFrameRoom = 48;

}

THFloatingPanel::THFloatingPanel(QString objectName, QString title, QSize minimumSize)
    : m_objectName(std::move(objectName)), m_title(std::move(title)), m_minimumSize(minimumSize)
{
}

THFloatingPanel::~THFloatingPanel()
{
    QObject::disconnect(m_closed);
    remove();
}

QRect THFloatingPanel::screenArea(const QWidget *over)
{
    const QScreen *screen = over ? over->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void THFloatingPanel::show(QWidget *over, QWidget *content)
{
    if (!m_window) {
        auto *window = new QDialog(over, Qt::Tool | Qt::WindowStaysOnTopHint);
        window->setObjectName(m_objectName);
        window->setWindowTitle(THLocalized(m_title));
        window->setSizeGripEnabled(true);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The content scrolls where the screen is lower (or narrower) than it: the window never
        // reaches past the screen it opens on.
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("floatingPanelScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        content->show();
        // It opens on the screen of the window it belongs to, centred there, as large as its
        // content asks and the screen allows.
        const QRect area = screenArea(over);
        QSize size = content->size().expandedTo(content->sizeHint()).expandedTo(m_minimumSize);
        if (area.isValid()) {
            const QSize room(qMax(1, area.width() - kFrameRoom), qMax(1, area.height() - kFrameRoom));
            size = size.boundedTo(room);
            window->setMinimumSize(m_minimumSize.boundedTo(room));
            if (over && over->screen())
                window->setScreen(over->screen());
        } else {
            window->setMinimumSize(m_minimumSize);
        }
        window->resize(size);
        if (area.isValid()) {
            QPoint topLeft = area.center() - QPoint(size.width() / 2, (size.height() + kFrameRoom / 2) / 2);
            topLeft.setX(qBound(area.left(), topLeft.x(), area.right() + 1 - size.width()));
            topLeft.setY(qBound(area.top(), topLeft.y(), area.bottom() + 1 - size.height() - kFrameRoom / 2));
            window->move(topLeft);
        }
        // Closed by the diver: the content goes back to the list before the window goes.
        m_closed = QObject::connect(window, &QDialog::finished, window, [this, window] {
            if (m_window == window)
                remove();
        });
        m_window = window;
        m_content = content;
        m_scroll = scroll;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void THFloatingPanel::remove()
{
    if (!m_window)
        return;
    if (m_content) {
        if (m_scroll && m_scroll->widget() == m_content)
            m_scroll->takeWidget();
        m_content->setParent(nullptr);
    }
    m_window->hide();
    m_window->deleteLater();
    m_window = nullptr;
    m_content = nullptr;
    m_scroll = nullptr;
}
