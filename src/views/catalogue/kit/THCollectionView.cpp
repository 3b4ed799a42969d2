#include "THCollectionView.h"

#include "THSuperCollectionView.h"

#include "app/THEditStep.h"
#include "app/THArrayController.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

// ---- Model --------------------------------------------------------------------------------------

THCollectionViewModel::THCollectionViewModel(QObject *parent) : QAbstractListModel(parent) {}

void THCollectionViewModel::setController(THArrayController *controller)
{
    beginResetModel();
    QObject::disconnect(m_connection);
    m_controller = controller;
    if (controller)
        m_connection = connect(controller, &THArrayController::arrangedObjectsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    endResetModel();
}

THManagedObject *THCollectionViewModel::objectAt(int row) const
{
    if (!m_controller || row < 0 || row >= m_controller->count())
        return nullptr;
    return m_controller->arrangedObjects().at(row);
}

int THCollectionViewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_controller ? 0 : m_controller->count();
}

QVariant THCollectionViewModel::data(const QModelIndex &index, int role) const
{
    THManagedObject *object = objectAt(index.row());
    if (!object)
        return {};
    if (role == Qt::UserRole || role == Qt::AccessibleTextRole)
        return object->valueForKey(THEveryEntityKeys::uuid);
    return {};
}

Qt::ItemFlags THCollectionViewModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- Delegate -----------------------------------------------------------------------------------

void THCollectionViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    auto *view = qobject_cast<THCollectionView *>(const_cast<QWidget *>(option.widget));
    if (!view)
        return;
    THSuperCollectionView *card = view->cardAtRow(index.row());
    if (!card)
        return;
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    card->drawRect(*painter);
    painter->restore();
}

QSize THCollectionViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    auto *view = qobject_cast<const THCollectionView *>(option.widget);
    return view ? view->cardSize() : QSize(250, 85);
}

// ---- View ---------------------------------------------------------------------------------------

namespace {
// While a collection view paints, cards bind their values and may ask to be drawn again; those
// requests are dropped (the card is being drawn now).
thread_local const THCollectionView *s_painting = nullptr;
}

THCollectionView::THCollectionView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("collectionView"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setWrapping(true);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionRectVisible(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Drags and drops are the collection's own (gear items onto groups), not the list's.
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    m_emptyText = THLocalized(QStringLiteral("No Items"));

    m_model = new THCollectionViewModel(this);
    m_delegate = new THCollectionViewDelegate(this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    connect(m_model, &QAbstractItemModel::modelReset, this, &THCollectionView::contentDidChange);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &THCollectionView::viewSelectionDidChange);
}

THCollectionView::~THCollectionView()
{
    if (m_contextObserver)
        THNotificationCenter::defaultCenter().removeObserver(m_contextObserver);
    removeAttachedWindows();
    for (const auto &card : std::as_const(m_cards))
        card->setDeleteBoxVisible(false);
}

void THCollectionView::setContent(THArrayController *controller)
{
    if (m_model->controller())
        disconnect(m_model->controller(), nullptr, this, nullptr);
    if (m_contextObserver)
        THNotificationCenter::defaultCenter().removeObserver(m_contextObserver);
    m_contextObserver = 0;
    m_model->setController(controller);
    if (!controller)
        return;
    connect(controller, &THArrayController::selectionChanged, this, &THCollectionView::applyControllerSelection);
    // Related objects change what a card shows (a site's dives, a group's items) without
    // re-arranging the list: draw the cards again after every change of the context.
    if (THManagedObjectContext *context = controller->managedObjectContext())
        m_contextObserver = THNotificationCenter::defaultCenter().addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [view = QPointer<THCollectionView>(this)](const THNotification &) {
                if (view)
                    view->viewport()->update();
            },
            context);
    applyControllerSelection();
}

THArrayController *THCollectionView::content() const
{
    return m_model->controller();
}

void THCollectionView::setCardMaker(CardMaker maker)
{
    m_cardMaker = std::move(maker);
    m_cards.clear();
    viewport()->update();
}

void THCollectionView::setCardSize(const QSize &size)
{
    m_cardSize = size;
    setGridSize(size);
    doItemsLayout();
}

void THCollectionView::setEmptyText(const QString &text)
{
    m_emptyText = text;
    viewport()->update();
}

// ---- Cards --------------------------------------------------------------------------------------

