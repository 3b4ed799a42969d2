/*
 * Runs the automatic adding of photos and lists its outcomes. windowDidLoad builds the widgets and
 * starts the scanner on a worker thread, whose callbacks touch no widget: they queue closures in
 * an inbox guarded by a mutex, and a timer on the GUI thread runs them in order. The closures
 * append to m_images, and m_filtered holds the positions in that list which the selected button
 * lets through. The table model and its delegate read both lists through the controller, so a
 * table row is an index into m_filtered, not into m_images. finishedScanning ends the run and
 * allows closing.
 */
#include "THViewControllerAutoAdd.h"

#include "model/THEntityKeys.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Must hold the four text lines of the details column as well as a thumbnail about 60 units high.
constexpr int rowHeight = 76;

// Returns a null image when the resource can't be loaded. The longer side becomes size: a 60 by 30
// picture asked for at 30 comes out 30 by 15.
QImage iconImage(const QString &name, int size)
{
    const QImage image(QStringLiteral(":/icons/%1.svg").arg(name));
    return image.isNull() ? image : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}

// The table of results: three columns ("autoAddThumbnail", "autoAddStatus", "autoAddDetails")
// over the filtered results; the delegate below draws them.
class THAutoAddTableModel : public QAbstractTableModel {
public:
    explicit THAutoAddTableModel(THViewControllerAutoAdd *controller) : QAbstractTableModel(controller), m_c(controller)
    {
    }

    // A column outside 0 to 2 gives an empty string, because value() checks the range.
    static QString identifier(int column)
    {
        static const QStringList ids{QStringLiteral("autoAddThumbnail"), QStringLiteral("autoAddStatus"),
                                     QStringLiteral("autoAddDetails")};
        return ids.value(column);
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The table is flat, so a valid parent has no children.
        return parent.isValid() ? 0 : int(m_c->m_filtered.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_c->m_filtered.size())
            return {};
        // Two steps lead from row to result: with m_filtered holding 0, 3 and 4, row 1 shows
        // m_images[3].
        const THAutoAddResult &result = m_c->m_images.at(m_c->m_filtered.at(index.row()));
        if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole || role == Qt::DisplayRole) {
            if (index.column() != 2)
                return {};
            const THViewControllerAutoAdd::Details details = m_c->detailsForRow(index.row());
            // Lines a result leaves unset are dropped, so the tooltip and the accessible text have
            // no blank lines.
            QStringList lines{details.filename, details.line1, details.line2, details.line3};
            lines.removeAll(QString());
            // The display role stays empty since the delegate paints the text itself.
            return role == Qt::DisplayRole ? QVariant() : QVariant(lines.join(QLatin1Char('\n')));
        }
        // Hands the delegate the position in m_images, which it uses to fetch the result.
        if (role == Qt::UserRole)
            return m_c->m_filtered.at(index.row());
        Q_UNUSED(result);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Replaces the base class's default, which would be the section's number.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QString();
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // Called by addImage once m_filtered has grown, so the new row is the last one: with 3
    // filtered results it is row 2.
    void appendRow()
    {
        const int row = int(m_c->m_filtered.size()) - 1;
        beginInsertRows({}, row, row);
        endInsertRows();
    }
    // Covers all three columns of the row, so that a late thumbnail is painted.
    void rowChanged(int row) { Q_EMIT dataChanged(index(row, 0), index(row, 2)); }

private:
    THViewControllerAutoAdd *m_c;
};

