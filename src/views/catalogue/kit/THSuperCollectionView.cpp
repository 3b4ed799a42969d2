/*
 * Cards drawn by a collection view, with their clicks, menus, thumbnails, deletion and edit panel.
 * A card holds only its object's uuid and looks the object up when needed, through the window
 * controller or the collection view. The close box and the attached edit window exist once and are
 * shared by the cards, so showing one for a card takes it from another. A thumbnail is requested
 * once, arrives through a callback that compares m_thumbnailPath, and is requested again only
 * after refreshImage has reset that state.
 */
#include "app/THEditStep.h"
#include "model/THEntityKeys.h"
#include "THSuperCollectionView.h"

#include "model/THEntityKeys.h"
#include "THAttachedWindow.h"
#include "THCloseBox.h"
#include "THCollectionView.h"
#include "THThumbnailLoader.h"

#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THColour.h"
#include "util/THImageUtils.h"
#include "util/THUtilities+Appearance.h"
#include "util/THUtilities+Interface.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

THSuperCollectionView::THSuperCollectionView(QObject *parent) : QObject(parent) {}

THSuperCollectionView::~THSuperCollectionView()
{
    // The shared box may already serve another card. Only when it points here is it released, so
    // that a click cannot reach a card that is gone.
    if (THCloseBox *box = closeButton(); box && box->target() == this) {
        box->hide();
        box->setTarget(nullptr);
    }
}

QRectF THSuperCollectionView::rectFromBottomLeft(qreal x, qreal y, qreal w, qreal h) const
{
    // Turns a rectangle measured from the bottom edge into one measured from the top: in a card
    // 100 high, y 10 with h 20 gives a top of 70.
    return QRectF(x, height() - y - h, w, h);
}

void THSuperCollectionView::bindToObject(THManagedObject *object)
{
    // Without an object the uuid becomes empty, so a card used again does not keep its former
    // object's identity.
    m_uuid = object ? object->valueForKey(THEveryEntityKeys::uuid).toString() : QString();
}

void THSuperCollectionView::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    setNeedsDisplay();
}

void THSuperCollectionView::setDrawBezel(bool bezel)
{
    if (m_drawBezel == bezel)
        return;
    m_drawBezel = bezel;
    setNeedsDisplay();
}

void THSuperCollectionView::setResizedIcon(const QImage &icon)
{
    // Does not redraw by itself; callers follow it with setNeedsDisplay.
    m_resizedIcon = icon;
}

void THSuperCollectionView::setNeedsDisplay()
{
    if (m_collectionView)
        m_collectionView->updateCard(this);
}

// ---- Drawing ------------------------------------------------------------------------------------

