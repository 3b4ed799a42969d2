#pragma once

#include "views/profile/THProfileBubble.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QMenu;
class THProfileBubble;
class THEvent;

// The event icons' pictures: one name per event type 0 to 30 (each also drawn with "_hover"
// appended while the pointer is over it); the decompression marks 31 and 32 have none.
namespace THEventIconTable {
inline constexpr int kCount = 31;
// The name of the type's picture; empty above 30.
QString iconNameForEvent(quint64 type);
// The picture's resource path (hover: the "_hover" variant).
QString iconPath(const QString &name, bool hover);
}

// One event of the shown dive on the profile graph: a 36-point badge that changes while the
// pointer is over it, opens a bubble with the event's name (editable) or photo when clicked, and
// offers to delete the event from its context menu. Gas switches worked out from the cylinders
// have no event: they show a fixed title and no menu.
class THIconView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTag = 10;
    static constexpr int kSize = 36;

    explicit THIconView(QWidget *graph);
    ~THIconView() override;

    static QString iconNameForEvent(quint64 type) { return THEventIconTable::iconNameForEvent(type); }
    // The event's detail when not empty, else the name of its type (none for photos and for
    // types above 30).
    static QString displayNameForEvent(const THEvent *event);
    // The bubble's size for a photo of that size: 200 along its longer side, 120 square.
    static QSize bubbleSizeForPhoto(const QSize &photo);

    THEvent *event() const { return m_event; }
    void setEvent(THEvent *event) { m_event = event; }
    quint64 eventType() const { return m_eventType; }
    void setEventType(quint64 type);
    QString iconTitle() const { return m_iconTitle; }
    void setIconTitle(const QString &title) { m_iconTitle = title; }
    bool mouseInView() const { return m_mouseInView; }
    THProfileBubble *attachedWindow() const { return m_attachedWindow; }

    // Grows from its present frame to frame (animated or at once).
    void growTo(const QRect &frame, bool animated);
    QRect targetFrame() const { return m_targetFrame; }

    // A click: opens the bubble, or closes the open one.
    void toggleBubble();
    // Closes the bubble without forgetting it.
    void removeAttachedWindow();
    // The context menu for the icon's event; null for a gas switch or a depth alarm.
    QMenu *makeContextMenu();
    // Deletes the event (with its photo), as one undo step, and saves. A photo is deleted only
    // when the user confirms, as the save removes its file. A failed save is reported through
    // the error handler.
    void deleteAlarm();
    void setErrorHandler(std::function<void(const QString &)> handler) { m_errorHandler = std::move(handler); }

Q_SIGNALS:
    // The event was deleted (the graph places its icons again).
    void eventDeleted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setMouseInView(bool inside);
    void showContextMenu(const QPoint &globalPosition);

    THEvent *m_event = nullptr;
    quint64 m_eventType = 0;
    QString m_iconTitle;
    bool m_mouseInView = false;
    QRect m_targetFrame;
    QPointer<THProfileBubble> m_attachedWindow;
    std::function<void(const QString &)> m_errorHandler;
};
