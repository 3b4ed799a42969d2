/*
 * Keeps track of whether a view holds the application's preview panel. toggle has the application
 * delegate show or hide the panel, then watches a visible one through an event filter; when it is
 * hidden or closed, end() gives up the hold and reports it. m_panel is the whole state: null means
 * not in control.
 */
#include "THPreviewPanelControl.h"

#include "app/THPreviewPanel.h"
#include "app/ThalvonAppDelegate.h"

#include <QEvent>
#include <QKeyEvent>

THPreviewPanelControl::THPreviewPanelControl(QObject *parent) : QObject(parent) {}

THPreviewPanelControl::~THPreviewPanelControl()
{
    if (m_panel)
        m_panel->removeEventFilter(this);
}

bool THPreviewPanelControl::toggle(QObject *source)
{
    ThalvonAppDelegate *delegate = ThalvonAppDelegate::shared();
    if (!delegate)
        return false;
    delegate->togglePreviewPanel(source);
    THPreviewPanel *panel = delegate->previewPanel();
    if (!panel || !panel->isVisible()) {
        end();
        return false;
    }
    // The filter is installed once per hold, while controlBegan is emitted at each toggle that
    // leaves the panel visible.
    if (m_panel != panel) {
        end();
        m_panel = panel;
        panel->installEventFilter(this);
    }
    Q_EMIT controlBegan();
    return true;
}

void THPreviewPanelControl::reload(const THPreviewPanelDataSource *source)
{
    if (m_panel && m_panel->isVisible())
        m_panel->setDataSource(source);
}

void THPreviewPanelControl::end()
{
    if (!m_panel)
        return;
    m_panel->removeEventFilter(this);
    // Cleared before the signal, so listeners already find inControl() false.
    m_panel = nullptr;
    Q_EMIT controlEnded();
}

bool THPreviewPanelControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel) {
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::Close:
            end();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (keyFilter && keyFilter(static_cast<QKeyEvent *>(event)))
                return true;
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
