#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QPainter;
class QWidget;
class THAttachedWindow;
class THCloseBox;
#include "THCollectionView.h"
class THManagedObject;
class THViewController;

// The card of the catalogue views: one object of a kind (a site, a gear item, a group, a
// critter, a certification) drawn as a rounded card in its collection view (THCollectionView).
// A card is not a widget but a renderer that paints on a QPainter, so the collection view's
// delegate, a drag image and a test can all draw it; the collection view keeps one card per
// object it shows and feeds it the pointer and clicks that land on it.
//
// Cards lay their content out as the catalogue's designs give it: in the card's own coordinates
// with the origin at the bottom left (rectFromBottomLeft turns such a rectangle into the
// painter's). The base draws the card itself: a rounded border, thicker and blue when selected,
// and a face that lightens under the pointer, in light and dark colours.
//
// Each kind subclasses it, reads what it shows from its object in bindToObject (which the
// collection view calls before each drawing, so a card always shows its object as it is now),
// draws its content after the base, and gives the card its edit panel, its delete action and,
// where it has one, its context menu. Everything runs on the GUI thread.
class THSuperCollectionView : public QObject {
    Q_OBJECT
public:
    explicit THSuperCollectionView(QObject *parent = nullptr);
    ~THSuperCollectionView() override;

    // ---- Place ----------------------------------------------------------------------------
    THCollectionView *collectionView() const { return m_collectionView; }
    void setCollectionView(THCollectionView *view) { m_collectionView = view; }
    // The card's rectangle in the collection view's viewport.
    QRect frame() const { return m_frame; }
    virtual void setFrame(const QRect &frame) { m_frame = frame; }
    qreal width() const { return m_frame.width(); }
    qreal height() const { return m_frame.height(); }
    // A rectangle given from the card's bottom-left corner, in the painter's top-left
    // coordinates of the card.
    QRectF rectFromBottomLeft(qreal x, qreal y, qreal w, qreal h) const;
    QRectF bounds() const { return QRectF(0, 0, width(), height()); }

    // ---- Values -----------------------------------------------------------------------------
    // Reads the shown values from the object (the base reads `uuid`).
    virtual void bindToObject(THManagedObject *object);
    const QString &uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool drawBezel() const { return m_drawBezel; }
    void setDrawBezel(bool bezel);
    // The card's thumbnail, made off the GUI thread (null until then).
    const QImage &resizedIcon() const { return m_resizedIcon; }
    void setResizedIcon(const QImage &icon);

    // ---- Drawing ------------------------------------------------------------------------------
    // Draws the card into (0, 0, width, height) of the painter.
    virtual void drawRect(QPainter &painter);
    // Where a kind's drawRect begins: the base's card is drawn, then the painter is saved (the
    // kind restores it) and draws its content with smooth lines and pictures.
    void beginContent(QPainter &painter);
    // Draws the card as if it were not selected into rect (a drag image), leaving the
    // selection as it was.
    void renderOffscreen(QPainter &painter, const QRectF &rect);
    // Asks the collection view to draw the card again.
    void setNeedsDisplay();

    // The string shortened with "..." until it fits width in font: returned whole when it
    // fits; otherwise characters go from its end, before the "...", one at a time; "..." alone
    // when nothing else fits.
    static QString fitString(const QString &string, qreal width, const QFont &font);
    // The text, or "Unknown" (localised) when it is empty.
    static QString orUnknown(const QString &text);
    // The bold system font at a size in device-independent pixels (the designs' points).
    static QFont boldSystemFont(qreal size);
    // The colours the cards draw with, for the current appearance.
    static QColor controlTextColour();
    static QColor controlBackgroundColour();
    // The separator's grey: 149 in the dark appearance, else 202.
    static QColor separatorColour();

    // ---- Close box ------------------------------------------------------------------------------
    // The one close box of every card, made on first use; shown on the card under the pointer.
    static THCloseBox *closeButton();
    // Shows the close box in the card's top-right corner (true), or takes it off whichever card
    // shows it (false).
    void setDeleteBoxVisible(bool visible);
    // The close box was clicked: each kind deletes its object (the base only logs).
    virtual void clickedDeleteBox();

    // ---- Pointer and clicks ---------------------------------------------------------------------
    virtual void mouseEntered();
    virtual void mouseExited();
    // A press on the card (clickCount 2 for a double click). A single click hides the card's
    // edit panel, a double click shows it. With the Control key held a card with a context menu
    // shows it instead. True when the collection view should go on and select the card.
    virtual bool mouseDown(int clickCount, Qt::KeyboardModifiers modifiers, const QPoint &globalPos);
    // Shows the card's context menu (makeContextMenu's) at globalPos; false when the card has none.
    virtual bool rightMouseDown(const QPoint &globalPos);
    // The card's context menu, made for the card (the caller owns it); null for none (the base).
    virtual QMenu *makeContextMenu() { return nullptr; }
    // Lists the dives of the card's object in its view (the base has none to list).
    virtual void viewAssociatedDives() {}

    // ---- Edit panel -----------------------------------------------------------------------------
    virtual void showEditPanel();
    virtual void hideEditPanel();
    // Removes the card class's attached window from its window and hides it.
    virtual void removeAttachedWindow();
    // The card class's attached window (null before the first panel and after a change of
    // appearance).
    THAttachedWindow *attachedWindow();

