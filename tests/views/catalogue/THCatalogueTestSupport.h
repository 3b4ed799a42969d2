#pragma once

// Shared pieces of the catalogue view tests: a main window on a temporary logbook, pictures made
// by the test, a small test card kind and a test well kind, mouse and key events, and the dark
// appearance.

#include "app/THShellTestSupport.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/kit/THImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace THCatalogueTest {

using THShellTest::settle;
using THShellTest::waitFor;

// A drop as the platform delivers it: the drag enters, moves, and is dropped. True when the
// drop was accepted.
inline bool dropOn(QWidget *widget, const QPoint &at, const QMimeData *mime)
{
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

// A picture file written by the test: a JPEG (or PNG by the extension) of size, filled with
// colour and a white square in its top-left quarter (so that crops and scales show).
inline QString writePicture(const QString &path, const QSize &size = {64, 48}, const QColor &colour = Qt::blue)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 4, size.height() / 4), Qt::white);
    painter.end();
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

inline QString writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// The dark appearance while alive (the application's palette with a dark window colour).
class DarkAppearance {
public:
    DarkAppearance() : m_previous(QApplication::palette())
    {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(50, 50, 50));
        dark.setColor(QPalette::ButtonText, Qt::white);
        QApplication::setPalette(dark);
    }
    ~DarkAppearance() { QApplication::setPalette(m_previous); }

private:
    QPalette m_previous;
};

// Mouse and key events as the platform delivers them.
inline void press(QWidget *widget, const QPoint &at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent down(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, modifiers);
    QApplication::sendEvent(widget, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton, modifiers);
    QApplication::sendEvent(widget, &up);
}
inline void doubleClick(QWidget *widget, const QPoint &at)
{
    press(widget, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
}
inline void hover(QWidget *widget, const QPoint &at)
{
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
inline void key(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString &text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &up);
}

// A card kind for the tests: it shows the object's name and remembers what it was asked to do.
// Its edit panel is a plain widget of the test.
class TestCard : public THSuperCollectionView {
public:
    static inline QPointer<QWidget> panel;
    static inline QStringList deleted;
    static QPointer<THAttachedWindow> &slot()
    {
        static QPointer<THAttachedWindow> s;
        return s;
    }

    void bindToObject(THManagedObject *object) override
    {
        THSuperCollectionView::bindToObject(object);
        name = object ? object->valueForKey(QStringLiteral("name")).toString() : QString();
    }
    void drawRect(QPainter &painter) override
    {
        THSuperCollectionView::drawRect(painter);
        const QFont font = boldSystemFont(12);
        painter.setFont(font);
        painter.setPen(controlTextColour());
        painter.drawText(rectFromBottomLeft(15, height() - 35, width() - 30, 20), Qt::AlignLeft | Qt::AlignTop,
                         fitString(name, width() - 30, font));
    }
    void clickedDeleteBox() override { deleted << uuid(); }
    QString name;

protected:
    QPointer<THAttachedWindow> &attachedWindowSlot() override { return slot(); }
    QWidget *editPanelView() const override { return panel; }
    QSize editPanelSize() const override { return QSize(300, 200); }
};

// A well kind for the tests: the picture ("image") of the sites it is given, in the site image
// folder, with the logbook hash.
class TestWell : public THStyledImageView {
public:
    QList<THManagedObject *> selection;
    QList<THManagedObject *> changedInAfter;
    void deleteKeyPressed() override
    {
        removePicture(selection, QStringLiteral("image"), THUtilities::siteImageFolder());
    }
    void changeImageWithPasteboard(const QMimeData *pasteboard) override
    {
        storePicture(selection, QStringLiteral("image"), THUtilities::siteImageFolder(), pasteboard,
                     QStringLiteral("lastDivelogImageHash"),
                     [this](THManagedObject *object, const QImage &) { changedInAfter << object; });
    }
    THQuickLookItem previewPanelItemAtIndex(int) override
    {
        if (selection.isEmpty())
            return {};
        const QString name = selection.first()->valueForKey(QStringLiteral("image")).toString();
        if (name.isEmpty())
            return {};
        return THQuickLookItem(QUrl::fromLocalFile(QDir(THUtilities::siteImageFolder()).filePath(name)),
                               selection.first()->valueForKey(QStringLiteral("name")).toString());
    }
};

}
