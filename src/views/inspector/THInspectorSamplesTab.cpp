/*
 * Shows the samples of one dive as a read-only table and copies that table as text. On refresh the
 * tab fetches the dive list from the inspector, loads samples and events for exactly one dive, and
 * hands both to the model together. Painting and copying both read cells through the model's value
 * method, so they share one conversion to display units and differ only in formatting. The widgets
 * are built on the first call of page, which refresh makes itself before touching the table or the
 * model.
 */
#include "THInspectorSamplesTab.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THSampleUtils+Dive.h"
#include "platform/THSettings.h"
#include "util/THConversionFunctions.h"
#include "views/dives/THTableView.h"
#include "views/dives/THViewControllerDives.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QVBoxLayout>

// The position in this list is the logical column number. The numbered cases in headerData follow
// the same order, so a column moved or added here must be moved or added there too.
QStringList THRawSamplesModel::columnIdentifiers()
{
    return {QStringLiteral("columnTime"),        QStringLiteral("columnDepth"), QStringLiteral("columnPressure"),
            QStringLiteral("columnTemperature"), QStringLiteral("columnPPO2"),  QStringLiteral("columnEvent")};
}

void THRawSamplesModel::setSamples(THSampleList samples, QMap<int, THManagedObject *> events)
{
    // The events are keyed by row number in these very samples, so both are swapped inside one
    // reset. A view never sees new samples with the old events.
    beginResetModel();
    m_samples = std::move(samples);
    m_events = std::move(events);
    endResetModel();
}

int THRawSamplesModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a question about children of a cell, and a flat table has none. A null
    // sample list counts as zero rows.
    return parent.isValid() || !m_samples ? 0 : int(m_samples->size());
}

int THRawSamplesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnIdentifiers().size());
}

QVariant THRawSamplesModel::value(int row, const QString &identifier) const
{
    // The sample list may be null and the row may come from outside the model, so both are checked
    // before indexing. The result is then an invalid variant, which copyText writes as an empty
    // field.
    if (!m_samples || row < 0 || row >= int(m_samples->size()))
        return {};
    const THSample &sample = (*m_samples)[size_t(row)];
    if (identifier == QLatin1String("columnTime"))
        return THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(sample.time);
    if (identifier == QLatin1String("columnDepth"))
        return THConversionFunctions::convertedDistance(sample.depth);
    if (identifier == QLatin1String("columnPressure"))
        return THConversionFunctions::convertedPressure(sample.air);
    if (identifier == QLatin1String("columnTemperature"))
        return THConversionFunctions::convertedTemp(sample.temp);
    // This is already text with two decimals, not a number. The column is therefore left-aligned
    // in data and quoted in copyText, unlike a value that arrives as a double.
    if (identifier == QLatin1String("columnPPO2"))
        return QString::asprintf("%.2f", double(sample.ppo2));
    if (identifier == QLatin1String("columnEvent")) {
        // A row without an event yields a null pointer from the map. The cast passes that on, so
        // the cell stays empty.
        if (const auto *event = dynamic_cast<const THEvent *>(m_events.value(row)))
            return event->displayType();
        return {};
    }
    return {};
}

QVariant THRawSamplesModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)
        return {};
    const QVariant v = value(index.row(), columnIdentifiers().value(index.column()));
    // Only a value held as a double is treated as a number: 18.288 shows as "18.29", aligned
    // right. Texts pass through unchanged, aligned left.
    const bool number = v.typeId() == QMetaType::Double;
    if (role == Qt::TextAlignmentRole)
        return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return number ? QVariant(QString::number(v.toDouble(), 'f', 2)) : v;
}

