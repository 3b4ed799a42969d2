/*
 * Lets the user review dive sites read from files against those of the logbook, then applies the
 * chosen actions. matchSites() compares entries on another thread, and its results join m_proxies
 * through addProxies(); setProxies() fills the list directly. reloadData() derives m_filtered, the
 * indexes of the rows to show, which Rows reads and Cells draws. A choice in the action column
 * travels from the editor through Rows::setData() to toggleAction(), which changes the proxy.
 * importData() applies the shown rows as one undo step once no matching is running, and done()
 * ends the review and cancels what still runs.
 */
#include "THViewControllerSiteImporter.h"

#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities+Edits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// "<a>, <b>" with absent parts left empty.
QString joined(const QString &a, const QString &b)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a place name is left
    // as it is.
    return QStringLiteral("%1, %2").arg(a, b);
}

}

// Three labels above one another. The table does not create one for each row: Cells borrows the
// fonts of a single instance, and the dialog takes the row height from another.
THTableViewCellSite::THTableViewCellSite(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(1);
    m_name = new QLabel(this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_location = new QLabel(this);
    m_gps = new QLabel(this);
    QFont small = m_gps->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_gps->setFont(small);
    m_gps->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel *label : {m_name, m_location, m_gps}) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        layout->addWidget(label);
    }
}

THTableViewCellSiteAction::THTableViewCellSiteAction(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    m_popup = new QComboBox(this);
    // The order is a contract: toggleAction() reads index 0 as create, 1 as update and anything
    // else as skip, and Rows::actionTitles() lists the same order.
    m_popup->addItems({THLocalized(QStringLiteral("SiteImportActionCreate")),
                       THLocalized(QStringLiteral("SiteImportActionUpdateGPS")),
                       THLocalized(QStringLiteral("SiteImportActionSkip"))});
    layout->addStretch(1);
    layout->addWidget(m_popup);
    layout->addStretch(1);
}

// The rows shown: the proxies of the filtered list, each cell's texts taken when it is drawn.
class THViewControllerSiteImporter::Rows : public QAbstractTableModel {
public:
    // The values are the table's section numbers; the header keys and the resize modes set in the
    // dialog's constructor follow the same order.
    enum Column { FileSite, ExistingSite, Action };
    // The three lines of a site cell, as a list of texts.
    static constexpr int LinesRole = Qt::UserRole + 1;

    explicit Rows(THViewControllerSiteImporter *owner) : QAbstractTableModel(owner), m_owner(owner) {}

    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A table has no child rows, so a valid parent answers zero.
        return parent.isValid() ? 0 : int(m_owner->m_filtered.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        static const char *const keys[] = {"SiteImportColumnFile", "SiteImportColumnExisting",
                                           "SiteImportColumnAction"};
        return section >= 0 && section < 3 ? THLocalized(QString::fromLatin1(keys[section])) : QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Only the action cells are editable, so the table's broad edit triggers open no editor on
        // the site cells.
        Qt::ItemFlags f = Qt::ItemIsEnabled;
        if (index.column() == Action)
            f |= Qt::ItemIsEditable;
        return f;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_owner->m_filtered.size())
            return QVariant();
        // Two steps lead to the proxy: with m_filtered holding 0, 2, 5, row 1 shows m_proxies[2].
        const THDiveSiteProxy &proxy = m_owner->m_proxies.at(m_owner->m_filtered.at(index.row()));
        if (index.column() == Action) {
            // The action's number doubles as the index of its title; anything above 2 is shown as
            // the last one, skip.
            const int item = int(qMin(proxy.action, 2u));
            if (role == Qt::EditRole)
                return item;
            if (role == Qt::DisplayRole)
                return actionTitles().value(item);
            return QVariant();
        }
        if (role != LinesRole && role != Qt::DisplayRole)
            return QVariant();
        const QStringList lines = index.column() == FileSite ? fileLines(proxy) : existingLines(proxy);
        return role == LinesRole ? QVariant(lines) : QVariant(lines.join(QLatin1Char('\n')));
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.column() != Action || role != Qt::EditRole)
            return false;
        // toggleAction() has the last word on what is stored: an update asked for on a row without
        // a site becomes create. The view then reads the cell back through data() instead of
        // keeping the value passed in.
        m_owner->toggleAction(index.row(), value.toInt());
        Q_EMIT dataChanged(index, index);
        return true;
    }

    static QStringList actionTitles()
    {
        return {THLocalized(QStringLiteral("SiteImportActionCreate")),
                THLocalized(QStringLiteral("SiteImportActionUpdateGPS")),
                THLocalized(QStringLiteral("SiteImportActionSkip"))};
    }