namespace {

// Paints a row straight from the controller's results. The icons are loaded and scaled once here,
// as paint runs for every visible cell; m_status is keyed by the names that statusIconName
// returns.
class THAutoAddCellDelegate : public QStyledItemDelegate {
public:
    explicit THAutoAddCellDelegate(THViewControllerAutoAdd *controller)
        : QStyledItemDelegate(controller), m_c(controller), m_critter(iconImage(QStringLiteral("autoadd_critter"), 14))
    {
        for (const QString &name :
             {QStringLiteral("autoadd_added"), QStringLiteral("autoadd_replaced"), QStringLiteral("autoadd_skipped")})
            m_status.insert(name, iconImage(name, 24));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem base(option);
        initStyleOption(&base, index);
        // With the text cleared, the style draws the background and the selection, and the cell's
        // own content goes on top.
        base.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);
        const int imageIndex = index.data(Qt::UserRole).toInt();
        if (imageIndex < 0 || imageIndex >= m_c->images().size())
            return;
        const THAutoAddResult &result = m_c->images().at(imageIndex);
        const QRect cell = option.rect;
        painter->save();
        switch (index.column()) {
        case 0:
            // The thumbnail is reported separately from its result, so a row can be painted before
            // it has one.
            if (!result.thumbnail.isNull()) {
                // Size in logical units: a 120 pixel thumbnail with a device pixel ratio of 2
                // takes up 60 units and stays sharp.
                const QSizeF size = result.thumbnail.deviceIndependentSize();
                painter->drawImage(
                    QRectF(QPointF(cell.center().x() - size.width() / 2, cell.center().y() - size.height() / 2), size),
                    result.thumbnail);
            }
            break;
        case 1: {
            const QImage icon = m_status.value(THViewControllerAutoAdd::statusIconName(result.status));
            painter->drawImage(QPoint(cell.center().x() - icon.width() / 2, cell.center().y() - icon.height() / 2),
                               icon);
            break;
        }
        case 2: {
            const THViewControllerAutoAdd::Details details = m_c->detailsForRow(index.row());
            const bool selected = option.state & QStyle::State_Selected;
            const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
            QColor secondary = text;
            secondary.setAlphaF(0.72);
            QFont bold = option.font;
            bold.setBold(true);
            const QFontMetrics metrics(option.font);
            const int line = metrics.height() + 1;
            // Centres the block of four lines: with a line of 17 in a cell of 76, 8 units are left
            // over and the text starts 4 below the top.
            int y = cell.top() + (cell.height() - 4 * line) / 2;
            const int left = cell.left() + 6;
            const int width = cell.width() - 12;
            painter->setFont(bold);
            painter->setPen(text);
            // Elided in the middle so that the start of the name and its extension both stay
            // readable.
            painter->drawText(QRect(left, y, width, line), Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(bold).elidedText(details.filename, Qt::ElideMiddle, width));
            painter->setFont(option.font);
            painter->setPen(secondary);
            const QStringList lines{details.line1, details.line2, details.line3};
            for (int i = 0; i < 3; ++i) {
                y += line;
                int x = left;
                // The critter icon moves only the third line: an icon 14 wide shifts the text by
                // 18, and the width for eliding shrinks by the same 18.
                if (i == 2 && details.critterLine && !m_critter.isNull()) {
                    painter->drawImage(QPoint(x, y + (line - m_critter.height()) / 2), m_critter);
                    x += m_critter.width() + 4;
                }
                painter->drawText(QRect(x, y, width - (x - left), line), Qt::AlignLeft | Qt::AlignVCenter,
                                  metrics.elidedText(lines.at(i), Qt::ElideRight, width - (x - left)));
            }
            break;
        }
        default:
            break;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The height never falls below rowHeight, whatever the style suggests for the item.
        return {index.column() == 2 ? 400 : 72, qMax(rowHeight, QStyledItemDelegate::sizeHint(option, index).height())};
    }

private:
    THViewControllerAutoAdd *m_c;
    QImage m_critter;
    QHash<QString, QImage> m_status;
};

}

// Makes no widgets; they come in windowDidLoad, after the inputs are set. Methods that can run
// before that check their widget pointers for null.
THViewControllerAutoAdd::THViewControllerAutoAdd(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("THViewControllerAutoAdd"));
    setWindowTitle(THLocalized(QStringLiteral("AutoAddWindowTitle")));
    setWindowModality(Qt::WindowModal);
}

