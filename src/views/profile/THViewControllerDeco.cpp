/*
 * Reduces a dive's samples to the rows of a stop table and shows them below two summary lines.
 * setSamples lets the static schedule() pick sample indexes, copies those samples and their
 * display values into two parallel vectors, and then resets the model. The inner Model holds no
 * rows of its own: the row count and the cell texts come from the owner, where textForCell picks
 * the text by column name.
 */
#include "THViewControllerDeco.h"

#include "model/THGas.h"
#include "platform/THLocalization.h"
#include "util/THConversionFunctions.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <limits>

namespace {

// The position in this list is the column number, and kColumnTitles has to follow the same order,
// since the model looks up both by number.
const QStringList kColumns{QStringLiteral("columnDepth"), QStringLiteral("columnTime"), QStringLiteral("columnTTS"),
                           QStringLiteral("columnGas")};
const QStringList kColumnTitles{QStringLiteral("DecoColumnDepth"), QStringLiteral("DecoColumnTime"),
                                QStringLiteral("DecoColumnTTS"), QStringLiteral("DecoColumnGas")};

// Only 1 goes without the plural ending, so 0 reads "0 Mins".
QString minutes(int value)
{
    return QStringLiteral("%1 Min%2").arg(value).arg(value == 1 ? QString() : QStringLiteral("s"));
}

}

class THViewControllerDeco::Model : public QAbstractTableModel {
public:
    explicit Model(THViewControllerDeco *owner) : QAbstractTableModel(owner), m_owner(owner) {}
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_owner->m_decoSamples.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(kColumns.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        return m_owner->textForCell(kColumns.value(index.column()), index.row());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return THLocalized(kColumnTitles.value(section));
        return QVariant();
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    THViewControllerDeco *m_owner;
};

THViewControllerDeco::Schedule THViewControllerDeco::schedule(std::span<const THSample> samples)
{
    Schedule schedule;
    // The largest float stands for "no stop before this one". The first announced stop therefore
    // counts as a change, and so does the same depth when it returns after samples without a stop.
    float last = std::numeric_limits<float>::max();
    float deepest = 0;
    size_t start = 0;
    int longestTTS = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const THSample &sample = samples[i];
        longestTTS = std::max(longestTTS, int(sample.tts));
        if (sample.nextStopDepth > 0) {
            if (sample.nextStopDepth != last) {
                schedule.rows.push_back(i);
                // Strictly deeper, so a depth reached twice keeps its first row. Stops of 3, 6, 6,
                // 3, 6 push the indexes 0, 1, 3, 4 and leave start at 1; the erase below then
                // keeps 1, 3, 4.
                if (sample.nextStopDepth > deepest) {
                    start = schedule.rows.size() - 1;
                    deepest = sample.nextStopDepth;
                }
            }
            last = sample.nextStopDepth;
        } else {
            last = std::numeric_limits<float>::max();
        }
    }
    // When no stop was announced, rows is empty and start is 0, so nothing is erased.
    if (start < schedule.rows.size())
        schedule.rows.erase(schedule.rows.begin(), schedule.rows.begin() + qsizetype(start));
    // The run time is the time of the last sample, which relies on the samples being in time
    // order.
    const double runtime = samples.empty() ? 0 : double(samples.back().time);
    schedule.runtime =
        QStringLiteral("Runtime: %1").arg(THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(runtime));
    schedule.tts = longestTTS <= 0 ? QStringLiteral("TTS: --") : QStringLiteral("TTS: %1").arg(minutes(longestTTS));
    return schedule;
}

THViewControllerDeco::THViewControllerDeco(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("decoSchedule"));
    resize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_runtime = new QLabel(this);
    m_runtime->setObjectName(QStringLiteral("textFieldRuntime"));
    m_tts = new QLabel(this);
    m_tts->setObjectName(QStringLiteral("textFieldTTS"));
    auto *summary = new QHBoxLayout;
    summary->addWidget(m_runtime);
    summary->addStretch();
    summary->addWidget(m_tts);
    layout->addLayout(summary);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tableViewDeco"));
    // The widget owns the model as its parent; setModel() does not hand it to the table.
    m_model = new Model(this);
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(m_table);
}

void THViewControllerDeco::setSamples(std::span<const THSample> samples, std::span<const THSampleDisplayValues> values)
{
    m_schedule = schedule(samples);
    m_decoSamples.clear();
    m_decoValues.clear();
    // Both vectors get one entry per row, so textForCell() can use one row number for both. An
    // index past the end of values gets a default entry, which keeps them equally long.
    for (size_t index : m_schedule.rows) {
        m_decoSamples.push_back(samples[index]);
        m_decoValues.push_back(index < values.size() ? values[index] : THSampleDisplayValues{});
    }
    m_runtime->setText(m_schedule.runtime);
    m_tts->setText(m_schedule.tts);
    m_model->reset();
}

QString THViewControllerDeco::textForCell(const QString &column, int row) const
{
    if (row < 0 || size_t(row) >= m_decoSamples.size())
        return QString();
    const THSample &sample = m_decoSamples[size_t(row)];
    if (column == QLatin1String("columnDepth"))
        return THConversionFunctions::formattedShortDistanceStringWithDistance(sample.nextStopDepth);
    // The time column reads ndt. Every row here is a sample with an announced stop depth, as
    // schedule() takes no others.
    if (column == QLatin1String("columnTime"))
        return minutes(sample.ndt);
    if (column == QLatin1String("columnTTS"))
        return minutes(sample.tts);
    if (column == QLatin1String("columnGas")) {
        const THGas *gas = m_decoValues[size_t(row)].gas;
        return gas ? gas->displayName() : QString();
    }
    return QString();
}