private:
    static QStringList fileLines(const THDiveSiteProxy &proxy)
    {
        return {proxy.name, joined(proxy.location, proxy.country),
                QString::asprintf("%.5f, %.5f", proxy.gpsLat, proxy.gpsLon)};
    }
    static QStringList existingLines(const THDiveSiteProxy &proxy)
    {
        // Still three lines, with the notice in the middle one, so that it stands where the place
        // is drawn for a matched site.
        if (!proxy.site)
            return {QString(), THLocalized(QStringLiteral("SiteImportNone")), QString()};
        return {proxy.site->valueForKey(THDiveSiteKeys::name).toString(),
                joined(proxy.site->valueForKey(THDiveSiteKeys::location).toString(),
                       proxy.site->valueForKey(THDiveSiteKeys::country).toString()),
                proxy.site->displayGPS()};
    }

    // Also the model's parent, so the pointer stays valid for as long as the model is in use.
    THViewControllerSiteImporter *m_owner;
};

// Draws the site cells in the fonts of a THTableViewCellSite and edits the action with a
// THTableViewCellSiteAction, so that only the rows on screen cost anything.
class THViewControllerSiteImporter::Cells : public QStyledItemDelegate {
public:
    explicit Cells(QObject *parent) : QStyledItemDelegate(parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() == Rows::Action) {
            // Only a picture of a combo box is painted: first the frame and arrow, then the text.
            // The real one exists while the cell is being edited.
            QStyleOptionComboBox box;
            box.rect = option.rect.adjusted(6, 6, -6, -6);
            box.state = option.state | QStyle::State_Enabled;
            box.currentText = index.data(Qt::DisplayRole).toString();
            const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
            style->drawComplexControl(QStyle::CC_ComboBox, &box, painter, option.widget);
            style->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, option.widget);
            return;
        }
        // The three lines as a site cell shows them: the name in bold, the place, the position
        // smaller and paler.
        const QStringList lines = index.data(Rows::LinesRole).toStringList();
        // The same insets as the layout margins of THTableViewCellSite, and below the same
        // one-pixel spacing, so the text fits the row height taken from that widget.
        const QRect box = option.rect.adjusted(6, 3, -6, -3);
        QFont bold = m_cell.textFieldName()->font();
        bold.setBold(true);
        const QFont fonts[] = {bold, m_cell.textFieldLocation()->font(), m_cell.textFieldGPS()->font()};
        const QPalette palette = option.palette;
        const QColor colours[] = {palette.color(QPalette::Text), palette.color(QPalette::Text),
                                  palette.color(QPalette::PlaceholderText)};
        painter->save();
        painter->setClipRect(option.rect);
        int y = box.top();
        for (int i = 0; i < 3; ++i) {
            const QFontMetrics metrics(fonts[i]);
            painter->setFont(fonts[i]);
            painter->setPen(colours[i]);
            const QRect line(box.left(), y, box.width(), metrics.height());
            // value(i) gives an empty text for an absent line, and a text too long for the column
            // ends in an ellipsis.
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(lines.value(i), Qt::ElideRight, line.width()));
            y += metrics.height() + 1;
        }
        painter->restore();
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        if (index.column() != Rows::Action)
            return nullptr;
        auto *editor = new THTableViewCellSiteAction(parent);
        editor->setAutoFillBackground(true);
        // A choice is taken at once, as the pop-up of a row is.
        connect(editor->popupAction(), &QComboBox::activated, this, [this, editor] {
            // The order matters: committing makes the view call setModelData(), which needs the
            // editor that closing gives up. The casts are there because createEditor() is const
            // and the signals are not.
            Q_EMIT const_cast<Cells *>(this)->commitData(editor);
            Q_EMIT const_cast<Cells *>(this)->closeEditor(editor);
        });
        // The click that opens the editor also opens its pop-up.
        QTimer::singleShot(0, editor->popupAction(), &QComboBox::showPopup);
        return editor;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // Setting the index from code does not emit activated(), so filling the editor does not
        // commit and close it.
        if (auto *cell = qobject_cast<THTableViewCellSiteAction *>(editor))
            cell->popupAction()->setCurrentIndex(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *cell = qobject_cast<THTableViewCellSiteAction *>(editor))
            model->setData(index, cell->popupAction()->currentIndex(), Qt::EditRole);
    }
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        editor->setGeometry(option.rect);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Measured on a temporary widget, as the cell itself has none until it is edited.
        if (index.column() == Rows::Action)
            return THTableViewCellSiteAction().sizeHint();
        return QStyledItemDelegate::sizeHint(option, index);
    }

private:
    // Never shown; it only supplies the fonts for paint().
    THTableViewCellSite m_cell;
};