QVariant THRawSamplesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Zero gives metres, bar and Celsius, and 1 gives feet, psi and Fahrenheit. Any other value
    // gives feet and psi but keeps Celsius.
    const bool imperial = THSettings::shared().intValue(QStringLiteral("units")) != 0;
    const bool fahrenheit = THSettings::shared().intValue(QStringLiteral("units")) == 1;
    switch (section) {
    case 0:
        return QStringLiteral("Time");
    case 1:
        return imperial ? QStringLiteral("Depth (ft)") : QStringLiteral("Depth (m)");
    case 2:
        return imperial ? QStringLiteral("Pressure (psi)") : QStringLiteral("Pressure (bar)");
    case 3:
        return fahrenheit ? QStringLiteral("Temp. (\u00B0F)") : QStringLiteral("Temp. (\u00B0C)");
    case 4:
        return QStringLiteral("ppO2");
    case 5:
        return QStringLiteral("Event");
    default:
        return {};
    }
}

THInspectorSamplesTab::THInspectorSamplesTab(THViewControllerInspector *inspector)
    : QObject(inspector), m_inspector(inspector)
{
}

QWidget *THInspectorSamplesTab::page()
{
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("tabRaw"));
    auto *layout = new QVBoxLayout(m_page);
    m_table = new THTableView;
    m_table->setObjectName(QStringLiteral("tableViewRaw"));
    m_model = new THRawSamplesModel;
    // A view does not take ownership of its model, so the parent makes the model go away with the
    // table.
    m_model->setParent(m_table);
    m_table->setModel(m_model);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionsMovable(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // With this policy the context menu is built from the table's own actions, so adding the
    // action below serves both the menu and the shortcut.
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copy = new QAction(QStringLiteral("Copy"), m_table);
    copy->setObjectName(QStringLiteral("copyRawData"));
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table itself has the focus, which leaves the copy key free
    // for other widgets in the window.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { copyRawData(); });
    m_table->addAction(copy);
    layout->addWidget(m_table);
    return m_page;
}

void THInspectorSamplesTab::refresh()
{
    page();
    const QList<THDive *> dives = m_inspector->dives();
    if (dives.size() == 1) {
        THDive *dive = dives.first();
        THSampleList samples = THSampleUtils::samplesForDive(dive);
        QMap<int, THManagedObject *> events;
        if (samples)
            events = THViewControllerDives::eventsBySample(*samples,
                                                           dive->objectsForKey(THDiveKeys::relationshipDiveToEvents));
        // An empty list is passed on as a null one, so both cases look the same to the model.
        m_model->setSamples(samples && !samples->empty() ? samples : THSampleList(), events);
    } else {
        m_model->setSamples(THSampleList(), {});
    }
    // Two or more dives give the first message. No dive at all gives the second, as does a single
    // dive without samples.
    m_table->setEmptyMessage(dives.size() > 1 ? QStringLiteral("Multiple Dives Selected")
                                              : QStringLiteral("No Profile Available"));
    m_table->viewport()->update();
}

QString THInspectorSamplesTab::copyText() const
{
    if (!m_model || m_model->rowCount() == 0)
        return {};
    const QStringList identifiers = THRawSamplesModel::columnIdentifiers();
    QHeaderView *header = m_table->horizontalHeader();
    QStringList lines;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStringList fields;
        for (int visual = 0; visual < header->count(); ++visual) {
            // The user can drag columns, so the position on screen is mapped back to the logical
            // column. With Depth dragged to the front, position 0 maps to logical column 1 and the
            // line starts with the depth.
            const QVariant v = m_model->value(row, identifiers.value(header->logicalIndex(visual)));
            if (!v.isValid())
                fields << QString();
            else if (v.typeId() == QMetaType::Double)
                fields << QString::asprintf("%.2f", v.toDouble());
            else // Quotes inside a text are doubled, so the line reads back as CSV.
                fields << QLatin1Char('"') + v.toString().replace(QLatin1Char('"'), QStringLiteral("\"\""))
                              + QLatin1Char('"');
        }
        lines << fields.join(QStringLiteral(", "));
    }
    return lines.join(QLatin1Char('\n'));
}

void THInspectorSamplesTab::copyRawData()
{
    const QString text = copyText();
    if (text.isEmpty())
        return;
    auto *data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    QApplication::clipboard()->setMimeData(data);
}