    // ---- Thumbnail and appearance ---------------------------------------------------------------
    // Forgets the thumbnail (and the loader's copy of the picture) and redraws, so that the
    // next drawing reads the picture again.
    virtual void refreshImage();
    // The appearance changed: the class's attached window is dropped, to be made again in the
    // new colours.
    virtual void viewDidChangeEffectiveAppearance();

protected:
    // The attached window that every card of the class shares. Each kind returns a static slot
    // of its own; the base's slot serves cards without a kind of their own.
    virtual QPointer<THAttachedWindow> &attachedWindowSlot();
    // The view the edit panel carries (null: the card has no panel).
    virtual QWidget *editPanelView() const { return nullptr; }
    // The size the panel takes when shown (an invalid size keeps the panel's own size) and the
    // room below the card it needs beyond its height before it goes above the card.
    virtual QSize editPanelSize() const { return QSize(600, 520); }
    virtual qreal editPanelRoomMargin() const { return 0; }
    // Makes the class's attached window for view, or points the existing one at point (in
    // window's coordinates) on side, with the catalogue's look.
    static THAttachedWindow *initAttachedWindowWithView(QPointer<THAttachedWindow> &slot, QWidget *view,
                                                        QWidget *window, const QPoint &point, int side);

    // Asks for the thumbnail of path: cropped to fill size (in the designs' points, made at the
    // view's pixel ratio) with corners of cornerRadius points. Once per path until refreshImage;
    // the answer becomes resizedIcon and the card is drawn again.
    void requestThumbnail(const QString &path, const QSize &size, qreal cornerRadius);
    bool imageLoaded() const { return m_imageLoaded; }
    // Takes path as the picture the card shows (in shown); a changed picture is read anew.
    void showPicture(QString &shown, const QString &path);
    // The picture's rounded frame (filled with the control background, a thin black line) and the
    // thumbnail in inner, or, until it is made, the "no image" placeholder of placeholderPoints.
    void drawPictureFrame(QPainter &painter, const QRectF &frame, qreal radius) const;
    void drawThumbnail(QPainter &painter, const QRectF &inner, int placeholderPoints) const;
    // The picture a kind keeps under key in its cache named cache, for every card of the kind
    // (made by make on first need); the number a cache holds; emptying a cache.
    static QImage cachedImage(const QString &cache, const QString &key, const std::function<QImage()> &make);
    static int cachedImageCount(const QString &cache);
    static void clearCachedImages(const QString &cache);
    // The "no image available" picture, placeholderPoints square at a pixel ratio (made once each).
    static const QImage &placeholderImage(int points, qreal ratio);

    // The window of the card's collection view (null outside one) and the object of the entity
    // with the card's uuid there.
    THWindowController *windowController() const;
    THManagedObject *representedObject(const QString &entityName) const;
    // The catalogue view of the kind View in the card's window (null outside one).
    template <typename View> View *ownerView() const
    {
        for (THViewController *view : catalogueViews())
            if (auto *owner = dynamic_cast<View *>(view))
                return owner;
        return nullptr;
    }
    // The panel the card's view gives (panel is a getter of View); null outside a window.
    template <typename View, typename Getter> QWidget *ownerPanel(Getter View::*panel) const
    {
        View *view = ownerView<View>();
        return view ? (view->*panel)() : nullptr;
    }
    // Calls act of the card's view with the card's object, when both are there.
    template <typename View, typename Object> void actOnRepresented(void (View::*act)(Object *)) const
    {
        View *view = ownerView<View>();
        auto *object = dynamic_cast<Object *>(representedObject(Object::entityName()));
        if (view && object)
            (view->*act)(object);
    }
    // A context menu (the caller owns it) of one entry, "View Dives" (viewAssociatedDives).
    QMenu *viewDivesMenu();
    // Reads the base's values from object (bindToObject's first step) and gives the object as a
    // Kind, or null when it is of another kind.
    template <typename Kind> Kind *bindAs(THManagedObject *object)
    {
        THSuperCollectionView::bindToObject(object);
        return dynamic_cast<Kind *>(object);
    }
    // Adds an entry titled title to the card's menu, carrying the card's uuid; act runs when it is
    // chosen while the card lives.
    QAction *addMenuAction(QMenu *menu, const QString &title, std::function<void()> act);

    // The close box's delete for kinds: when the user agrees (THUtilities::confirmDelete) the
    // object of the entity with the card's uuid is deleted from the window's context (as one
    // undo step) and the attached window removed. False when nothing was deleted.
    bool deleteRepresentedObject(const QString &entityName);
    // The same for the object of the collection's own entity.
    bool deleteShownObject();

private:
    // The catalogue views of the card's window (none outside one).
    QList<THViewController *> catalogueViews() const;

    QPointer<THCollectionView> m_collectionView;
    QRect m_frame;
    QString m_uuid;
    bool m_selected = false;
    bool m_drawBezel = false;
    QImage m_resizedIcon;
    bool m_imageLoaded = false;
    QString m_thumbnailPath;
};

// The card of one kind, Width x Height points: every card of the kind shares one attached window
// (its edit panel's), and its close box deletes its object after asking.
template <typename Kind, int Width, int Height> class THCatalogueCard : public THSuperCollectionView {
public:
    static constexpr QSize cardSize{Width, Height};

    void clickedDeleteBox() override { deleteShownObject(); }

protected:
    QPointer<THAttachedWindow> &attachedWindowSlot() override
    {
        static QPointer<THAttachedWindow> slot;
        return slot;
    }
};
