/*
 * Shows dive statistics as a page of figures or a bar chart, with a trend line below. Dives go to
 * the engine; when it answers, a worker thread computes figures, trends and bars from that answer,
 * and the result is applied back on the GUI thread. A running computation number lets only the
 * newest result reach the widgets. Later mode, trend and filter changes don't go through the
 * engine or the worker again: they recompute directly from the engine's rows. The current page
 * stays null until a mode is first shown, which decides whether the saved mode is restored.
 */
#include "THStatisticsPane.h"

#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "util/THConversionFunctions.h"
#include "views/statistics/THBarGraphView.h"
#include "views/statistics/THLineGraph.h"
#include "views/statistics/THStatsEngine.h"

#include <QCoreApplication>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kDefaultView = QStringLiteral("THStatsViewDefaultView");
const QString kTrends = QStringLiteral("THStatsViewTrends");
const QString kFilterType = QStringLiteral("statsGraphFilterType");
const QString kFilterValue = QStringLiteral("statsGraphFilterValue");

// Indexed by THStatistics::Mode, since the tab index is used directly as the mode. The order must
// follow the enum, and a mode added there without a title here leaves a null entry at the end.
const char *const kModeTitles[THStatistics::ModeCount] = {
    "StatsModeGeneral", "StatsModeYear",  "StatsModeMonth", "StatsModeBuddy", "StatsModeCountry",
    "StatsModeRating",  "StatsModeDepth", "StatsModeType",  "StatsModeTag",   "StatsModeGas",
};

}

void THStatisticsPane::registerDefaults()
{
    // The trend choice and the filter value get no default here: showTrends takes any text other
    // than the duration one as RMV.
    THSettings::shared().registerDefaults({{kDefaultView, QStringLiteral("THStatsViewGeneral")},
                                           {kFilterType, 0},
                                           {QStringLiteral("statsGraphFilterSort"), 0}});
}

