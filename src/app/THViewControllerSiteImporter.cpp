#include "THViewControllerSiteImporter.h"

#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// "<a>, <b>" with absent parts left empty.
QString joined(const QString &a, const QString &b)
{
    return QStringLiteral("%1, %2").arg(a, b);
}

}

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
    m_popup->addItems({THLocalized(QStringLiteral("SiteImportActionCreate")),
                       THLocalized(QStringLiteral("SiteImportActionUpdateGPS")),
                       THLocalized(QStringLiteral("SiteImportActionSkip"))});
    layout->addStretch(1);
    layout->addWidget(m_popup);
    layout->addStretch(1);
}

THViewControllerSiteImporter::THViewControllerSiteImporter(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("THViewControllerSiteImporter"));
    setWindowTitle(THLocalized(QStringLiteral("SiteImportTitle")));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(THLocalized(QStringLiteral("SiteImportIntro"))));

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("tableViewSites"));
    m_table->setHorizontalHeaderLabels({THLocalized(QStringLiteral("SiteImportColumnFile")),
                                        THLocalized(QStringLiteral("SiteImportColumnExisting")),
                                        THLocalized(QStringLiteral("SiteImportColumnAction"))});
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->setMinimumSize(720, 320);
    layout->addWidget(m_table, 1);

    auto *bottom = new QHBoxLayout;
    m_createMissing = new QCheckBox(THLocalized(QStringLiteral("SiteImportCreateMissing")), this);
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
    m_proxies = proxies;
    reloadData();
}

void THViewControllerSiteImporter::addProxies(const QList<THDiveSiteProxy> &proxies)
{
    m_proxies += proxies;
    THSiteImport::settleContest(m_proxies);
    reloadData();
}

void THViewControllerSiteImporter::toggleAction(int row, int item)
{
    if (row < 0 || row >= m_filtered.size())
        return;
    THDiveSiteProxy &proxy = m_proxies[m_filtered.at(row)];
    if (item == 0) {
        proxy.action = THSiteImportActionCreate;
    } else if (item == 1) {
        if (proxy.site) {
            proxy.action = THSiteImportActionUpdateGPS;
        } else {
            proxy.action = THSiteImportActionCreate;
            if (auto *cell = qobject_cast<THTableViewCellSiteAction *>(m_table->cellWidget(row, 2))) {
                QSignalBlocker block(cell->popupAction());
                cell->popupAction()->setCurrentIndex(0);
            }
        }
    } else {
        proxy.action = THSiteImportActionSkip;
    }
}

void THViewControllerSiteImporter::toggleCreateMissingSites(bool on)
{
    if (m_createMissing->isChecked() != on) {
        QSignalBlocker block(m_createMissing);
        m_createMissing->setChecked(on);
    }
    reloadData();
}

void THViewControllerSiteImporter::importData()
{
    QList<THDiveSiteProxy> chosen;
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
        QList<THDiveSiteProxy> kml;
        QList<THDiveSiteProxy> lists;
        for (const THDiveSiteProxy &proxy : std::as_const(chosen))
            (proxy.fromKML ? kml : lists).append(proxy);
        THSiteImport::apply(lists, m_context);
        createdFromKML = THSiteImport::apply(kml, m_context);
        fromKML = !kml.isEmpty();
        if (undo) {
            undo->setActionName(THLocalized(QStringLiteral("SiteImportUndoName")));
            undo->endUndoGrouping();
        }
        THLog(QStringLiteral("[WC] Site import applied %1 row(s)").arg(chosen.size()));
    }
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
    m_filtered = THSiteImport::visibleRows(m_proxies, m_createMissing->isChecked());
    m_table->setRowCount(0);
    m_table->setRowCount(int(m_filtered.size()));
    for (int row = 0; row < m_filtered.size(); ++row) {
        const THDiveSiteProxy &proxy = m_proxies.at(m_filtered.at(row));
        m_table->setCellWidget(row, 0, fileCell(proxy));
        m_table->setCellWidget(row, 1, existingCell(proxy));
        auto *action = new THTableViewCellSiteAction;
        action->popupAction()->setCurrentIndex(int(qMin(proxy.action, 2u)));
        connect(action->popupAction(), &QComboBox::activated, this, [this, action](int item) {
            for (int r = 0; r < m_table->rowCount(); ++r)
                if (m_table->cellWidget(r, 2) == action)
                    toggleAction(r, item);
        });
        m_table->setCellWidget(row, 2, action);
        m_table->setRowHeight(row, qMax(m_table->cellWidget(row, 0)->sizeHint().height(), 48));
    }
}

THTableViewCellSite *THViewControllerSiteImporter::fileCell(const THDiveSiteProxy &proxy) const
{
    auto *cell = new THTableViewCellSite;
    cell->textFieldName()->setText(proxy.name);
    cell->textFieldLocation()->setText(joined(proxy.location, proxy.country));
    cell->textFieldGPS()->setText(QString::asprintf("%.5f, %.5f", proxy.gpsLat, proxy.gpsLon));
    return cell;
}

THTableViewCellSite *THViewControllerSiteImporter::existingCell(const THDiveSiteProxy &proxy) const
{
    auto *cell = new THTableViewCellSite;
    if (proxy.site) {
        cell->textFieldName()->setText(proxy.site->valueForKey(THDiveSiteKeys::name).toString());
        cell->textFieldLocation()->setText(joined(proxy.site->valueForKey(THDiveSiteKeys::location).toString(),
                                                  proxy.site->valueForKey(THDiveSiteKeys::country).toString()));
        cell->textFieldGPS()->setText(proxy.site->displayGPS());
    } else {
        cell->textFieldLocation()->setText(THLocalized(QStringLiteral("SiteImportNone")));
    }
    return cell;
}