THSuperCollectionView *THCollectionView::cardAtRow(int row)
{
    THManagedObject *object = m_model->objectAt(row);
    if (!object)
        return nullptr;
    const QString key = QString::number(quintptr(object), 16);
    std::shared_ptr<THSuperCollectionView> &card = m_cards[key];
    if (!card) {
        card = m_cardMaker ? std::shared_ptr<THSuperCollectionView>(m_cardMaker())
                           : std::make_shared<THSuperCollectionView>();
        card->setCollectionView(this);
    }
    // Binding and placing are quiet: a card's setters ask for a redraw, which is what is
    // happening (or about to) anyway.
    const THCollectionView *painting = s_painting;
    s_painting = this;
    card->bindToObject(object);
    const QModelIndex index = m_model->index(row);
    card->setFrame(visualRect(index));
    card->setSelected(selectionModel()->isSelected(index));
    card->setDrawBezel(!m_hoveredUuid.isEmpty() && m_hoveredUuid == key);
    s_painting = painting;
    return card.get();
}

QList<THSuperCollectionView *> THCollectionView::allObjects()
{
    QList<THSuperCollectionView *> cards;
    for (int row = 0; row < m_model->rowCount(); ++row)
        cards.append(cardAtRow(row));
    return cards;
}

int THCollectionView::rowOfUuid(const QString &uuid) const
{
    if (uuid.isEmpty())
        return -1;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->objectAt(row)->valueForKey(THEveryEntityKeys::uuid).toString() == uuid)
            return row;
    return -1;
}

THSuperCollectionView *THCollectionView::cardForUuid(const QString &uuid)
{
    const int row = rowOfUuid(uuid);
    return row < 0 ? nullptr : cardAtRow(row);
}

THManagedObject *THCollectionView::objectWithUuid(const QString &uuid) const
{
    return m_model->objectAt(rowOfUuid(uuid));
}

QList<THManagedObject *> THCollectionView::selectedObjects() const
{
    QList<THManagedObject *> objects;
    if (THArrayController *controller = content())
        return controller->selectedObjects();
    return objects;
}

THManagedObject *THCollectionView::selectedObject() const
{
    const QList<THManagedObject *> objects = selectedObjects();
    return objects.isEmpty() ? nullptr : objects.first();
}

QList<THSuperCollectionView *> THCollectionView::selectedViews()
{
    QList<THSuperCollectionView *> cards;
    if (THArrayController *controller = content())
        for (int row : controller->selectionIndexes())
            if (THSuperCollectionView *card = cardAtRow(row))
                cards.append(card);
    return cards;
}

THSuperCollectionView *THCollectionView::selectedView()
{
    const QList<THSuperCollectionView *> cards = selectedViews();
    return cards.isEmpty() ? nullptr : cards.first();
}

int THCollectionView::indexOfPoint(const QPoint &windowPoint) const
{
    const QPoint point = viewport()->mapFrom(window(), windowPoint);
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !viewport()->rect().contains(point))
        return -1;
    return m_model->rowCount() - 1 - index.row();
}

void THCollectionView::showSelectedEditPanel()
{
    if (THSuperCollectionView *card = selectedView())
        card->showEditPanel();
}

bool THCollectionView::refreshCardImage(const QString &uuid)
{
    THSuperCollectionView *card = cardForUuid(uuid);
    if (card)
        card->refreshImage();
    return card != nullptr;
}

void THCollectionView::removeAttachedWindows()
{
    for (const auto &card : std::as_const(m_cards))
        card->removeAttachedWindow();
}

THSuperCollectionView *THCollectionView::cardAtPoint(const QPoint &viewportPoint)
{
    if (!viewport()->rect().contains(viewportPoint))
        return nullptr;
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? cardAtRow(index.row()) : nullptr;
}

THSuperCollectionView *THCollectionView::hoveredCard() const
{
    const auto it = m_cards.constFind(m_hoveredUuid);
    return it == m_cards.constEnd() ? nullptr : it->get();
}

void THCollectionView::simulateSingleClickAt(const QPoint &viewportPoint)
{
    THSuperCollectionView *card = cardAtPoint(viewportPoint);
    THArrayController *controller = content();
    setFocus(Qt::MouseFocusReason);
    if (card) {
        // The first object with the card's uuid becomes the only selection.
        const int row = rowOfUuid(card->uuid());
        if (controller && row >= 0)
            controller->setSelectionIndexes({row});
    } else {
        removeAttachedWindows();
        if (controller)
            controller->setSelectionIndexes({});
    }
    viewport()->update();
}

void THCollectionView::updateCard(THSuperCollectionView *card)
{
    if (s_painting == this || !card)
        return;
    if (card->frame().isValid())
        viewport()->update(card->frame());
    else
        viewport()->update();
}

