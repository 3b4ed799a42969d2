#pragma once

#include "samples/THSample.h"
#include "samples/THSampleDisplayValues.h"

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>

#include <span>
#include <vector>

class QLabel;
class QTableView;

// The decompression schedule the dive computer announced during a dive: from the first sample
// that reached the deepest announced stop onwards, one row per change of the announced stop
// (stop depth, stop time, time to surface, gas), with the dive's run time and its longest time
// to surface above the list. Nothing is computed by a decompression model; the rows are samples.
class THViewControllerDeco : public QWidget {
    Q_OBJECT
public:
    // The size of the popup that shows the schedule.
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 250;

    // The rows taken from samples (time order): the index of each row's sample, the run time
    // and time-to-surface lines.
    struct Schedule {
        std::vector<size_t> rows;
        QString runtime;
        QString tts;
    };
    static Schedule schedule(std::span<const THSample> samples);

    explicit THViewControllerDeco(QWidget *parent = nullptr);

    // The samples (and their display values, for the gas) the schedule is read from.
    void setSamples(std::span<const THSample> samples, std::span<const THSampleDisplayValues> values);
    const std::vector<THSample> &decoSamples() const { return m_decoSamples; }
    QString strRuntime() const { return m_schedule.runtime; }
    QString strTTS() const { return m_schedule.tts; }
    QTableView *tableViewDeco() const { return m_table; }
    QLabel *textFieldRuntime() const { return m_runtime; }
    QLabel *textFieldTTS() const { return m_tts; }
    // The text of a cell: "columnDepth", "columnTime", "columnTTS" or "columnGas".
    QString textForCell(const QString &column, int row) const;

private:
    class Model;
    Schedule m_schedule;
    std::vector<THSample> m_decoSamples;
    std::vector<THSampleDisplayValues> m_decoValues;
    QTableView *m_table;
    Model *m_model;
    QLabel *m_runtime;
    QLabel *m_tts;
};