void THSuperCollectionView::beginContent(QPainter &painter)
{
    // The qualified call draws the plain card background. An unqualified one would enter a
    // subclass's drawRect again when that is where beginContent was called.
    THSuperCollectionView::drawRect(painter);
    // This save is left open on purpose of the caller's drawing: whoever calls beginContent must
    // restore the painter afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

namespace {

QHash<QString, QImage> &imageCache(const QString &cache)
{
    static QHash<QString, QHash<QString, QImage>> caches;
    // A name not seen before gets an empty cache. The reference stays valid only until another
    // name is added, which can move the inner tables.
    return caches[cache];
}

}

// Runs make only when the key is missing and keeps whatever it returns, a null image included,
// until clearCachedImages. make must not ask for a cache of another name, since the reference to
// this one is held across the call.
QImage THSuperCollectionView::cachedImage(const QString &cache, const QString &key, const std::function<QImage()> &make)
{
    QHash<QString, QImage> &images = imageCache(cache);
    auto it = images.find(key);
    if (it == images.end())
        it = images.insert(key, make());
    return *it;
}

int THSuperCollectionView::cachedImageCount(const QString &cache)
{
    return int(imageCache(cache).size());
}

void THSuperCollectionView::clearCachedImages(const QString &cache)
{
    imageCache(cache).clear();
}

void THSuperCollectionView::drawRect(QPainter &painter)
{
    const bool dark = THUtilities::isDarkMode();
    const qreal w = width();
    const qreal h = height();
    const qreal b = m_selected ? 2 : 1;
    auto grey = [](int v) { return QColor(v, v, v); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor border = m_selected ? QColor(92, 172, 255) : (dark ? grey(149) : grey(202));
    // The border is not stroked but is what remains visible of the outer shape around the inner
    // one. In a card 100 wide the outer is 90 wide; when selected, b is 2 and the inner starts at
    // 7 and is 86 wide.
    QPainterPath outer;
    outer.addRoundedRect(QRectF(5, 5, w - 10, h - 10), 5, 5);
    painter.fillPath(outer, border);
    const QColor face = m_drawBezel ? (dark ? grey(66) : grey(237)) : (dark ? grey(56) : grey(227));
    QPainterPath inner;
    inner.addRoundedRect(QRectF(5 + b, 5 + b, w - 10 - 2 * b, h - 10 - 2 * b), 5, 5);
    painter.fillPath(inner, face);
    painter.restore();
}

// Draws the card unselected at rect's position. m_selected is switched directly, because
// setSelected would ask for a redraw on screen, and is put back afterwards.
void THSuperCollectionView::renderOffscreen(QPainter &painter, const QRectF &rect)
{
    const bool wasSelected = m_selected;
    m_selected = false;
    painter.save();
    painter.translate(rect.topLeft());
    // Set after the translation, so the clip is in the card's own coordinates, with its origin at
    // 0, 0.
    painter.setClipRect(QRectF(QPointF(0, 0), rect.size()));
    drawRect(painter);
    painter.restore();
    m_selected = wasSelected;
}

QString THSuperCollectionView::orUnknown(const QString &text)
{
    return text.isEmpty() ? THLocalized(QStringLiteral("Unknown")) : text;
}

QString THSuperCollectionView::fitString(const QString &string, qreal width, const QFont &font)
{
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(string) <= width)
        return string;
    static const QString dots = QStringLiteral("...");
    QString body = string;
    QString result = body + dots;
    // Drops one character at a time and measures with the dots included. If not even the dots fit,
    // the loop ends with an empty body and returns "..." although it is wider than width.
    while (!body.isEmpty() && metrics.horizontalAdvance(result) > width) {
        body.chop(1);
        result = body + dots;
    }
    return result;
}

QFont THSuperCollectionView::boldSystemFont(qreal size)
{
    QFont font = QApplication::font();
    font.setBold(true);
    // A pixel size must be above zero, hence the floor of 1. A size of 11.5 rounds to 12.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

QColor THSuperCollectionView::controlTextColour()
{
    return QApplication::palette().color(QPalette::Text);
}

QColor THSuperCollectionView::controlBackgroundColour()
{
    return QApplication::palette().color(QPalette::Base);
}

QColor THSuperCollectionView::separatorColour()
{
    // The same greys as the border of an unselected card in drawRect.
    const int v = THUtilities::isDarkMode() ? 149 : 202;
    return QColor(v, v, v);
}

// ---- Close box ----------------------------------------------------------------------------------

THCloseBox *THSuperCollectionView::closeButton()
{
    // One box for the run; it lives in whichever collection view shows it and is made again
    // should that view go away with it.
    static QPointer<THCloseBox> box;
    // A widget needs a QApplication; without one the result is null, and callers have to check for
    // that.
    if (!box && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        box = new THCloseBox;
        // The target is read at the time of the click, not captured, because the one box moves
        // from card to card.
        QObject::connect(box, &QAbstractButton::clicked, [] {
            if (box && box->target())
                box->target()->clickedDeleteBox();
        });
    }
    return box;
}

void THSuperCollectionView::setDeleteBoxVisible(bool visible)
{
    THCloseBox *box = closeButton();
    if (!box)
        return;
    if (!visible) {
        // When the pointer has already entered the next card, the box belongs to that one, and the
        // card being left must not hide it.
        if (box->target() == this) {
            box->hide();
            box->setTarget(nullptr);
        }
        return;
    }
    if (!m_collectionView)
        return;
    QWidget *host = m_collectionView->viewport();
    // Changing the parent hides a widget, so show() has to come after this, and raise() puts the
    // box above its new siblings.
    if (box->parentWidget() != host)
        box->setParent(host);
    box->setTarget(this);
    // QRect::right() is the last column inside, hence the + 1. A frame starting at 10 and 200 wide
    // has right() 209, so the box covers 180 to 209, flush with the card's right edge.
    box->setGeometry(m_frame.right() + 1 - 30, m_frame.top(), 30, 30);
    box->show();
    box->raise();
}

void THSuperCollectionView::clickedDeleteBox()
{
    THLog(QStringLiteral("Warning: Not implemented."));
}

bool THSuperCollectionView::deleteShownObject()
{
    THArrayController *content = m_collectionView ? m_collectionView->content() : nullptr;
    return content && deleteRepresentedObject(content->entityName());
}

bool THSuperCollectionView::deleteRepresentedObject(const QString &entityName)
{
    if (!m_collectionView)
        return false;
    THManagedObject *object = nullptr;
    // With a window controller the object is found by kind and uuid; a collection view without one
    // looks among its own objects.
    if (THWindowController *wc = m_collectionView->windowController())
        object = wc->objectOfType(entityName, m_uuid);
    else
        object = m_collectionView->objectWithUuid(m_uuid);
    if (!object || !object->managedObjectContext())
        return false;
    // Asked only after the object was found, so the question is never put with nothing to delete.
    if (!THUtilities::confirmDelete())
        return false;
    // Fetched before the deletion; the object is not touched again after deleteObject.
    THManagedObjectContext *context = object->managedObjectContext();
    // A deletion the store refuses (what it needs could not be read) gives the step up: the card
    // stays, and the diver is told why.
    THEditStep step(context, THLocalized(QStringLiteral("Delete")));
    context->deleteObject(object);
    if (!step.end())
        return false;
    removeAttachedWindow();
    setDeleteBoxVisible(false);
    // The card goes with its object; redraw once the collection has caught up.
    QPointer<THCollectionView> view = m_collectionView;
    // Captures the view and not the card, which may be gone by the time the timer fires. With the
    // view as context the call is also dropped if the view is destroyed first.
    QTimer::singleShot(0, view, [view] {
        if (view)
            view->viewport()->update();
    });
    return true;
}

// ---- Pointer and clicks -------------------------------------------------------------------------

void THSuperCollectionView::mouseEntered()
{
    m_drawBezel = true;
    setDeleteBoxVisible(true);
    setNeedsDisplay();
}

void THSuperCollectionView::mouseExited()
{
    m_drawBezel = false;
    setDeleteBoxVisible(false);
    setNeedsDisplay();
}

// A double click arrives as two presses: the first, with a count of 1, hides an open panel and the
// second shows this card's. A control click returns false when a menu came up; a card without a
// menu treats it as an ordinary click.
bool THSuperCollectionView::mouseDown(int clickCount, Qt::KeyboardModifiers modifiers, const QPoint &globalPos)
{
    if (modifiers.testFlag(Qt::ControlModifier) && rightMouseDown(globalPos))
        return false;
    if (clickCount >= 2)
        showEditPanel();
    else
        hideEditPanel();
    return true;
}

bool THSuperCollectionView::rightMouseDown(const QPoint &globalPos)
{
    QMenu *menu = makeContextMenu();
    if (!menu)
        return false;
    // popup() returns at once, so the menu has to live on the heap and delete itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return true;
}

QMenu *THSuperCollectionView::viewDivesMenu()
{
    auto *menu = new QMenu;
    addMenuAction(menu, THLocalized(QStringLiteral("View Dives")), [this] { viewAssociatedDives(); });
    return menu;
}

QAction *THSuperCollectionView::addMenuAction(QMenu *menu, const QString &title, std::function<void()> act)
{
    QAction *action = menu->addAction(title);
    action->setData(m_uuid);
    // The card is the connection's context: if it goes away while the menu is still open, choosing
    // the action does nothing.
    connect(action, &QAction::triggered, this, [act = std::move(act)] { act(); });
    return action;
}

THWindowController *THSuperCollectionView::windowController() const
{
    return m_collectionView ? m_collectionView->windowController() : nullptr;
}

THManagedObject *THSuperCollectionView::representedObject(const QString &entityName) const
{
    THWindowController *window = windowController();
    // Unlike deleteRepresentedObject, there is no fallback to the collection view's objects, so
    // without a window controller the result is null.
    return window ? window->objectOfType(entityName, m_uuid) : nullptr;
}

QList<THViewController *> THSuperCollectionView::catalogueViews() const
{
    THWindowController *window = windowController();
    if (!window)
        return {};
    return {window->gearController(), window->siteController(), window->crittersController(),
            window->certsController()};
}

// ---- Edit panel ---------------------------------------------------------------------------------

QPointer<THAttachedWindow> &THSuperCollectionView::attachedWindowSlot()
{
    // Returned by reference so that initAttachedWindowWithView can put a new window in. The
    // pointer becomes null by itself when the window is destroyed.
    static QPointer<THAttachedWindow> slot;
    return slot;
}

THAttachedWindow *THSuperCollectionView::attachedWindow()
{
    return attachedWindowSlot();
}

THAttachedWindow *THSuperCollectionView::initAttachedWindowWithView(QPointer<THAttachedWindow> &slot, QWidget *view,
                                                                    QWidget *window, const QPoint &point, int side)
{
    // Within the same window the attached window is used again: only its content and anchor
    // change, and its styling stays as set when it was made.
    if (slot && slot->attachedTo() == window) {
        if (slot->view() != view)
            slot->setView(view);
        slot->setPoint(point, side);
        return slot;
    }
    if (slot) {
        // Made for another window: start again in this one.
        slot->orderOut();
        slot->deleteLater();
        // Takes the panel out before the deferred deletion runs, since a widget's children are
        // destroyed with it.
        slot->setView(nullptr);
    }
    auto *made = new THAttachedWindow(view, window, point, side, 2);
    made->setBorderColour(Qt::gray);
    made->setBackgroundColour(THColour::attachedWindowBackgroundColour());
    made->setViewMargin(2);
    made->setBorderWidth(1);
    made->setCornerRadius(10);
    made->setHasArrow(true);
    made->setDrawsRoundCornerBesideArrow(true);
    made->setArrowBaseWidth(15);
    made->setArrowHeight(20);
    slot = made;
    return made;
}

void THSuperCollectionView::showEditPanel()
{
    hideEditPanel();
    QWidget *panel = editPanelView();
    if (!panel || !m_collectionView)
        return;
    const QSize size = editPanelSize();
    // Has to precede the placing below, which goes by panel->height(). An invalid size leaves the
    // panel as large as it is.
    if (size.isValid())
        panel->setGeometry(QRect(QPoint(0, 0), size));
    QWidget *window = m_collectionView->window();
    QWidget *viewport = m_collectionView->viewport();
    // The middle of the card's bottom edge; when the panel does not fit below it in the window,
    // the middle of its top edge, with the panel above.
    const QPoint below = viewport->mapTo(window, QPoint(m_frame.center().x(), m_frame.bottom() + 1));
    const QPoint above = viewport->mapTo(window, QPoint(m_frame.center().x(), m_frame.top()));
    QPoint anchor = below;
    int side = THAttachedWindow::Below;
    // The room is the window's where it is on the screen: a window reaching past the screen's
    // bottom (or top) has no room for the panel there.
    int bottom = window->height();
    int top = 0;
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        // For a window 800 high whose lower 100 lie under the screen's usable area, bottom becomes
        // 700.
        bottom = std::min(bottom, window->mapFromGlobal(QPoint(0, area.bottom() + 1)).y());
        top = std::max(top, window->mapFromGlobal(area.topLeft()).y());
    }
    // Take bottom 700, top 0, a margin of 0 and a card from 350 to 500: there is room for 200
    // below and 350 above, so a panel 300 high goes above. For a card from 150 to 300 the rooms
    // are 400 and 150, and a panel 450 high fits in neither but stays below, where there is more.
    const int roomBelow = bottom - below.y();
    const int roomAbove = above.y() - top;
    // A panel that fits in neither place hangs where there is more room (above a card high in a
    // small window it would leave the screen).
    if (panel->height() > roomBelow - editPanelRoomMargin()
        && (panel->height() <= roomAbove || roomAbove > roomBelow)) {
        anchor = above;
        side = THAttachedWindow::Above;
    }
    THAttachedWindow *attached = initAttachedWindowWithView(attachedWindowSlot(), panel, window, anchor, side);
    attached->orderFrontWithFade();
    setNeedsDisplay();
}

void THSuperCollectionView::hideEditPanel()
{
    if (attachedWindowSlot())
        removeAttachedWindow();
}

void THSuperCollectionView::removeAttachedWindow()
{
    // Only hidden, not destroyed: the window stays in the slot for the next showEditPanel.
    if (THAttachedWindow *attached = attachedWindowSlot())
        attached->orderOut();
}

// ---- Thumbnail and appearance -------------------------------------------------------------------

void THSuperCollectionView::showPicture(QString &shown, const QString &path)
{
    // shown is the caller's record of the path last displayed. Leaving early for the same path
    // keeps a thumbnail that has already loaded.
    if (path == shown)
        return;
    shown = path;
    refreshImage();
}

void THSuperCollectionView::drawPictureFrame(QPainter &painter, const QRectF &frame, qreal radius) const
{
    QPainterPath path;
    path.addRoundedRect(frame, radius, radius);
    painter.fillPath(path, controlBackgroundColour());
    painter.strokePath(path, QPen(Qt::black, 0.2));
}

void THSuperCollectionView::drawThumbnail(QPainter &painter, const QRectF &inner, int placeholderPoints) const
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(inner, m_resizedIcon.isNull() ? placeholderImage(placeholderPoints, ratio) : m_resizedIcon);
}

