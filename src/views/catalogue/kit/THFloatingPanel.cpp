#include "THFloatingPanel.h"

#include "platform/THLocalization.h"

#include <QDialog>
#include <QScreen>
#include <QVBoxLayout>

THFloatingPanel::THFloatingPanel(QString objectName, QString title, QSize minimumSize)
    : m_objectName(std::move(objectName)), m_title(std::move(title)), m_minimumSize(minimumSize)
{
}

THFloatingPanel::~THFloatingPanel()
{
    QObject::disconnect(m_closed);
    remove();
}

void THFloatingPanel::show(QWidget *over, QWidget *content)
{
    if (!m_window) {
        auto *window = new QDialog(over, Qt::Tool | Qt::WindowStaysOnTopHint);
        window->setObjectName(m_objectName);
        window->setWindowTitle(THLocalized(m_title));
        window->setMinimumSize(m_minimumSize);
        window->setSizeGripEnabled(true);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        content->show();
        window->resize(content->size().expandedTo(m_minimumSize));
        if (QScreen *screen = window->screen()) {
            const QRect area = screen->availableGeometry();
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
        // Closed by the diver: the content goes back to the list before the window goes.
        m_closed = QObject::connect(window, &QDialog::finished, window, [this, window] {
            if (m_window == window)
                remove();
        });
        m_window = window;
        m_content = content;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void THFloatingPanel::remove()
{
    if (!m_window)
        return;
    if (m_content)
        m_content->setParent(nullptr);
    m_window->hide();
    m_window->deleteLater();
    m_window = nullptr;
    m_content = nullptr;
}
