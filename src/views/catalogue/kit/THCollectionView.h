#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

class QMimeData;
#include "app/THArrayController.h"
class THManagedObject;
class THSuperCollectionView;
class THWindowController;

// The objects a collection view shows: the arranged objects of an array controller, one row
// each. It follows the controller (re-arrangements reset it).
class THCollectionViewModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit THCollectionViewModel(QObject *parent = nullptr);
    void setController(THArrayController *controller);
    THArrayController *controller() const { return m_controller; }
    THManagedObject *objectAt(int row) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QPointer<THArrayController> m_controller;
    QMetaObject::Connection m_connection;
};

// Paints each row of a collection view as its card.
class THCollectionViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The collection view of the catalogue views: the kind's objects as cards (THSuperCollectionView)
// in a grid of equal cells. It shows the arranged objects of an array controller and keeps the
// controller's selection: a click selects exactly the card under it (modifier keys do not add
// to the selection), a click on the background clears the selection and closes the cards' edit
// panels. The card under the pointer is lit and shows the shared close box; a double click
// shows its edit panel (Return does the same from the keyboard, Escape closes it).
//
// Without objects it shows its empty text ("No Items" unless the owner sets its own) just above
// the middle.
//
// Between the gear view's two collections it carries gear items onto groups: dragging the
// selected gear item offers its uuid as "THGearItemDragType"; a groups collection takes such a
// drop on a group card and adds the item to that group (one undo step). The drop is refused
// from the collection itself, for other data, while a search filters the gear list, where no
// card is under the pointer, and when the group already holds the item.
class THCollectionView : public QListView {
    Q_OBJECT
public:
    using CardMaker = std::function<std::unique_ptr<THSuperCollectionView>()>;
    static inline const QString gearItemDragType = QStringLiteral("THGearItemDragType");

    explicit THCollectionView(QWidget *parent = nullptr);
    ~THCollectionView() override;

    // ---- Content ----------------------------------------------------------------------------
    // The objects shown, and their selection: the controller's arranged objects.
    void setContent(THArrayController *controller);
    THArrayController *content() const;
    // Makes the card of the kind for each object; the cell size is the kind's card size.
    void setCardMaker(CardMaker maker);
    void setCardSize(const QSize &size);
    QSize cardSize() const { return m_cardSize; }
    THWindowController *windowController() const { return m_windowController; }
    void setWindowController(THWindowController *controller) { m_windowController = controller; }

    QString emptyText() const { return m_emptyText; }
    void setEmptyText(const QString &text);
    // Shows controller's objects as cards of the kind Card, in Card::cardSize cells, and emptyText
    // while there are none.
    template <typename Card> void showCards(THArrayController *controller, const QString &emptyText)
    {
        setCardMaker([] { return std::make_unique<Card>(); });
        setCardSize(Card::cardSize);
        setContent(controller);
        setEmptyText(emptyText);
    }

    // ---- Cards ------------------------------------------------------------------------------
    // The cards of the shown objects, in their order (made when missing).
    QList<THSuperCollectionView *> allObjects();
    // The card of the object in a row (bound to the object, its frame and selection current).
    THSuperCollectionView *cardAtRow(int row);
    THSuperCollectionView *cardForUuid(const QString &uuid);
    THManagedObject *objectWithUuid(const QString &uuid) const;
    int rowOfUuid(const QString &uuid) const;
    // The selected objects and their cards, in list order; the first of each or null.
    QList<THManagedObject *> selectedObjects() const;
    THManagedObject *selectedObject() const;
    QList<THSuperCollectionView *> selectedViews();
    THSuperCollectionView *selectedView();
    // The position of the card under a point of the window, counted from the last card (0 is
    // the last); -1 when no card is there.
    int indexOfPoint(const QPoint &windowPoint) const;
    // Closes every card class's edit panel.
    void removeAttachedWindows();
    // Shows the edit panel of the selected card (nothing without one).
    void showSelectedEditPanel();
    // Draws the card of the object with uuid again with its picture read anew; false when no card
    // shows it.
    bool refreshCardImage(const QString &uuid);
    // Selects the card under a point of the viewport as a click does: exactly that card, or,
    // on the background, nothing (the view takes the keyboard focus and the edit panels close).
    void simulateSingleClickAt(const QPoint &viewportPoint);
    // Redraws a card.
    void updateCard(THSuperCollectionView *card);
    // The card under the pointer (null when none).
    THSuperCollectionView *hoveredCard() const;

    // ---- Gear items onto groups -----------------------------------------------------------------
    // The gear view's array controllers: the gear items (what a drag offers) and the groups (the
    // drop targets); unset in every other collection.
    THArrayController *gearController() const { return m_gearController; }
    void setGearController(THArrayController *controller) { m_gearController = controller; }
    THArrayController *groupController() const { return m_groupController; }
    void setGroupController(THArrayController *controller) { m_groupController = controller; }
    // Set by the gear view while its search filters the gear list; drops are refused then. (Its
    // own "disabled" filter does not count: it is set by default and would refuse every drop.)
    bool gearListFilteredBySearch() const { return m_gearListFilteredBySearch; }
    void setGearListFilteredBySearch(bool filtered) { m_gearListFilteredBySearch = filtered; }
    bool dragInProgress() const { return m_dragInProgress; }

    // What a gear drag carries and how it is shown (the selected gear item's card at 0.75
    // opacity, the pointer 100 points from its left edge and 30 above its bottom edge); null
    // when the selection is not a gear item.
    QMimeData *gearDragData() const;
    QPixmap gearDragPixmap(QPoint *hotSpot = nullptr);
    // Whether a drag of mime from source may be dropped here, and the drop itself at a point of
    // the viewport. True when the gear item was added to the group under the point.
    bool acceptsGearDrag(const QMimeData *mime, const QObject *source) const;
    bool performGearDrop(const QMimeData *mime, const QObject *source, const QPoint &viewportPoint);

Q_SIGNALS:
    // The objects or their selection changed (after the view caught up).
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void contentDidChange();
    void applyControllerSelection();
    void viewSelectionDidChange();
    void updateHover(const QPoint &viewportPoint);
    void startGearDrag();
    THSuperCollectionView *cardAtPoint(const QPoint &viewportPoint);

    THCollectionViewModel *m_model = nullptr;
    THCollectionViewDelegate *m_delegate = nullptr;
    CardMaker m_cardMaker;
    QSize m_cardSize{250, 85};
    QString m_emptyText;
    QHash<QString, std::shared_ptr<THSuperCollectionView>> m_cards;
    THWindowController *m_windowController = nullptr;
    QPointer<THArrayController> m_gearController;
    QPointer<THArrayController> m_groupController;
    QString m_hoveredUuid;
    QPoint m_pressPoint;
    bool m_pressed = false;
    bool m_dragInProgress = false;
    bool m_gearListFilteredBySearch = false;
    bool m_syncingSelection = false;
    int m_contextObserver = 0;
};