// Builds the widgets with empty values; the figures arrive only through prepareStatistics and the
// engine's answer.
THStatisticsPane::THStatisticsPane(THStatsEngine *engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    registerDefaults();
    setObjectName(QStringLiteral("divesStatisticsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);

    // The mode control and the busy indicator.
    auto *top = new QHBoxLayout;
    m_control = new QTabBar;
    m_control->setObjectName(QStringLiteral("statsControl"));
    m_control->setExpanding(false);
    m_control->setDrawBase(false);
    m_control->setFocusPolicy(Qt::StrongFocus);
    for (const char *title : kModeTitles)
        m_control->addTab(THLocalized(QString::fromLatin1(title)));
    top->addWidget(m_control);
    top->addStretch(1);
    m_busy = new QProgressBar;
    m_busy->setObjectName(QStringLiteral("statsBusy"));
    // An empty range makes the progress bar a moving indicator without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(120);
    m_busy->setTextVisible(false);
    m_busy->setAccessibleName(THLocalized(QStringLiteral("StatsWorking")));
    m_busy->hide();
    top->addWidget(m_busy);
    layout->addLayout(top);
    m_unreadable = new QLabel;
    m_unreadable->setObjectName(QStringLiteral("statsUnreadable"));
    m_unreadable->setWordWrap(true);
    m_unreadable->hide();
    layout->addWidget(m_unreadable);

    // The placeholder: the figures or the bar chart.
    m_placeholder = new QStackedWidget;
    m_placeholder->setObjectName(QStringLiteral("statsPlaceholder"));
    m_general = new QWidget;
    m_general->setObjectName(QStringLiteral("statsGeneral"));
    auto *grid = new QGridLayout(m_general);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    const QStringList &fields = THStatistics::figureFields();
    // Half the fields, rounded up, so that they fill two caption and value pairs of columns from
    // top to bottom. With 28 fields there are 14 rows: field 13 lands in row 13, column 0, and
    // field 14 in row 0, column 2.
    const int rows = int((fields.size() + 1) / 2);
    for (int i = 0; i < fields.size(); ++i) {
        auto *caption = new QLabel(THLocalized(fields[i] + QStringLiteral("Title")));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setForegroundRole(QPalette::PlaceholderText);
        auto *value = new QLabel;
        value->setObjectName(fields[i]);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        caption->setBuddy(value);
        const int row = i % rows, column = i / rows * 2;
        grid->addWidget(caption, row, column);
        grid->addWidget(value, row, column + 1);
        // applyComputed finds the label for each figure by this name.
        m_fields.insert(fields[i], value);
    }
    // The value columns share the spare width, and the empty row below the last field takes the
    // spare height, which keeps the fields together at the top.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(rows, 1);

    m_barPage = new QWidget;
    m_barPage->setObjectName(QStringLiteral("statsBarGraph"));
    auto *barLayout = new QVBoxLayout(m_barPage);
    barLayout->setContentsMargins(0, 0, 0, 0);
    auto *barTop = new QHBoxLayout;
    m_hoverLabel = new QLabel(THBarGraphView::defaultHoverText());
    m_hoverLabel->setObjectName(QStringLiteral("statsHoverText"));
    m_hoverLabel->setForegroundRole(QPalette::PlaceholderText);
    barTop->addWidget(m_hoverLabel, 1);
    m_filterLabel = new QLabel;
    m_filterLabel->setObjectName(QStringLiteral("statsLabelFilter"));
    m_filterLabel->hide();
    m_filterButton = new THStatsFilterButton;
    m_filterButton->setToolTip(THLocalized(QStringLiteral("StatsClearFilter")));
    m_filterButton->hide();
    barTop->addWidget(m_filterLabel);
    barTop->addWidget(m_filterButton);
    barLayout->addLayout(barTop);
    m_barScroll = new QScrollArea;
    m_barScroll->setObjectName(QStringLiteral("statsBarScroll"));
    // The chart keeps its own size instead of being stretched to the viewport, so a chart wider
    // than the viewport can be scrolled sideways.
    m_barScroll->setWidgetResizable(false);
    m_barScroll->setFrameShape(QFrame::NoFrame);
    m_barScroll->setFocusPolicy(Qt::NoFocus);
    m_barScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bars = new THBarGraphView;
    m_bars->setHoverLabel(m_hoverLabel);
    m_barScroll->setWidget(m_bars);
    barLayout->addWidget(m_barScroll, 1);
    m_placeholder->addWidget(m_general);
    m_placeholder->addWidget(m_barPage);
    layout->addWidget(m_placeholder, 3);

    // The trends.
    auto *trends = new QHBoxLayout;
    m_graph = new THLineGraphView;
    m_graph->setObjectName(QStringLiteral("statsGraph"));
    // Until the first figures arrive there is nothing to say about the trends: the busy
    // indicator shows that they are being read.
    m_graph->graph().drawsEmptyString = false;
    m_graph->graph().noDataString = QStringLiteral("No SAC Information Available!");
    trends->addWidget(m_graph, 1);
    auto *side = new QVBoxLayout;
    m_controlSac = new QTabBar;
    m_controlSac->setObjectName(QStringLiteral("statsControlSac"));
    m_controlSac->setDrawBase(false);
    m_controlSac->setFocusPolicy(Qt::StrongFocus);
    m_controlSac->addTab(THLocalized(QStringLiteral("StatsTrendDuration")));
    m_controlSac->addTab(THLocalized(QStringLiteral("StatsTrendRMV")));
    side->addWidget(m_controlSac);
    auto *overall = new QGridLayout;
    auto addOverall = [&](int row, const QString &captionKey, const QString &name) {
        auto *caption = new QLabel(THLocalized(captionKey));
        caption->setForegroundRole(QPalette::PlaceholderText);
        auto *value = new QLabel; // filled with the first figures
        value->setObjectName(name);
        overall->addWidget(caption, row, 0);
        overall->addWidget(value, row, 1);
        return value;
    };
    m_overallRMV = addOverall(0, QStringLiteral("StatsOverallRMV"), QStringLiteral("statsOverallRMV"));
    m_overallSac = addOverall(1, QStringLiteral("StatsOverallSAC"), QStringLiteral("statsOverallSac"));
    side->addLayout(overall);
    side->addStretch(1);
    trends->addLayout(side);
    layout->addLayout(trends, 2);

    // Connected only after the tabs exist: QTabBar makes the first added tab current and emits
    // currentChanged, which would otherwise save the general mode over the user's choice. The flag
    // likewise silences changes made by the code itself.
    connect(m_control, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_settingControl)
            toggleStatisticsView(index);
    });
    connect(m_controlSac, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_settingControl)
            toggleStatisticsSacView(index);
    });
    connect(m_filterButton, &QAbstractButton::clicked, this, [this] { clearStatisticsFilter(); });
    connect(m_bars, &THBarGraphView::barActivated, this, &THStatisticsPane::barActivated);
    connect(m_engine, &THStatsEngine::answered, this, [this](int request) { answered(request); });
    connect(m_engine, &THStatsEngine::busyChanged, m_busy, &QWidget::setVisible);
    // The chart fits its place again once a resize has come to rest.
    m_resizeTimer = new QTimer(this);
    // Each resize restarts the 120 ms, so a drag of the window edge leads to one rebuild after the
    // last event rather than one for every step.
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(120);
    connect(m_resizeTimer, &QTimer::timeout, this, [this] { checkLayers(); });
    m_barScroll->viewport()->installEventFilter(this);
    // The callback captures this, so the token is kept for the destructor to remove the observer.
    m_observer = THNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("THNotificationStatFilterChanged"), [this](const THNotification &) { prepareBarGraph(); });
}

