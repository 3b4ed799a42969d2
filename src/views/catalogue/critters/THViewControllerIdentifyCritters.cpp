/*
 * Lists the critters of a context with a check for a set of photos, and turns a chosen row into
 * relationships added to or removed from those photos. refreshCritters reads the store into
 * m_allCritters, applyFilter derives m_filteredCritters from it, and reloadTable builds one cell
 * per entry, so a table row number is also the index into m_filteredCritters. Clicks and keys end
 * in toggleRow, which edits the photos and refills that one row; creating a critter is left to the
 * delegate, after which the list is read again. Photos, context and delegate have to be set before
 * awakeFromNib, as showPopup does.
 */
#include "THViewControllerIdentifyCritters.h"

#include "THTableViewCellCritter.h"

#include "model/THCritter.h"
#include "model/THCritterCategory.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "app/THEditStep.h"
#include "util/THImageUtils.h"
#include "views/catalogue/kit/THThumbnailLoader.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The picture of a critter without one (or with an unreadable one), round, side pixels wide.
QImage roundPlaceholder(int side)
{
    const QImage image = QIcon(QStringLiteral(":/icons/no_image_available.svg")).pixmap(QSize(side, side)).toImage();
    // A corner radius of half the side turns the square into a circle: a side of 80 gives a radius
    // of 40.
    return THImageUtils::roundCornersImage(image, side / 2, QSize(side, side));
}

}

THViewControllerIdentifyCritters::THViewControllerIdentifyCritters(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("THViewControllerIdentifyCritters"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_title = new QLabel(THLocalized(QStringLiteral("IdentifyCrittersTitle")));
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(THLocalized(QStringLiteral("Search critters")));
    m_search->setClearButtonEnabled(true);
    // The field takes the keyboard only when the diver goes there (the list has it first).
    m_search->installEventFilter(this);
    // textChanged fires for typed, inserted and cleared text alike, so the clear button brings the
    // whole list back through the empty-text branch of applyFilter.
    connect(m_search, &QLineEdit::textChanged, this, &THViewControllerIdentifyCritters::applyFilter);
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // Return asks for a new critter even while the list shows matches. An empty field is
        // ignored, so no critter without a name is requested.
        if (!searchText().isEmpty())
            createNewCritter();
    });
    layout->addWidget(m_search);
    m_table = new QTableWidget(0, 1);
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(THTableViewCellCritter::thumbnailSide + 8);
    m_table->setShowGrid(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No selection highlight: a row is chosen, not selected.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // The filter sees the table's keys before the table does. With selection switched off, the
    // current cell is what Space and Return act on.
    m_table->installEventFilter(this);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { toggleRow(row); });
    layout->addWidget(m_table, 1);
}

THViewControllerIdentifyCritters::~THViewControllerIdentifyCritters()
{
    // Requests made in setThumbnail name this panel as their owner, and their callback writes to
    // m_imageCache and emits a signal, so they are cancelled before the members go.
    THThumbnailLoader::shared().cancelAll(this);
}

void THViewControllerIdentifyCritters::setDiveImages(const QList<THDiveImage *> &images)
{
    // Only stores the list: rows already shown keep their checks until they are filled again.
    m_diveImages = images;
}

void THViewControllerIdentifyCritters::awakeFromNib()
{
    // With one photo or none the title set in the constructor stays.
    if (m_diveImages.size() > 1)
        m_title->setText(THLocalized(QStringLiteral("Select the critters in these photos to identify them.")));
    m_imageCache.clear();
    refreshCritters();
}

// Shows the full list whatever the search field holds; a caller that wants the search kept applies
// the filter again afterwards, as createNewCritter does. Without a context the list ends up empty.
void THViewControllerIdentifyCritters::refreshCritters()
{
    m_allCritters.clear();
    if (m_moc)
        for (THManagedObject *object : m_moc->executeFetchRequest(THFetchRequest(THCritter::entityName())))
            m_allCritters << static_cast<THCritter *>(object);
    // Critters with equal names keep the order in which they were fetched.
    std::stable_sort(m_allCritters.begin(), m_allCritters.end(),
                     [](const THCritter *a, const THCritter *b) { return a->displayName() < b->displayName(); });
    m_filteredCritters = m_allCritters;
    reloadTable();
}

QString THViewControllerIdentifyCritters::searchText() const
{
    return m_search->text();
}