// ---- Content and selection ------------------------------------------------------------------------

void THCollectionView::contentDidChange()
{
    // Cards whose objects left the list go (their thumbnails with them).
    QSet<QString> present;
    for (int row = 0; row < m_model->rowCount(); ++row)
        present.insert(QString::number(quintptr(m_model->objectAt(row)), 16));
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!present.contains(it.key())) {
            it.value()->setDeleteBoxVisible(false);
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    if (!present.contains(m_hoveredUuid))
        m_hoveredUuid.clear();
    applyControllerSelection();
    if (viewport()->underMouse())
        updateHover(viewport()->mapFromGlobal(QCursor::pos()));
    Q_EMIT contentChanged();
}

void THCollectionView::applyControllerSelection()
{
    THArrayController *controller = content();
    if (!controller || m_syncingSelection)
        return;
    m_syncingSelection = true;
    QItemSelection selection;
    for (int row : controller->selectionIndexes())
        selection.select(m_model->index(row), m_model->index(row));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!controller->selectionIndexes().isEmpty())
        selectionModel()->setCurrentIndex(m_model->index(controller->selectionIndexes().first()),
                                          QItemSelectionModel::NoUpdate);
    m_syncingSelection = false;
    viewport()->update();
    Q_EMIT contentChanged();
}

void THCollectionView::viewSelectionDidChange()
{
    THArrayController *controller = content();
    if (!controller || m_syncingSelection)
        return;
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    m_syncingSelection = true;
    controller->setSelectionIndexes(rows);
    m_syncingSelection = false;
    // The controller may keep a selection of its own (it avoids an empty one).
    if (controller->selectionIndexes() != rows)
        applyControllerSelection();
}

// ---- Drawing ------------------------------------------------------------------------------------

void THCollectionView::paintEvent(QPaintEvent *event)
{
    if (m_model->rowCount() > 0) {
        const THCollectionView *painting = s_painting;
        s_painting = this;
        QListView::paintEvent(event);
        s_painting = painting;
        return;
    }
    QPainter painter(viewport());
    const QRectF bounds = viewport()->rect();
    painter.fillRect(bounds, palette().color(QPalette::Base));
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(20);
    const QFontMetricsF metrics(font);
    const qreal w = metrics.horizontalAdvance(m_emptyText);
    const qreal h = metrics.height();
    // Just above the middle: the text's full height above the centre line.
    const QRectF place(bounds.center().x() - w / 2, bounds.top() + bounds.height() / 2 - h, w, h);
    painter.setFont(font);
    painter.setPen(QColor(128, 128, 128));
    painter.drawText(place, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_emptyText);
}

void THCollectionView::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        for (const auto &card : std::as_const(m_cards))
            card->viewDidChangeEffectiveAppearance();
        viewport()->update();
    }
}

// ---- Pointer and keys -----------------------------------------------------------------------------

void THCollectionView::updateHover(const QPoint &viewportPoint)
{
    THSuperCollectionView *card = cardAtPoint(viewportPoint);
    QString key;
    if (card) {
        for (auto it = m_cards.constBegin(); it != m_cards.constEnd(); ++it)
            if (it->get() == card) {
                key = it.key();
                break;
            }
    }
    if (key == m_hoveredUuid)
        return;
    THSuperCollectionView *previous = hoveredCard();
    m_hoveredUuid = key;
    if (previous)
        previous->mouseExited();
    if (card)
        card->mouseEntered();
}

bool THCollectionView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        updateHover(QPoint(-1, -1));
    return QListView::viewportEvent(event);
}

void THCollectionView::leaveEvent(QEvent *event)
{
    QListView::leaveEvent(event);
    updateHover(QPoint(-1, -1));
}

void THCollectionView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    if (THSuperCollectionView *card = hoveredCard()) {
        // The card moved under the pointer: place its close box again, or let it go.
        m_hoveredUuid.clear();
        card->mouseExited();
    }
    if (viewport()->rect().contains(pointer))
        updateHover(pointer);
}

void THCollectionView::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const QPoint global = event->globalPosition().toPoint();
    m_pressPoint = point;
    m_pressed = false;
    THSuperCollectionView *card = cardAtPoint(point);
    if (event->button() == Qt::RightButton) {
        if (card)
            card->rightMouseDown(global);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (card && !card->mouseDown(1, event->modifiers(), global))
        return;
    m_pressed = true;
    simulateSingleClickAt(point);
}

void THCollectionView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    THSuperCollectionView *card = cardAtPoint(point);
    if (card && !card->mouseDown(2, event->modifiers(), event->globalPosition().toPoint()))
        return;
    simulateSingleClickAt(point);
}