THStatisticsPane::~THStatisticsPane()
{
    // Waits for the workers before the members go away. A result already handed over but not yet
    // run finds its QPointer null and does nothing.
    m_workers.cancelAndWait();
    THNotificationCenter::defaultCenter().removeObserver(m_observer);
}

bool THStatisticsPane::eventFilter(QObject *watched, QEvent *event)
{
    // Only starts the timer; the event still goes on to the base class, so the viewport handles
    // its resize as usual.
    if (watched == m_barScroll->viewport() && event->type() == QEvent::Resize)
        m_resizeTimer->start();
    return QWidget::eventFilter(watched, event);
}

void THStatisticsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The keyboard starts at the mode control (arrows choose the mode, Tab goes on to the chart).
    if (!m_control->hasFocus() && window() && window()->isActiveWindow())
        m_control->setFocus(Qt::OtherFocusReason);
}

// Covers both stages: the engine's reading and the computation that follows its answer. The busy
// indicator follows the engine's stage alone.
bool THStatisticsPane::isWorking() const
{
    return m_engine->isBusy() || m_computing;
}

void THStatisticsPane::prepareStatistics(const QList<THManagedObject *> &dives)
{
    m_engine->request(dives);
}

// The request number is ignored, because the engine's current answer is what gets computed.
void THStatisticsPane::answered(int)
{
    // The mode the bars are worked out for: the one shown, or the saved one that is about to be.
    const int mode = m_current ? m_control->currentIndex()
                               : THStatistics::modeForSavedValue(THSettings::shared().stringValue(kDefaultView));
    // The shared pointer keeps this answer and its rows alive for the worker, even if the engine
    // moves on to another one.
    const std::shared_ptr<const THStatsEngine::Answer> answer = m_engine->answer();
    // Results of older answers are dropped by this number. If answers 5 and 6 come in quick
    // succession, result 5 finds m_computation at 6 and is ignored; m_computing then stays true
    // until result 6 is applied.
    const quint64 computation = ++m_computation;
    m_computing = true;
    QPointer<THStatisticsPane> self(this);
    // Works only on the captured values and touches no widget. The cancel flag is looked at
    // between the steps, so a closing pane waits for the step in progress at most.
    m_workers.start([self, answer, mode, computation, cancel = m_workers.cancelFlag()] {
        auto computed = std::make_shared<Computed>();
        computed->figures = THStatistics::figures(answer->rows);
        computed->unreadable = answer->unreadable;
        computed->listed = answer->listed;
        if (cancel->load())
            return;
        computed->trends = THStatistics::trends(answer->rows);
        computed->mode = mode;
        if (mode > THStatistics::General && !cancel->load())
            computed->buckets = THStatistics::bucketsForMode(answer->rows, mode);
        // Widgets may only be used on the GUI thread, so the result is handed over there. The
        // pane's existence and the computation number are checked on arrival, as both may have
        // changed by then.
        THThreadHandOver::invoke(qApp, [self, computation, computed] {
            if (self && computation == self->m_computation)
                self->applyComputed(*computed);
        });
    });
}

