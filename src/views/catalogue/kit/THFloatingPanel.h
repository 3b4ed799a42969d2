#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QString>

class QDialog;
class QRect;
class QScrollArea;
class QWidget;

// The floating editor a catalogue list opens for its selection in table mode: a tool window above
// the main window, centred on the main window's screen and never larger than it (the edit panel
// scrolls inside it where the screen is too low), holding the list's edit panel. The edit panel belongs to
// the list, not to the window: it is taken back out whenever the window closes or is removed, so
// that it outlives it.
class THFloatingPanel {
public:
    THFloatingPanel(QString objectName, QString title, QSize minimumSize);
    ~THFloatingPanel();
    THFloatingPanel(const THFloatingPanel &) = delete;
    THFloatingPanel &operator=(const THFloatingPanel &) = delete;
    // Shows the window above `over` (made the first time, holding `content`), raised and active.
    void show(QWidget *over, QWidget *content);
    // Takes the content out and closes the window; nothing when it is not open.
    void remove();
    QDialog *window() const { return m_window; }
    // The available area of the screen a panel over that window opens on.
    static QRect screenArea(const QWidget *over);

private:
    QString m_objectName;
    QString m_title;
    QSize m_minimumSize;
    QPointer<QDialog> m_window;
    QPointer<QWidget> m_content;
    QPointer<QScrollArea> m_scroll;
    QMetaObject::Connection m_closed;
};