void THViewControllerIdentifyCritters::applyFilter(const QString &text)
{
    if (text.isEmpty()) {
        m_filteredCritters = m_allCritters;
    } else {
        const QString term = text.toLower();
        // The null entry is the add-new row, so matches start at row 1: a term that fits two
        // critters gives three rows. It is there even when nothing matches.
        m_filteredCritters = {nullptr};
        for (THCritter *critter : std::as_const(m_allCritters)) {
            const QString name = critter->valueForKey(THCritterKeys::name).toString();
            const QString species = critter->valueForKey(THCritterKeys::species).toString();
            THManagedObject *category = critter->objectForKey(THCritterKeys::relationshipCritterToCritterCategory);
            const QString categoryName =
                category ? category->valueForKey(THCritterCategoryKeys::name).toString() : QString();
            // A critter without a category has an empty categoryName, which cannot contain the
            // term, as the term is not empty here.
            if ((!name.isEmpty() && name.toLower().contains(term))
                || (!species.isEmpty() && species.toLower().contains(term)) || categoryName.toLower().contains(term))
                m_filteredCritters << critter;
        }
    }
    reloadTable();
}

QString THViewControllerIdentifyCritters::stateForCritter(const THCritter *critter) const
{
    // With three photos and the critter on one of them, some and all end as true and false, which
    // is the mixed state. Without photos the loop does not run and some stays false, so the answer
    // is unselected.
    bool some = false, all = true;
    for (THDiveImage *image : m_diveImages) {
        if (image->containsObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter))
            some = true;
        else
            all = false;
    }
    if (some && !all)
        return QStringLiteral("check_mixed");
    return some ? QStringLiteral("check_selected") : QStringLiteral("check_unselected");
}

THTableViewCellCritter *THViewControllerIdentifyCritters::cellAtRow(int row) const
{
    // Null for a row outside the table or without a cell; reloadRow relies on this.
    return qobject_cast<THTableViewCellCritter *>(m_table->cellWidget(row, 0));
}

void THViewControllerIdentifyCritters::reloadTable()
{
    // Read before the rows are removed, because removing them loses the current cell as well.
    const int current = m_table->currentRow();
    m_table->setRowCount(0);
    m_table->setRowCount(int(m_filteredCritters.size()));
    for (int row = 0; row < m_filteredCritters.size(); ++row) {
        auto *cell = new THTableViewCellCritter;
        fillCell(cell, row);
        m_table->setCellWidget(row, 0, cell);
    }
    // The position is restored, not the critter: after a new filter the same row may hold another
    // one. If the list has become too short, no row is current.
    if (current >= 0 && current < m_table->rowCount())
        m_table->setCurrentCell(current, 0);
}

void THViewControllerIdentifyCritters::reloadRow(int row)
{
    // Refills the existing cell instead of rebuilding the table, so the scroll position and the
    // current row stay as they are.
    if (THTableViewCellCritter *cell = cellAtRow(row)) {
        cell->prepareForReuse();
        fillCell(cell, row);
    }
}

void THViewControllerIdentifyCritters::fillCell(THTableViewCellCritter *cell, int row)
{
    // value() gives null for an index out of range as well as for the add-new entry.
    THCritter *critter = m_filteredCritters.value(row);
    if (!critter) {
        cell->setTexts(searchText(), THLocalized(QStringLiteral("Add new critter")));
        cell->buttonCreate()->show();
        cell->imageViewState()->hide();
        cell->imageViewThumbnail()->setPixmap(
            QIcon(QStringLiteral(":/icons/critter_add.svg"))
                .pixmap(QSize(THTableViewCellCritter::thumbnailSide, THTableViewCellCritter::thumbnailSide)));
        // The same cell can be filled more than once by reloadRow; without the unique connection
        // one click would then create the critter several times.
        connect(cell->buttonCreate(), &QPushButton::clicked, this, &THViewControllerIdentifyCritters::createNewCritter,
                Qt::UniqueConnection);
        return;
    }
    cell->setTexts(critter->displayName(), critter->displaySpecies());
    cell->setState(stateForCritter(critter));
    setThumbnail(cell, critter->displayImageFullPath());
}

void THViewControllerIdentifyCritters::setThumbnail(THTableViewCellCritter *cell, const QString &path)
{
    // Cached by the picture's full path: two folders may hold files of the same name.
    const QString key = path.isEmpty() ? QStringLiteral("placeholder") : path;
    const int side = 2 * THTableViewCellCritter::thumbnailSide;
    if (const auto it = m_imageCache.constFind(key); it != m_imageCache.constEnd()) {
        // A cached picture is set at once, without a request and without the thumbnailArrived
        // signal.
        cell->imageViewThumbnail()->setPixmap(QPixmap::fromImage(*it));
        return;
    }
    if (path.isEmpty()) {
        const QImage round = roundPlaceholder(side);
        m_imageCache.insert(key, round);
        cell->imageViewThumbnail()->setPixmap(QPixmap::fromImage(round));
        return;
    }
    cell->imageViewThumbnail()->setPixmap(QPixmap::fromImage(roundPlaceholder(side)));
    // The key carries the size besides the path, so the same file wanted at another size has a key
    // of its own.
    const QString loaderKey = QStringLiteral("critterpicker|%1|%2").arg(side).arg(path);
    // Filtering can remove the cell before its picture arrives. The picture is still cached then,
    // ready for the next cell that shows this critter.
    QPointer<THTableViewCellCritter> target(cell);
    THThumbnailLoader::shared().request(
        loaderKey, path,
        [side](const QString &file) { return THImageUtils::thumbnailForFile(file, QSize(side, side), side / 2); }, this,
        [this, target, key, side](const QImage &image) {
            // An unreadable file shows the placeholder and is tried again next time.
            const QImage shown = image.isNull() ? roundPlaceholder(side) : image;
            if (!image.isNull())
                m_imageCache.insert(key, image);
            if (target)
                target->imageViewThumbnail()->setPixmap(QPixmap::fromImage(shown));
            // Sent for an unreadable file too, and also when the cell is gone.
            Q_EMIT thumbnailArrived(key);
        });
}