// Fills the page in a fixed order: the mode must be restored before the bars, because showBars
// reads the mode from the control.
void THStatisticsPane::applyComputed(const Computed &computed)
{
    m_computing = false;
    for (auto it = computed.figures.begin(); it != computed.figures.end(); ++it)
        if (QLabel *label = m_fields.value(it.key()))
            label->setText(it.value());
    m_unreadable->setVisible(computed.unreadable > 0);
    // The text for one unreadable dive takes only the number of listed dives. The other takes
    // both: with 3 unreadable of 40 listed, the lowest numbered marker becomes 3 and the next 40.
    m_unreadable->setText(
        computed.unreadable == 0 ? QString()
        : computed.unreadable == 1
            ? THLocalized(QStringLiteral("StatsDiveUnreadable")).arg(computed.listed)
            : THLocalized(QStringLiteral("StatsDivesUnreadable")).arg(computed.unreadable).arg(computed.listed));
    // Happens at most once. If the user picked a mode before the first result, showPage has
    // already set m_current and that choice stands.
    if (!m_current)
        restoreMode();
    showTrends(computed.trends);
    // The mode may have changed meanwhile: its bars are worked out now then.
    if (m_control->currentIndex() == computed.mode)
        showBars(computed.buckets);
    else
        prepareBarGraph();
    checkLayers();
    Q_EMIT statisticsApplied();
}

// All page changes go through here, since m_current also tells answered and applyComputed that a
// mode has been chosen.
void THStatisticsPane::showPage(QWidget *page)
{
    m_placeholder->setCurrentWidget(page);
    m_current = page;
}

void THStatisticsPane::restoreMode()
{
    const int mode = THStatistics::modeForSavedValue(THSettings::shared().stringValue(kDefaultView));
    // Without the flag the index change would run toggleStatisticsView, which saves the mode again
    // and computes bars that applyComputed is about to supply.
    m_settingControl = true;
    m_control->setCurrentIndex(mode);
    m_settingControl = false;
    showPage(mode == THStatistics::General ? m_general : m_barPage);
}

// Reacts to the user's choice: switches the page, remembers the mode and computes its bars. The
// general mode returns early because it has none.
void THStatisticsPane::toggleStatisticsView(int segment)
{
    if (segment == THStatistics::General) {
        showPage(m_general);
        THSettings::shared().setValue(kDefaultView, THStatistics::savedValueForMode(segment));
        return;
    }
    if (segment > THStatistics::General && segment < THStatistics::ModeCount) {
        showPage(m_barPage);
        // The gas mode has no saved value, so the mode saved before it stays and is the one
        // restored next time.
        if (segment != THStatistics::Gas)
            THSettings::shared().setValue(kDefaultView, THStatistics::savedValueForMode(segment));
    }
    prepareBarGraph();
}

// Computes the bars anew from the engine's rows in the calling thread. No unfiltered bars are
// kept, so a changed or cleared filter needs this full pass too.
void THStatisticsPane::prepareBarGraph()
{
    const int mode = m_control->currentIndex();
    if (mode <= THStatistics::General)
        return;
    showBars(THStatistics::bucketsForMode(m_engine->rows(), mode));
}

// Takes the bars by value because applyFilter removes entries from them. They must belong to the
// control's current mode, which sets the sorting, the rating display and the bar width.
void THStatisticsPane::showBars(THStatistics::Buckets buckets)
{
    const int mode = m_control->currentIndex();
    if (mode <= THStatistics::General)
        return;
    m_bars->setUsesKeyAsRating(mode == THStatistics::Rating);
    m_bars->setSortByMonth(mode == THStatistics::Month);
    m_bars->setBarWidth(THStatistics::barWidthForMode(mode));
    const int type = THSettings::shared().intValue(kFilterType);
    const qint64 value = THSettings::shared().value(kFilterValue).toLongLong();
    const QString text = THStatistics::applyFilter(buckets, type, value);
    // Type 0 means no filter, so the text and the button that clears it are hidden together.
    m_filterLabel->setVisible(type != 0);
    m_filterButton->setVisible(type != 0);
    if (type != 0) {
        m_filterLabel->setText(text);
        m_filterButton->setTitle(text);
    }
    m_bars->setData(buckets);
    checkLayers();
}

