#pragma once

#include "samples/THSample.h"
#include "samples/THSampleDisplayValues.h"

#include <QDateTime>
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class THDive;

// The small panel inside the profile graph that shows the values of one sample: time, depth and
// whatever else the dive records (END, temperature, cylinder pressures, RMV, SAC, ppO2,
// no-decompression time, heart rate, decompression stop, time to surface, ascent rate, gas), or
// the figures of a freedive's immersion. The dive chooses the rows; the graph hands in the texts
// of the sample under the pointer (textsForSample). The user drags the panel anywhere inside the
// graph; its place is kept in the settings "infoPosX" and "infoPosY" (its lower left corner,
// measured from the graph's lower left corner).
class THGraphPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTag = 30;
    static constexpr int kWidth = 195;

    // The rows in the order they are laid out.
    enum Row {
        Time,
        Depth,
        END,
        Temperature,
        Pressure,
        Pressure2,
        RMV,
        SAC,
        PPO2,
        NDT,
        BPM,
        Deco,
        TTS,
        Ascent,
        Gas,
        FreediveDuration,
        AverageDescentSpeed,
        MaxDescentSpeed,
        AverageAscentSpeed,
        MaxAscentSpeed,
        RowCount
    };
    // The order in which the graph sends the values.
    static const std::array<Row, RowCount> &setterOrder();
    // The fixed key text of a row.
    static QString keyText(Row row);

    // What the dive records, which chooses the rows.
    struct Facts {
        bool hasHelium = false, hasTemp = false, hasAir = false, hasAir2 = false, hasPPO2 = false;
        bool hasNDT = false, hasBPM = false, hasDeco = false, hasTTS = false, freedive = false;
        QDateTime date; // the dive's start, for the clock time
        static Facts fromDive(const THDive &dive);
        bool shows(Row row) const;
    };
    using Texts = std::array<std::optional<QString>, RowCount>;
    // The value texts of one sample, indexed by row; none where the row does not apply. The
    // time is the clock time of the dive's start plus the sample's time when realTime is set.
    static Texts textsForSample(const THSample &sample, const THSampleDisplayValues &values, const Facts &facts,
                                bool realTime);

    explicit THGraphPopup(QWidget *parent = nullptr);

    // Lays out the rows of the dive; none keeps the panel empty at its height.
    void updateFromDive(const THDive *dive);
    void updateFromFacts(const Facts &facts);
    // Lays the shown rows out in one column, or in as many as keep the panel inside a graph too
    // low for one (above the overlay buttons along its bottom); its lower left corner stays.
    void layOutRows();
    QList<Row> shownRows() const { return m_shown; }

    // One value: the text, or "--" when empty. ppO2 also takes its colour from the value.
    void setValue(Row row, const QString &text);
    void setTime(const QString &text) { setValue(Time, text); }
    void setDepth(const QString &text) { setValue(Depth, text); }
    void setEND(const QString &text) { setValue(END, text); }
    void setTemperature(const QString &text) { setValue(Temperature, text); }
    void setPressure(const QString &text) { setValue(Pressure, text); }
    void setPressure2(const QString &text) { setValue(Pressure2, text); }
    void setRMV(const QString &text) { setValue(RMV, text); }
    void setSac(const QString &text) { setValue(SAC, text); }
    void setPPO2(const QString &text) { setValue(PPO2, text); }
    void setNDT(const QString &text) { setValue(NDT, text); }
    void setBPM(const QString &text) { setValue(BPM, text); }
    void setDeco(const QString &text) { setValue(Deco, text); }
    void setTTS(const QString &text) { setValue(TTS, text); }
    void setAscentSpeed(const QString &text) { setValue(Ascent, text); }
    void setGas(const QString &text) { setValue(Gas, text); }
    void setFreediveDuration(const QString &text) { setValue(FreediveDuration, text); }
    void setAverageDescentSpeed(const QString &text) { setValue(AverageDescentSpeed, text); }
    void setMaxDescentSpeed(const QString &text) { setValue(MaxDescentSpeed, text); }
    void setAverageAscentSpeed(const QString &text) { setValue(AverageAscentSpeed, text); }
    void setMaxAscentSpeed(const QString &text) { setValue(MaxAscentSpeed, text); }
    // Sends every value through its setter, in the graph's order.
    void showTexts(const Texts &texts);

    QLabel *keyLabel(Row row) const { return m_keys[size_t(row)]; }
    QLabel *valueLabel(Row row) const { return m_values[size_t(row)]; }
    QString valueText(Row row) const { return m_values[size_t(row)]->text(); }

    // Places the panel at the stored position, held inside the graph. Until the diver has
    // dragged it somewhere, it sits in the plot's lower right corner, clear of the axis labels
    // and titles (where a dive, which ends shallow, seldom draws).
    void moveToStoredPosition();
    // Whether the diver has placed the panel (a position is stored).
    static bool hasStoredPosition();
    // Moves the panel back inside the graph where it lies partly outside.
    void keepInside();
    // The panel's lower left corner from the graph's lower left corner.
    QPoint bottomLeftPosition() const;

    // The appearance's colours.
    void updateAppearance();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QWidget *m_separator = nullptr;
    std::array<QLabel *, RowCount> m_keys{};
    std::array<QLabel *, RowCount> m_values{};
    QList<Row> m_shown;
    QPoint m_lastDragLocation;
    bool m_dragging = false;
    bool m_dark = false;
};