THViewControllerAutoAdd::~THViewControllerAutoAdd()
{
    // The worker reads m_cancel and posts into the inbox through a plain pointer to this object,
    // so it must have ended before any member goes. Work still queued at this point is dropped
    // without being run.
    m_cancel = true;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void THViewControllerAutoAdd::windowDidLoad()
{
    // A second call would add another layout and start another scan.
    if (m_loaded)
        return;
    m_loaded = true;
    resize(760, 560);
    auto *layout = new QVBoxLayout(this);

    // The filter buttons.
    auto *header = new QHBoxLayout;
    // The first member is a reference to the controller's own pointer, so the loop below fills the
    // four button fields directly.
    struct Button {
        THAutoAddHeaderButton *&button;
        const char *icon;
        const char *title;
        const char *name;
    };
    for (const Button &b : {Button{m_buttonAll, "autoadd_all", "All", "buttonAll"},
                            Button{m_buttonAdded, "autoadd_added", "Added", "buttonAdded"},
                            Button{m_buttonReplaced, "autoadd_replaced", "Replaced", "buttonReplaced"},
                            Button{m_buttonSkipped, "autoadd_skipped", "Skipped", "buttonSkipped"}}) {
        b.button = new THAutoAddHeaderButton;
        b.button->setObjectName(QString::fromLatin1(b.name));
        b.button->setIcon(iconImage(QString::fromLatin1(b.icon), 30));
        b.button->setBaseTitle(THLocalized(QString::fromLatin1(b.title)));
        b.button->setDelegate(this);
        header->addWidget(b.button);
    }
    m_buttonAll->setSelected(true);
    m_selectedButton = m_buttonAll;
    layout->addLayout(header);

    m_model = new THAutoAddTableModel(this);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("autoAddTable"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new THAutoAddCellDelegate(this));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_table->horizontalHeader()->resizeSection(0, 76);
    m_table->horizontalHeader()->resizeSection(1, 40);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto *footer = new QHBoxLayout;
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("autoAddProgress"));
    // An empty range makes the bar show plain activity until the first progress report brings a
    // total.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progressLabel = new QLabel(THLocalized(QStringLiteral("AutoAddScanning")));
    m_progressLabel->setObjectName(QStringLiteral("autoAddProgressLabel"));
    m_buttonCancel = new QPushButton(THLocalized(QStringLiteral("Cancel")));
    m_buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    m_buttonClose = new QPushButton(THLocalized(QStringLiteral("Close")));
    m_buttonClose->setObjectName(QStringLiteral("buttonClose"));
    m_buttonClose->setEnabled(false);
    // Neither button reacts to Enter by default during the scan; finishedScanning makes Close the
    // default.
    m_buttonClose->setAutoDefault(false);
    m_buttonCancel->setAutoDefault(false);
    connect(m_buttonCancel, &QPushButton::clicked, this, [this] { cancelScan(); });
    connect(m_buttonClose, &QPushButton::clicked, this, [this] { close(); });
    m_buttonClose->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_buttonCancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(m_progressLabel, 1);
    footer->addWidget(m_progress, 2);
    footer->addWidget(m_buttonCancel);
    footer->addWidget(m_buttonClose);
    layout->addLayout(footer);

    m_images.clear();
    const qreal ratio = devicePixelRatioF();
    // In device pixels: 60 logical units at a ratio of 2 ask for 120 by 120.
    m_thumbnailSize = QSize(qRound(60 * ratio), qRound(60 * ratio));

    // The scan, on a worker of its own; everything it reports comes back to this thread in order.
    THAutoAddScanner::Input input;
    input.coordinator = m_context ? m_context->persistentStoreCoordinator() : nullptr;
    input.paths = m_paths;
    input.offset = m_offset;
    // The diver is passed as a uuid, not as an object, because objects of the main context belong
    // to the GUI thread.
    input.diverUuid = m_filterDiver ? m_filterDiver->valueForKey(THDiverKeys::uuid).toString() : QString();
    input.thumbnailSize = m_thumbnailSize;
    input.devicePixelRatio = ratio;
    // With no store there is nothing to scan. The run ends at once, and scanFinished is emitted
    // before this method returns, so listeners must be connected earlier.
    if (!input.coordinator) {
        finishedScanning();
        return;
    }
    // Set before the thread starts; from here until finishedScanning the window refuses to close.
    m_scanning = true;
    // Everything the worker reports goes through the inbox, in order.
    m_inboxTimer = new QTimer(this);
    m_inboxTimer->setInterval(20);
    connect(m_inboxTimer, &QTimer::timeout, this, [this] { drainInbox(); });
    m_inboxTimer->start();
    THViewControllerAutoAdd *self = this;
    THAutoAddScanner::Callbacks callbacks;
    // The callbacks run on the worker. Each closure captures its data by value, because it runs
    // later, when the scanner's arguments may be gone.
    callbacks.result = [self](int, const THAutoAddResult &result) {
        self->post([self, result] { self->addImage(result); });
    };
    callbacks.thumbnail = [self](int index, const QImage &thumbnail) {
        self->post([self, index, thumbnail] { self->setThumbnail(index, thumbnail); });
    };
    // Progress skips the queue: a newer pair overwrites one not yet shown, so a fast scan doesn't
    // pile up label updates.
    callbacks.progress = [self](int done, int found) {
        QMutexLocker lock(&self->m_inboxMutex);
        self->m_pendingProgress = std::make_pair(done, found);
    };
    // The merge changes the main context, so it too must wait for the GUI thread. Going through
    // the same queue, it keeps its place relative to the results and the end.
    callbacks.saved = [self](const THSaveChanges &changes) {
        self->post([self, changes] {
            if (self->m_context)
                self->m_context->mergeChangesFromContextDidSave(changes);
        });
    };
    // Must be the scanner's last report: finishedScanning stops the inbox timer, and later work
    // would run only if the current turn had time left.
    callbacks.finished = [self](const QString &error) { self->post([self, error] { self->finishedScanning(error); }); };
    // Input, callbacks and saver are copied into the thread, but the cancel flag is passed by
    // address so that a later cancelScan is seen. That is why the destructor waits.
    m_thread = QThread::create([input, callbacks, saver = m_saver, cancel = &m_cancel] {
        THAutoAddScanner::run(input, callbacks, *cancel, saver);
    });
    m_thread->start();
}