void THCollectionView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
        if (m_pressed && !m_dragInProgress
            && (point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
            startGearDrag();
        return;
    }
    updateHover(point);
}

void THCollectionView::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
    m_dragInProgress = false;
}

void THCollectionView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The keyboard's double click: the selected card's edit panel.
        if (THSuperCollectionView *card = selectedView()) {
            card->showEditPanel();
            return;
        }
        break;
    case Qt::Key_Escape:
        removeAttachedWindows();
        return;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void THCollectionView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key: the selected card's menu at its middle (a right click is handled on press).
    if (event->reason() != QContextMenuEvent::Keyboard)
        return;
    if (THSuperCollectionView *card = selectedView())
        card->rightMouseDown(viewport()->mapToGlobal(card->frame().center()));
}

// ---- Gear items onto groups -------------------------------------------------------------------------

QMimeData *THCollectionView::gearDragData() const
{
    THManagedObject *item = selectedObject();
    if (!item || !item->entity() || item->entity()->name() != QLatin1String("GearItem"))
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(gearItemDragType, item->valueForKey(THGearItemKeys::uuid).toString().toUtf8());
    return mime;
}

QPixmap THCollectionView::gearDragPixmap(QPoint *hotSpot)
{
    THArrayController *controller = content();
    if (!controller || controller->selectionIndexes().isEmpty())
        return {};
    const int row = controller->selectionIndexes().first();
    THSuperCollectionView *card = cardAtRow(row);
    if (!card)
        return {};
    const QSize size = visualRect(m_model->index(row)).size();
    const qreal ratio = devicePixelRatioF();
    QImage drawn(size * ratio, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        card->renderOffscreen(painter, QRectF(QPointF(0, 0), size));
    }
    QImage faded(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    faded.setDevicePixelRatio(ratio);
    faded.fill(Qt::transparent);
    {
        QPainter painter(&faded);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setOpacity(0.75);
        painter.drawImage(QPointF(0, 0), drawn);
    }
    if (hotSpot)
        *hotSpot = QPoint(100, size.height() - 30);
    return QPixmap::fromImage(faded);
}

void THCollectionView::startGearDrag()
{
    QMimeData *mime = gearDragData();
    if (!mime)
        return;
    m_dragInProgress = true;
    QPoint hotSpot;
    const QPixmap pixmap = gearDragPixmap(&hotSpot);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(pixmap);
    drag->setHotSpot(hotSpot);
    drag->exec(Qt::CopyAction);
    m_dragInProgress = false;
    m_pressed = false;
}

bool THCollectionView::acceptsGearDrag(const QMimeData *mime, const QObject *source) const
{
    return mime && source != this && mime->hasFormat(gearItemDragType) && !m_gearListFilteredBySearch;
}

bool THCollectionView::performGearDrop(const QMimeData *mime, const QObject *source, const QPoint &viewportPoint)
{
    if (!acceptsGearDrag(mime, source) || !m_gearController || !m_groupController)
        return false;
    const QString uuid = QString::fromUtf8(mime->data(gearItemDragType));
    THManagedObject *item = nullptr;
    for (THManagedObject *candidate : m_gearController->arrangedObjects())
        if (!uuid.isEmpty() && candidate->valueForKey(THEveryEntityKeys::uuid).toString() == uuid) {
            item = candidate;
            break;
        }
    if (!item || m_model->rowCount() == 0)
        return false;
    const QModelIndex index = viewport()->rect().contains(viewportPoint) ? indexAt(viewportPoint) : QModelIndex();
    if (!index.isValid()) {
        setFocus(Qt::OtherFocusReason);
        return false;
    }
    THManagedObject *group = m_groupController->arrangedObjects().value(index.row());
    if (!group || group->containsObjectForKey(THGearGroupKeys::relationshipGearItems, item))
        return false;
    THEditStep step(group->managedObjectContext(), THLocalized(QStringLiteral("AddGearToGroup")));
    // A link the store refuses gives the step up (the diver is told why).
    const bool added = group->addObjectForKey(THGearGroupKeys::relationshipGearItems, item) && step.end();
    viewport()->update();
    return added;
}

void THCollectionView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsGearDrag(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THCollectionView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsGearDrag(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    viewport()->update();
}

void THCollectionView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dragInProgress = false;
    viewport()->update();
    event->accept();
}

void THCollectionView::dropEvent(QDropEvent *event)
{
    if (performGearDrop(event->mimeData(), event->source(), event->position().toPoint())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