THViewControllerSiteImporter::THViewControllerSiteImporter(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("THViewControllerSiteImporter"));
    setWindowTitle(THLocalized(QStringLiteral("SiteImportTitle")));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(THLocalized(QStringLiteral("SiteImportIntro"))));

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tableViewSites"));
    m_rows = new Rows(this);
    m_table->setModel(m_rows);
    // A view does not take ownership of its delegate, hence the table as parent; the model
    // likewise belongs to the dialog.
    m_table->setItemDelegate(new Cells(m_table));
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    m_table->horizontalHeader()->resizeSection(2, THTableViewCellSiteAction().sizeHint().width() + 12);
    // Every row is as high as a site cell: the view then never measures its rows one by one.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(qMax(THTableViewCellSite().sizeHint().height(), 48));
    m_table->setMinimumSize(720, 320);
    layout->addWidget(m_table, 1);

    auto *progressRow = new QHBoxLayout;
    m_progressLabel = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("matchingProgress"));
    progressRow->addWidget(m_progressLabel);
    progressRow->addWidget(m_progress, 1);
    layout->addLayout(progressRow);
    m_progressLabel->hide();
    m_progress->hide();

    auto *bottom = new QHBoxLayout;
    m_createMissing = new QCheckBox(THLocalized(QStringLiteral("SiteImportCreateMissing")), this);
    // Checked before its signal is connected below, so this starts no reload.
    m_createMissing->setChecked(true);
    m_cancel = new QPushButton(THLocalized(QStringLiteral("Cancel")), this);
    m_import = new QPushButton(THLocalized(QStringLiteral("SiteImportImport")), this);
    m_import->setDefault(true);
    bottom->addWidget(m_createMissing);
    bottom->addStretch(1);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_import);
    layout->addLayout(bottom);

    connect(m_createMissing, &QCheckBox::toggled, this, [this](bool on) { toggleCreateMissingSites(on); });
    connect(m_import, &QPushButton::clicked, this, [this] { importData(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
}

void THViewControllerSiteImporter::setProxies(const QList<THDiveSiteProxy> &proxies)
{
    // The list is taken as it stands; unlike addProxies(), no contest is settled here.
    m_proxies = proxies;
    reloadData();
}

void THViewControllerSiteImporter::addProxies(const QList<THDiveSiteProxy> &proxies)
{
    m_proxies += proxies;
    // Runs over the whole list and not just the new rows, because a later batch can compete with
    // an earlier one.
    THSiteImport::settleContest(m_proxies);
    reloadData();
}

void THViewControllerSiteImporter::matchSites(const QList<THSitesListEntry> &entries, const QList<THDiveSite *> &sites)
{
    // The sites as the other thread reads them, and as ids to find them again afterwards.
    QList<THManagedObjectID> ids;
    ids.reserve(sites.size());
    // Each pointer is followed, so the list must hold no null. The ids keep the order of the
    // sites, which the results rely on below.
    for (THDiveSite *site : sites)
        ids.append(site->objectID());
    // Several matchings may run at once; the count goes up before the start, so the buttons stay
    // off until the last one has reported.
    ++m_matching;
    // The bar counts in int, so larger totals are capped. An empty list gives the range 0 to 0,
    // which Qt shows as a busy bar.
    m_progress->setRange(0, int(qMin<qsizetype>(entries.size(), INT_MAX)));
    m_progress->setValue(0);
    updateMatchingState();
    // The worker is kept so that done() can cancel it.
    m_matchings.push_back(THSiteImport::matchInBackground(
        entries, THSiteImport::siteRecords(sites), this,
        [this](qsizetype count, qsizetype total) {
            if (m_ended)
                return;
            m_progress->setValue(int(qMin<qsizetype>(count, INT_MAX)));
            m_progressLabel->setText(THLocalized(QStringLiteral("SiteImportMatching")).arg(count).arg(total));
        },
        [this, ids](std::optional<QList<THSiteMatch>> matches) {
            // Counted down before the test for an ended review, so that the number stays right on
            // either path.
            --m_matching;
            // A review that has ended (it is being let go) takes nothing more.
            if (m_ended)
                return;
            // A matching that brings no result adds no rows, but the bar and the buttons are still
            // updated.
            if (matches) {
                QList<THDiveSite *> found;
                found.reserve(ids.size());
                for (const THManagedObjectID &id : ids)
                    found.append(m_context ? dynamic_cast<THDiveSite *>(m_context->existingObjectWithID(id)) : nullptr);
                addProxies(THSiteImport::proxiesForMatches(*matches, found));
            }
            updateMatchingState();
            // Checked when the last matching has reported, so an empty first batch does not close
            // the dialog while a second is running.
            if (m_matching == 0 && m_proxies.isEmpty()) {
                THLog(QStringLiteral("[WC] Site import: nothing to review"));
                // Copied to a local first, so that the call after done() does not depend on what
                // closing does to the dialog.
                std::function<void()> nothingFound = m_nothingFound;
                done(QDialog::Rejected);
                if (nothingFound)
                    nothingFound();
            }
        }));
}

void THViewControllerSiteImporter::updateMatchingState()
{
    const bool matching = m_matching > 0;
    m_progress->setVisible(matching);
    m_progressLabel->setVisible(matching);
    // Only an empty label gets the starting text: a further matching does not wipe the count
    // already shown. Clearing it at the end lets the next run start from zero.
    if (matching && m_progressLabel->text().isEmpty())
        m_progressLabel->setText(THLocalized(QStringLiteral("SiteImportMatching")).arg(0).arg(m_progress->maximum()));
    if (!matching)
        m_progressLabel->clear();
    // Importing now would apply a list that is still growing.
    m_import->setEnabled(!matching);
    m_createMissing->setEnabled(!matching);
}

void THViewControllerSiteImporter::done(int result)
{
    // A matching still running is of no more use.
    m_ended = true;
    // QDialog sends accept(), reject() and the Escape key through done(), so they all arrive here.
    // The flag is set first: a callback that still comes in finds it and leaves.
    for (const THWorker &matching : m_matchings)
        matching.cancel();
    QDialog::done(result);
}

void THViewControllerSiteImporter::toggleAction(int row, int item)
{
    if (row < 0 || row >= m_filtered.size())
        return;
    // The choice is stored in the proxy and not in the row, so it survives the rebuilding of
    // m_filtered in reloadData().
    THDiveSiteProxy &proxy = m_proxies[m_filtered.at(row)];
    if (item == 0) {
        proxy.action = THSiteImportActionCreate;
    } else if (item == 1) {
        if (proxy.site) {
            proxy.action = THSiteImportActionUpdateGPS;
        } else {
            // The pop-up shows create again: the row is drawn from the proxy.
            proxy.action = THSiteImportActionCreate;
        }
    } else {
        proxy.action = THSiteImportActionSkip;
    }
    const QModelIndex cell = m_rows->index(row, Rows::Action);
    // Redraws this one cell; a reset of the model would be needed only if the set of rows changed.
    Q_EMIT m_rows->dataChanged(cell, cell);
}

void THViewControllerSiteImporter::toggleCreateMissingSites(bool on)
{
    // A click has already changed the box, so this acts when the method is called from code. The
    // blocker keeps toggled() from calling the method a second time.
    if (m_createMissing->isChecked() != on) {
        QSignalBlocker block(m_createMissing);
        m_createMissing->setChecked(on);
    }
    reloadData();
}

void THViewControllerSiteImporter::importData()
{
    // The button is disabled during a matching, but the method can also be called directly.
    if (isMatching())
        return;
    QList<THDiveSiteProxy> chosen;
    // Rows hidden by the filter are not applied, whatever action their proxies hold.
    for (int index : std::as_const(m_filtered))
        chosen.append(m_proxies.at(index));
    int createdFromKML = 0;
    bool fromKML = false;
    if (m_context) {
        THUndoManager *undo = m_context->undoManager();
        // Earlier changes of this turn stay their own step.
        m_context->processPendingChanges();
        if (undo)
            undo->beginUndoGrouping();
        // Noted before the import, so that only a refusal that arises during it counts against it.
        const bool refusedBefore = !m_context->insertRefusal().isNull();
        QList<THDiveSiteProxy> kml;
        QList<THDiveSiteProxy> lists;
        // Split so that the number returned by the second apply() covers the KML rows alone; both
        // calls fall in the same undo grouping.
        for (const THDiveSiteProxy &proxy : std::as_const(chosen))
            (proxy.fromKML ? kml : lists).append(proxy);
        THSiteImport::apply(lists, m_context);
        createdFromKML = THSiteImport::apply(kml, m_context);
        fromKML = !kml.isEmpty();
        if (!refusedBefore && !m_context->insertRefusal().isNull()) {
            // A logbook that cannot take a new site takes none of the import.
            THUtilities::abandonEdit(m_context, undo != nullptr);
            // Leaves as a rejected review, and m_applied is not called.
            done(QDialog::Rejected);
            return;
        }
        if (undo) {
            undo->setActionName(THLocalized(QStringLiteral("SiteImportUndoName")));
            undo->endUndoGrouping();
        }
        THLog(QStringLiteral("[WC] Site import applied %1 row(s)").arg(chosen.size()));
    }
    // Closes before reporting. Without a context nothing has been applied, and the callback
    // receives 0 and false.
    done(QDialog::Accepted);
    if (m_applied)
        m_applied(createdFromKML, fromKML);
}

void THViewControllerSiteImporter::cancel()
{
    done(QDialog::Rejected);
}

void THViewControllerSiteImporter::reloadData()
{
    // m_filtered holds positions in m_proxies, so it has to be built again whenever that list is
    // replaced or extended, or the check box changes.
    m_filtered = THSiteImport::visibleRows(m_proxies, m_createMissing->isChecked());
    m_rows->reset();
}
