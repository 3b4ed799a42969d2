#pragma once

#include "model/THStoreWorkerPool.h"
#include "views/statistics/THStatistics.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class THBarGraphView;
class THLineGraphView;
class THStatsEngine;
class THStatsFilterButton;

// The statistics pane of the dive list: the mode control (`statsControl`, ten segments), the
// placeholder (`statsPlaceholder`) holding the general figures (`statsGeneral`, 28 fields named
// after their figure) or the bar chart (`statsBarGraph`: `barGraph`, `statsLabelFilter`,
// `statsButtonFilter`, the hover text `statsHoverText`), and the trends area (`statsControlSac`,
// `statsGraph`, `statsOverallRMV`, `statsOverallSac`). A busy indicator (`statsBusy`) shows
// while the rows of the listed dives are read off the GUI thread.
//
// Settings: "THStatsViewDefaultView" (the saved mode), "statsGraphFilterType",
// "statsGraphFilterValue", "statsGraphFilterSort", "THStatsViewTrends".
class THStatisticsPane : public QWidget {
    Q_OBJECT
public:
    explicit THStatisticsPane(THStatsEngine *engine, QWidget *parent = nullptr);
    ~THStatisticsPane() override;

    // Registers the settings' defaults (once per process).
    static void registerDefaults();

    // Works the figures, trends and bars out for dives (the listed ones), off the GUI thread;
    // applied when the rows are at hand (at once when they are kept already).
    void prepareStatistics(const QList<class THManagedObject *> &dives);
    // The bars of the selected mode, filtered, handed to the chart (nothing in mode 0).
    void prepareBarGraph();
    // The trends graph and the overall RMV and SAC.
    void prepareSacStatistics();
    // The mode control's choice: the placeholder shows the mode (saved, except for gas).
    void toggleStatisticsView(int segment);
    // The trends control's choice (0 duration, 1 RMV), saved; then the trends.
    void toggleStatisticsSacView(int segment);
    void clearStatisticsFilter();
    void checkLayers();

    THStatsEngine *engine() const { return m_engine; }
    QTabBar *statsControl() const { return m_control; }
    QTabBar *statsControlSac() const { return m_controlSac; }
    QStackedWidget *statsPlaceholder() const { return m_placeholder; }
    QWidget *statsGeneral() const { return m_general; }
    QWidget *statsBarGraph() const { return m_barPage; }
    QWidget *currentStatsView() const { return m_current; }
    THBarGraphView *barGraph() const { return m_bars; }
    THLineGraphView *statsGraph() const { return m_graph; }
    QLabel *field(const QString &name) const { return m_fields.value(name); }
    QLabel *statsLabelFilter() const { return m_filterLabel; }
    THStatsFilterButton *statsButtonFilter() const { return m_filterButton; }
    QLabel *hoverText() const { return m_hoverLabel; }
    QLabel *overallRMV() const { return m_overallRMV; }
    QLabel *overallSac() const { return m_overallSac; }
    QProgressBar *busyIndicator() const { return m_busy; }
    // Says how many of the listed dives a damaged logbook file cannot give, and that the figures
    // leave them out (hidden when it gives every one).
    QLabel *unreadableNotice() const { return m_unreadable; }
    // True while rows are being read for a request, or its figures worked out.
    bool isWorking() const;

Q_SIGNALS:
    // A bar was opened: the dive list lists its dives.
    void barActivated(const THPredicatePtr &predicate, const QString &title);
    // A refresh has been applied (tests wait for it).
    void statisticsApplied();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void answered(int request);
    void restoreMode();
    void showPage(QWidget *page);

    THStatsEngine *m_engine;
    QTabBar *m_control = nullptr;
    QTabBar *m_controlSac = nullptr;
    QStackedWidget *m_placeholder = nullptr;
    QWidget *m_general = nullptr;
    QWidget *m_barPage = nullptr;
    QPointer<QWidget> m_current;
    QScrollArea *m_barScroll = nullptr;
    THBarGraphView *m_bars = nullptr;
    THLineGraphView *m_graph = nullptr;
    QHash<QString, QLabel *> m_fields;
    QLabel *m_filterLabel = nullptr;
    THStatsFilterButton *m_filterButton = nullptr;
    QLabel *m_hoverLabel = nullptr;
    QLabel *m_overallRMV = nullptr;
    QLabel *m_overallSac = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_unreadable = nullptr;
    class QTimer *m_resizeTimer = nullptr;
    int m_observer = 0;
    bool m_settingControl = false;
    // The figures, trends and bars of an answer, worked out on the pane's own worker so that a
    // long list does not hold the window; only the newest computation is applied.
    struct Computed {
        QMap<QString, QString> figures;
        THStatistics::Trends trends;
        int mode = 0;
        THStatistics::Buckets buckets;
        qsizetype unreadable = 0, listed = 0;
    };
    void applyComputed(const Computed &computed);
    void showTrends(const THStatistics::Trends &t);
    void showBars(THStatistics::Buckets buckets);
    quint64 m_computation = 0;
    bool m_computing = false;
    THStoreWorkerPool m_workers{1};
};