// Called from the worker; the lock covers just the push.
void THViewControllerAutoAdd::post(std::function<void()> work)
{
    QMutexLocker lock(&m_inboxMutex);
    m_inbox.push_back(std::move(work));
}

void THViewControllerAutoAdd::drainInbox()
{
    QElapsedTimer budget;
    budget.start();
    std::optional<std::pair<int, int>> progress;
    {
        QMutexLocker lock(&m_inboxMutex);
        // Taking the pair empties the slot, so the bar isn't redrawn when nothing new has come.
        progress = std::exchange(m_pendingProgress, std::nullopt);
    }
    if (progress && m_progress) {
        // The range is set each time since the total comes with the report: 12 done of 40 gives a
        // range of 0 to 40 and a value of 12.
        m_progress->setRange(0, progress->second);
        m_progress->setValue(progress->first);
        m_progressLabel->setText(
            THLocalized(QStringLiteral("AutoAddProgress")).arg(progress->first).arg(progress->second));
    }
    // About 15 ms of work per turn; the rest waits for the next one.
    while (budget.elapsed() < 15) {
        std::function<void()> work;
        {
            // The lock is released before the work runs, so the worker can go on posting while a
            // row is added. The time is checked between items, so a single slow one can overrun
            // the budget.
            QMutexLocker lock(&m_inboxMutex);
            if (m_inbox.empty())
                return;
            work = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        work();
    }
}

// Just raises the flag. m_scanning stays true until the worker's finished report is taken in, so
// the window can't be closed in between.
void THViewControllerAutoAdd::cancelScan()
{
    m_cancel = true;
    if (m_buttonCancel)
        m_buttonCancel->setEnabled(false);
}

// The selected button itself is the filter, compared by pointer; with All selected none of the
// tests match and every result passes.
bool THViewControllerAutoAdd::passesFilter(const THAutoAddResult &result) const
{
    if (m_selectedButton == m_buttonAdded)
        return result.status == THAutoAddStatusAdded;
    if (m_selectedButton == m_buttonReplaced)
        return result.status == THAutoAddStatusReplaced;
    if (m_selectedButton == m_buttonSkipped)
        return THAutoAddStatusIsSkipped(result.status);
    return true;
}

// A result that is neither added nor replaced counts as skipped, failed copies included, so the
// three totals add up to the number of images. The result goes into m_images first because
// m_filtered stores its position there.
void THViewControllerAutoAdd::addImage(const THAutoAddResult &result)
{
    if (result.status == THAutoAddStatusAdded)
        ++m_totalAdded;
    else if (result.status == THAutoAddStatusReplaced)
        ++m_totalReplaced;
    else
        ++m_totalSkipped;
    m_images.append(result);
    if (passesFilter(result)) {
        m_filtered.append(int(m_images.size()) - 1);
        if (m_model)
            m_model->appendRow();
    }
    updateStatus();
    // Emitted for each result, even one the current filter hides.
    Q_EMIT resultFiled(int(m_images.size()) - 1);
}

// The index is a position in m_images, so the result must have been filed first; an unknown index
// is ignored. The picture is kept even when the row is filtered out, ready for a change of filter.
void THViewControllerAutoAdd::setThumbnail(int index, const QImage &thumbnail)
{
    if (index < 0 || index >= m_images.size())
        return;
    m_images[index].thumbnail = thumbnail;
    const qsizetype row = m_filtered.indexOf(index);
    if (row >= 0 && m_model)
        m_model->rowChanged(int(row));
}

// Rebuilds the positions in ascending order, which keeps rows in order of arrival. The caller must
// then reset the model.
void THViewControllerAutoAdd::updateFilteredImages()
{
    m_filtered.clear();
    for (int i = 0; i < m_images.size(); ++i)
        if (passesFilter(m_images.at(i)))
            m_filtered.append(i);
}

void THViewControllerAutoAdd::updateStatus()
{
    if (!m_buttonAll)
        return;
    // The counts cover all results and don't depend on the selected filter.
    m_buttonAll->setCount(m_images.size());
    m_buttonAdded->setCount(m_totalAdded);
    m_buttonReplaced->setCount(m_totalReplaced);
    m_buttonSkipped->setCount(m_totalSkipped);
}

void THViewControllerAutoAdd::buttonWasClicked(THAutoAddHeaderButton *button)
{
    // The selection must change before the list is rebuilt, because passesFilter reads it.
    m_selectedButton = button;
    for (THAutoAddHeaderButton *b : {m_buttonAll, m_buttonAdded, m_buttonReplaced, m_buttonSkipped})
        if (b)
            b->setSelected(b == button);
    updateFilteredImages();
    if (m_model)
        m_model->reset();
}

// Ends the run on the GUI thread, with or without a scan having started. The state is cleared and
// Close enabled before the alert for a failed save appears.
void THViewControllerAutoAdd::finishedScanning(const QString &saveError)
{
    m_scanning = false;
    if (m_inboxTimer)
        m_inboxTimer->stop();
    m_saveError = saveError;
    if (m_buttonClose) {
        m_buttonClose->setEnabled(true);
        m_buttonClose->setDefault(true);
        m_buttonClose->setFocus();
    }
    if (m_buttonCancel)
        m_buttonCancel->hide();
    if (m_progress)
        m_progress->hide();
    if (m_progressLabel)
        m_progressLabel->setText(saveError.isEmpty() ? QString()
                                                     : THLocalized(QStringLiteral("AutoAddSaveFailed")).arg(saveError));
    if (!saveError.isEmpty())
        THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("AutoAddSaveFailedTitle")),
                                             THLocalized(QStringLiteral("AutoAddSaveFailed")).arg(saveError));
    // A failed save counts as nothing added, whatever the totals say. Otherwise 2 added and 1
    // replaced give 3 and the plural text.
    const unsigned long n = saveError.isEmpty() ? m_totalAdded + m_totalReplaced : 0;
    const QString body = n == 0   ? THLocalized(QStringLiteral("AutoAddCompleteNone"))
                         : n == 1 ? THLocalized(QStringLiteral("AutoAddCompleteOne"))
                                  : THLocalized(QStringLiteral("AutoAddCompleteN")).arg(n);
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("AutoAddComplete")), body);
    updateStatus();
    Q_EMIT scanFinished();
}