void THViewControllerIdentifyCritters::toggleRow(int row)
{
    THCritter *critter = m_filteredCritters.value(row);
    // The add-new row is never chosen: only its create button acts.
    if (!critter || m_diveImages.isEmpty())
        return;
    // Decided over all photos before the first change. With the critter on two of three photos,
    // all is false and only the third gets it; the next toggle finds all true and takes it off the
    // three.
    bool all = true;
    for (THDiveImage *image : std::as_const(m_diveImages))
        if (!image->containsObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter)) {
            all = false;
            break;
        }
    // Every photo or none: a change the store refuses gives the step up (the diver is told why).
    THEditStep step(m_moc, THLocalized(QStringLiteral("Identify Critters")));
    for (THDiveImage *image : std::as_const(m_diveImages)) {
        if (all)
            image->removeObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
        else if (!image->containsObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter))
            image->addObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
        if (step.abandonIfRefused())
            break;
        // The delegate also hears of a photo that had the critter already; the loop ends before it
        // is told of a refused one.
        if (m_delegate)
            m_delegate->critterPickerDidUpdateImage(this, image);
    }
    if (step.end() && m_moc && m_moc->undoManager())
        m_moc->processPendingChanges();
    // Runs after a refused step too: the check is worked out again from the photos, so it shows
    // what they hold.
    reloadRow(row);
}

void THViewControllerIdentifyCritters::createNewCritter()
{
    // Taken once, so that the delegate and the filter below work with the same text.
    const QString text = searchText();
    if (m_delegate)
        m_delegate->critterPickerShouldCreateCritter(this, text);
    // Read the critters again so that the new one is listed.
    refreshCritters();
    // refreshCritters has just put back the full list, so the search is applied again to match the
    // field.
    applyFilter(text);
}

bool THViewControllerIdentifyCritters::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == m_table
            && (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Without a current row this passes -1, which toggleRow ignores.
            toggleRow(m_table->currentRow());
            return true;
        }
        // Typing in the list searches.
        if (watched == m_table && !key->text().isEmpty() && key->text().at(0).isPrint()
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Space and Return were handled above, so they never reach the field from here. Shift
            // is allowed, for capitals. Inserting the character by hand keeps the first keystroke,
            // and the textChanged it causes runs the filter.
            m_search->setFocus();
            m_search->insert(key->text());
            return true;
        }
        if (watched == m_search && key->key() == Qt::Key_Down && m_table->rowCount() > 0) {
            m_table->setFocus();
            if (m_table->currentRow() < 0)
                m_table->setCurrentCell(0, 0);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A negative x in globalPos, as in the default (-1, -1), stands for the pointer's position.
THViewControllerIdentifyCritters *THViewControllerIdentifyCritters::showPopup(
    const QList<THDiveImage *> &images, THManagedObjectContext *context,
    THViewControllerIdentifyCrittersDelegate *delegate, QWidget *parentWindow, const QSize &size,
    const QPoint &globalPos)
{
    auto *popup = new QFrame(parentWindow, Qt::Popup);
    popup->setObjectName(QStringLiteral("identifyCrittersPopup"));
    // Closing deletes the frame and with it the panel, its child, so the returned pointer is valid
    // only until then.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new THViewControllerIdentifyCritters(popup);
    panel->setDiveImages(images);
    panel->setMoc(context);
    panel->setDelegate(delegate);
    panel->awakeFromNib();
    layout->addWidget(panel);
    popup->resize(size);
    // At the pointer, kept on its screen.
    QPoint at = globalPos.x() < 0 ? QCursor::pos() : globalPos;
    if (QScreen *screen = QApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        // On a screen from 0 to 1919 with a width of 300 the largest x is 1619, so a pointer at
        // 1800 moves the pop-up to 1619. The max keeps the upper bound from falling below the
        // lower one when the pop-up is larger than the screen, a case std::clamp does not allow.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    popup->move(at);
    popup->show();
    // The list gets the keyboard, so Space works on the first row at once, while typing moves on
    // to the search field through eventFilter.
    panel->tableView()->setFocus();
    if (panel->tableView()->rowCount() > 0)
        panel->tableView()->setCurrentCell(0, 0);
    return panel;
}