const QImage &THSuperCollectionView::placeholderImage(int points, qreal ratio)
{
    static QHash<QString, QImage> made;
    // One rendering per size and screen ratio, for example "64@2". The returned reference points
    // into the table, where adding another size can move it, so it is to be used at once.
    const QString key = QStringLiteral("%1@%2").arg(points).arg(ratio);
    auto it = made.find(key);
    if (it == made.end()) {
        QImage image =
            QIcon(QStringLiteral(":/icons/no_image_available.svg")).pixmap(QSize(points, points), ratio).toImage();
        image.setDevicePixelRatio(ratio);
        it = made.insert(key, image);
    }
    return *it;
}

void THSuperCollectionView::requestThumbnail(const QString &path, const QSize &size, qreal cornerRadius)
{
    // Calling this repeatedly is harmless: m_imageLoaded is set when the request is made, not when
    // the picture arrives, so a pending thumbnail is not asked for twice.
    if (m_imageLoaded || !m_resizedIcon.isNull() || path.isEmpty())
        return;
    m_imageLoaded = true;
    m_thumbnailPath = path;
    const qreal ratio = m_collectionView ? m_collectionView->devicePixelRatioF() : 1.0;
    // Points become device pixels, rounded up so that the picture covers its place: 61x41 at a
    // ratio of 1.5 gives 92x62. A corner radius of 5 becomes 7.5 and rounds to 8.
    const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    const int radius = int(std::lround(cornerRadius * ratio));
    // Size and radius belong in the key because the thumbnail is made for exactly these values.
    const QString key =
        QStringLiteral("card|%1x%2|%3|%4").arg(pixels.width()).arg(pixels.height()).arg(radius).arg(path);
    QPointer<THSuperCollectionView> self(this);
    THThumbnailLoader::shared().request(
        key, path,
        [pixels, radius](const QString &file) { return THImageUtils::thumbnailForFile(file, pixels, radius); }, this,
        [self, path, ratio](const QImage &image) {
            // A card moved on to another picture meanwhile ignores this one; an unreadable
            // picture leaves the placeholder until refreshImage.
            if (!self || self->m_thumbnailPath != path || image.isNull())
                return;
            QImage icon = image;
            // Marks the pixels as belonging to a dense screen, so the icon's logical size is in
            // points again.
            icon.setDevicePixelRatio(ratio);
            self->setResizedIcon(icon);
            self->setNeedsDisplay();
        });
}

void THSuperCollectionView::refreshImage()
{
    if (!m_thumbnailPath.isEmpty()) {
        THThumbnailLoader::shared().cancelAll(this);
        // The file may have changed under the same path, so the loader has to forget it before the
        // card asks again.
        THThumbnailLoader::shared().forgetPath(m_thumbnailPath);
    }
    m_thumbnailPath.clear();
    // Lets the next requestThumbnail through; until its picture arrives drawThumbnail shows the
    // placeholder.
    m_imageLoaded = false;
    setResizedIcon(QImage());
    setNeedsDisplay();
}

void THSuperCollectionView::viewDidChangeEffectiveAppearance()
{
    QPointer<THAttachedWindow> &slot = attachedWindowSlot();
    // The window took its background colour when it was made, and reuse does not set it again.
    // Destroying it makes the next showEditPanel build one in the new appearance.
    if (slot) {
        slot->orderOut();
        // The panel is taken out first, so that deleting the window does not destroy it too.
        slot->setView(nullptr);
        delete slot.data();
    }
}