// Any status other than added or replaced gets the skipped icon. The names must match the keys the
// cell delegate loads.
QString THViewControllerAutoAdd::statusIconName(unsigned status)
{
    if (status == THAutoAddStatusAdded)
        return QStringLiteral("autoadd_added");
    if (status == THAutoAddStatusReplaced)
        return QStringLiteral("autoadd_replaced");
    return QStringLiteral("autoadd_skipped");
}

// Looks the dive and its site up in the main context on each call, so the text follows the current
// data. A row out of range gives empty details.
THViewControllerAutoAdd::Details THViewControllerAutoAdd::detailsForRow(int row) const
{
    Details details;
    const int index = m_filtered.value(row, -1);
    if (index < 0)
        return details;
    const THAutoAddResult &result = m_images.at(index);
    details.filename = result.filename;
    auto *dive = m_context && !result.dive.isNull()
                     ? dynamic_cast<THDive *>(m_context->existingObjectWithID(result.dive))
                     : nullptr;
    // Handled before the missing-dive case, so the reason for the failure is shown even when no
    // dive can be found.
    if (result.status == THAutoAddStatusCopyFailed) {
        details.line2 =
            dive ? m_dateFormatter.toString(dive->date(), QStringLiteral("d MMM yyyy, HH:mm:ss")) : QString();
        details.line3 = THLocalized(QStringLiteral("AutoAddCopyFailed")).arg(result.failure);
        return details;
    }
    // A result whose dive can't be found in the context, or which has no context to look in, is
    // also reported as having no matching dive.
    if (result.status == THAutoAddStatusNoDive || result.status == THAutoAddStatusNoDate || !dive) {
        details.line3 = THLocalized(result.status == THAutoAddStatusNoDate ? QStringLiteral("Image contains no date")
                                                                           : QStringLiteral("No matching dive"));
        return details;
    }
    const QString date = m_dateFormatter.toString(dive->date(), QStringLiteral("d MMM yyyy, HH:mm:ss"));
    const auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite));
    QString siteText = site ? site->formattedDisplayNameReverse() : QString();
    if (siteText.isEmpty())
        siteText = THLocalized(QStringLiteral("No Site"));
    // Critters take the third line and push date and site up by one; without them the first line
    // stays empty. critterLine tells the delegate to draw the icon.
    if (!result.critters.isEmpty()) {
        details.line1 = date;
        details.line2 = siteText;
        details.line3 = critterStringForRow(result);
        details.critterLine = true;
    } else {
        details.line2 = date;
        details.line3 = siteText;
    }
    return details;
}

QString THViewControllerAutoAdd::critterStringForRow(const THAutoAddResult &result) const
{
    QStringList names;
    // Critters the context can't find are left out, so the text can name fewer than the result
    // holds.
    for (const THManagedObjectID &id : result.critters)
        if (auto *critter = m_context ? dynamic_cast<THCritter *>(m_context->existingObjectWithID(id)) : nullptr)
            names.append(critter->displayName());
    return names.join(QStringLiteral(", "));
}

// Hides QWidget::close, so the Close button and Escape come through here. It does nothing while a
// scan runs.
void THViewControllerAutoAdd::close()
{
    if (m_scanning)
        return;
    done(1);
}

void THViewControllerAutoAdd::keyPressEvent(QKeyEvent *event)
{
    // Escape cancels a running scan; the window stays until Close.
    if (event->key() == Qt::Key_Escape) {
        // Handled here and not passed on, since QDialog would reject the dialog on Escape, even in
        // the middle of a scan.
        if (m_scanning)
            cancelScan();
        else
            close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void THViewControllerAutoAdd::closeEvent(QCloseEvent *event)
{
    // Refuses close requests from the window system, such as the title bar's button, until the
    // scan has ended.
    if (m_scanning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