void THStatisticsPane::prepareSacStatistics()
{
    showTrends(THStatistics::trends(m_engine->rows()));
}

// Shows the overall values and the one series named by the saved trend setting; the tab follows
// the setting, not the other way round.
void THStatisticsPane::showTrends(const THStatistics::Trends &t)
{
    m_overallRMV->setText(t.overallRMV);
    m_overallSac->setText(t.overallSac);

    THLineGraph &g = m_graph->graph();
    // Figures have arrived, so from now on an empty series shows its text, which the constructor
    // had switched off.
    g.drawsEmptyString = true;
    g.yReversed = true;
    g.labelXStart = t.firstDate;
    g.labelXEnd = t.lastDate;
    g.setXAxisScale(0, t.diveCount);
    const QString trend = THSettings::shared().stringValue(kTrends);
    // Moving the tab below emits currentChanged, whose handler would write the setting and call
    // this method again.
    m_settingControl = true;
    if (trend == QLatin1String("THStatsViewTrendsDuration")) {
        m_controlSac->setCurrentIndex(0);
        g.values = t.duration;
        // Rounded outwards to whole minutes: means from 41.3 to 58.2 give an axis from 41 to 59.
        // An empty series gets 0 to 0.
        g.setYAxisScale(t.duration.empty() ? 0 : std::floor(t.durationLow),
                        t.duration.empty() ? 0 : std::ceil(t.durationHigh));
        g.noDataString = QStringLiteral("Not enough data to display");
        g.yShowsDecimals = false;
        g.xAxisLabel = t.duration.size() == 1 ? THLocalized(QStringLiteral("XDurationOne"))
                                              : THLocalized(QStringLiteral("XDuration")).arg(t.duration.size());
        g.yAxisLabel = QStringLiteral("Time (Mins)");
    } else {
        m_controlSac->setCurrentIndex(1);
        const bool metric = THConversionFunctions::currentUnits() == 0;
        g.values = t.rmv;
        // The lower end is rounded down and the upper end gets a tenth of headroom: 14.6 to 20
        // gives an axis from 14 to about 22.
        g.setYAxisScale(t.rmv.empty() ? 0 : std::floor(t.rmvLow), t.rmv.empty() ? 0 : t.rmvHigh * 1.1);
        g.yAxisLabel = THLocalized(metric ? QStringLiteral("RMVMetric") : QStringLiteral("RMVImperial"));
        g.xAxisLabel = t.rmv.size() == 1 ? THLocalized(QStringLiteral("XRMVOne"))
                                         : THLocalized(QStringLiteral("XRMV")).arg(t.rmv.size());
        g.yShowsDecimals = !metric;
        g.noDataString = QStringLiteral("No SAC Information Available!");
    }
    m_settingControl = false;
    m_graph->update();
}

// The setting is written first because showTrends reads the chosen trend from it, not from the
// segment.
void THStatisticsPane::toggleStatisticsSacView(int segment)
{
    if (segment == 0)
        THSettings::shared().setValue(kTrends, QStringLiteral("THStatsViewTrendsDuration"));
    else if (segment == 1)
        THSettings::shared().setValue(kTrends, QStringLiteral("THStatsViewTrendsSac"));
    prepareSacStatistics();
}

// Resets only the type; the filter value stays stored. The type must be written before the bars
// are prepared, as showBars reads it again and hides the filter's label and button.
void THStatisticsPane::clearStatisticsFilter()
{
    THSettings::shared().setValue(kFilterType, 0);
    prepareBarGraph();
}

// Does nothing while the figures are shown. The zero timer runs the rebuild from the event loop,
// and with the chart as its context the call is dropped if the chart is destroyed first.
void THStatisticsPane::checkLayers()
{
    // The chart follows the placeholder's size; it is rebuilt once the layout has settled.
    if (m_placeholder->currentWidget() == m_barPage)
        QTimer::singleShot(0, m_bars, [bars = m_bars] { bars->setupLayers(); });
}
