/*
 * Turns a dive sample into formatted texts and shows them as rows of labels in a movable panel.
 * Facts, read from the dive, decides which rows exist; updateFromFacts shows those labels and
 * layOutRows places them. For each sample, textsForSample makes an array of optional texts under
 * the same Facts, and showTexts passes it to setValue row by row. The place is handled as a lower
 * left corner measured upwards, which bottomLeftPosition derives from Qt's downward coordinates
 * and the drag handlers store in the settings.
 */
#include "THGraphPopup.h"

#include "views/profile/THProfileRenderer.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THColour.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities+Appearance.h"
#include "views/profile/THProfileFeed.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include <cmath>

namespace {

constexpr int kTitleHeight = 16;
constexpr int kRowHeight = 16;
// Key and value widths add up to 175, which with 10 on either side makes kWidth, the 195 of one
// column.
constexpr int kKeyWidth = 75;
constexpr int kValueWidth = 100;
// The strip along the graph's bottom that holds the overlay buttons, and the panel's distance
// from the edges it is placed against.
constexpr int kToggleStripHeight = 20;
constexpr int kInset = 6;
const QString kPositionX = QStringLiteral("infoPosX");
const QString kPositionY = QStringLiteral("infoPosY");

QString plural(int value, const char *word)
{
    // Just the value 1 takes the singular: 1 gives "1 Minute", 0 gives "0 Minutes".
    return QStringLiteral("%1 %2%3").arg(value).arg(QLatin1String(word), value == 1 ? QString() : QStringLiteral("s"));
}

QString minutesAndSeconds(double seconds)
{
    return THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(seconds);
}

// The locale's short time with seconds.
QString mediumTime(const QTime &time)
{
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // A short format usually lacks seconds, so they are inserted after the minutes: "HH:mm"
    // becomes "HH:mm:ss". A format that has them already is left alone.
    if (!format.contains(QLatin1String("ss")))
        format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return QLocale().toString(time, format);
}

}

const std::array<THGraphPopup::Row, THGraphPopup::RowCount> &THGraphPopup::setterOrder()
{
    // Every row must appear here once, since showTexts walks this list and a row left out would
    // keep its old text. The order differs from that of the enum, so it must not be used as an
    // index.
    static const std::array<Row, RowCount> order{Time,
                                                 Depth,
                                                 END,
                                                 Pressure,
                                                 Pressure2,
                                                 Temperature,
                                                 RMV,
                                                 SAC,
                                                 PPO2,
                                                 NDT,
                                                 Ascent,
                                                 Gas,
                                                 BPM,
                                                 Deco,
                                                 TTS,
                                                 FreediveDuration,
                                                 AverageDescentSpeed,
                                                 MaxDescentSpeed,
                                                 AverageAscentSpeed,
                                                 MaxAscentSpeed};
    return order;
}

QString THGraphPopup::keyText(Row row)
{
    // Indexed by the enum value, so the texts must stand in the order of Row. A row added to the
    // enum without a text here would leave a null pointer in the last slot and shift the texts
    // after it.
    static const std::array<const char *, RowCount> keys{
        "Time", "Depth",     "END",         "Temp",        "Pressure",   "Pressure T2", "RMV",
        "SAC",  "PPO2",      "NDT",         "BPM",         "Deco",       "TTS",         "Ascent",
        "Gas",  "Immersion", "Avg Descent", "Max Descent", "Avg Ascent", "Max Ascent"};
    return QString::fromLatin1(keys[size_t(row)]);
}

THGraphPopup::Facts THGraphPopup::Facts::fromDive(const THDive &dive)
{
    Facts facts;
    auto flag = [&dive](const QString &key) { return dive.valueForKey(key).toBool(); };
    facts.hasHelium = dive.hasHelium();
    facts.hasTemp = flag(THDiveKeys::hasTemp);
    facts.hasAir = flag(THDiveKeys::hasAir);
    facts.hasAir2 = dive.hasAir2();
    facts.hasPPO2 = flag(THDiveKeys::hasPPO2);
    facts.hasNDT = flag(THDiveKeys::hasNDT);
    facts.hasBPM = dive.hasBPM();
    facts.hasDeco = dive.hasDeco();
    facts.hasTTS = dive.hasTTS();
    facts.freedive = THProfileFeed::isFreedive(dive);
    facts.date = dive.date();
    return facts;
}

bool THGraphPopup::Facts::shows(Row row) const
{
    // RMV and SAC depend on the same flag as the first cylinder's pressure. Gas and the five
    // immersion figures exclude each other through the freedive flag.
    switch (row) {
    case Time:
    case Depth:
    case Ascent:
        return true;
    case END:
        return hasHelium;
    case Temperature:
        return hasTemp;
    case Pressure:
    case RMV:
    case SAC:
        return hasAir;
    case Pressure2:
        return hasAir2;
    case PPO2:
        return hasPPO2;
    case NDT:
        return hasNDT;
    case BPM:
        return hasBPM;
    case Deco:
        return hasDeco;
    case TTS:
        return hasTTS;
    case Gas:
        return !freedive;
    case FreediveDuration:
    case AverageDescentSpeed:
    case MaxDescentSpeed:
    case AverageAscentSpeed:
    case MaxAscentSpeed:
        return freedive;
    // Named so that the switch covers the whole enum without a default, which lets compilers warn
    // when a new row is not handled.
    case RowCount:
        break;
    }
    return false;
}

THGraphPopup::Texts THGraphPopup::textsForSample(const THSample &s, const THSampleDisplayValues &v, const Facts &facts,
                                                 bool realTime)
{
    using namespace THConversionFunctions;
    Texts texts;
    // A row the dive does not show stays without a value, whatever the sample holds, so the lines
    // below need no checks of their own for it.
    auto set = [&](Row row, const QString &text) {
        if (facts.shows(row))
            texts[size_t(row)] = text;
    };
    // A start of 10:00:00 and a sample at 90 seconds give 10:01:30. Without a valid date the
    // elapsed time is shown even when realTime is set.
    if (realTime && facts.date.isValid())
        set(Time, mediumTime(facts.date.addMSecs(qint64(double(s.time) * 1000)).time()));
    else
        set(Time, minutesAndSeconds(s.time));
    set(Depth, formattedShortDistanceStringWithDistance(s.depth));
    // The END below counts helium as not narcotic and adds 10 m for the surface pressure: 35 %
    // helium at 50 m gives 0.65 * 60 - 10 = 29 m. Near the surface the result turns negative (at 2
    // m it is -2.2) and is held at 0. Without a gas the helium is 0 and the END equals the depth.
    const double helium = v.gas ? v.gas->helium() : 0;
    set(END, formattedShortDistanceStringWithDistance(std::max(0.0, (1 - helium / 100) * (double(s.depth) + 10) - 10)));
    set(Temperature, formattedTemperatureStringWithTemperature(s.temp));
    set(Pressure, formattedShortPressureStringWithPressure(s.air));
    set(Pressure2, formattedShortPressureStringWithPressure(s.air2));
    // A rate of zero or less sets no text, so the row shows "--" instead of a zero figure.
    if (v.rmv > 0)
        set(RMV, formattedRMVStringWithRMV(v.rmv));
    if (v.sac > 0)
        set(SAC, formattedSacStringWithSac(v.sac));
    set(PPO2, QString::asprintf("%.2f", double(s.ppo2)));
    // The sample's ndt field serves two rows. Without a stop depth it is the no-decompression
    // time; with one it becomes the minutes beside the stop depth in the Deco row. Since the
    // conditions are opposite, one of the two rows stays without a text.
    if (!(s.nextStopDepth > 0))
        set(NDT, plural(s.ndt, "Minute"));
    set(BPM, QStringLiteral("%1 BPM").arg(s.bpm));
    if (s.nextStopDepth > 0)
        set(Deco, QStringLiteral("%1, %2").arg(formattedShortDistanceStringWithDistance(s.nextStopDepth),
                                               plural(s.ndt, "Min")));
    set(TTS, s.tts == 0 ? QStringLiteral("--") : plural(s.tts, "Min"));
    set(Ascent, formattedDistancePerSecondStringWithDistance(v.ascent));
    if (v.gas)
        set(Gas, v.gas->displayName());
    set(FreediveDuration, minutesAndSeconds(v.freediveDuration));
    set(AverageDescentSpeed, QString::asprintf("%.2f m/s", v.averageDescentSpeed));
    set(MaxDescentSpeed, QString::asprintf("%.2f m/s", v.maxDescentSpeed));
    set(AverageAscentSpeed, QString::asprintf("%.2f m/s", v.averageAscentSpeed));
    set(MaxAscentSpeed, QString::asprintf("%.2f m/s", v.maxAscentSpeed));
    return texts;
}

THGraphPopup::THGraphPopup(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("graphPopup"));
    setProperty("thTag", kTag);
    setCursor(Qt::ClosedHandCursor);
    // The same 37 that layOutRows computes for no rows.
    resize(kWidth, kTitleHeight + 1 + 10 + 10);

    m_title = new QLabel(QStringLiteral("DETAIL"), this);
    m_title->setObjectName(QStringLiteral("popupTitle"));
    QFont bold = m_title->font();
    bold.setPixelSize(10);
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setGeometry(10, 2, 185, kTitleHeight);
    m_separator = new QWidget(this);
    m_separator->setAutoFillBackground(true);
    // Labels are made once for every row, hidden, and later just shown, hidden and moved. Both
    // arrays are therefore filled from here on and can be indexed by any row below RowCount.
    for (int row = 0; row < RowCount; ++row) {
        auto *key = new QLabel(keyText(Row(row)), this);
        auto *value = new QLabel(this);
        QFont small = key->font();
        small.setPixelSize(11);
        key->setFont(small);
        value->setFont(small);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        key->setObjectName(QStringLiteral("popupKey%1").arg(row));
        value->setObjectName(QStringLiteral("popupValue%1").arg(row));
        key->hide();
        value->hide();
        m_keys[size_t(row)] = key;
        m_values[size_t(row)] = value;
    }
    m_title->hide();
    m_separator->hide();
    // Needs the title, the separator and all key labels to exist, as it sets the palette of each.
    updateAppearance();
}

void THGraphPopup::updateFromDive(const THDive *dive)
{
    if (!dive) {
        // Default facts still show Time, Depth, Ascent and Gas, so this gives the panel the height
        // of those rows. Everything is then hidden again, and the size stays.
        updateFromFacts(Facts{});
        m_title->hide();
        m_separator->hide();
        for (int row = 0; row < RowCount; ++row) {
            m_keys[size_t(row)]->hide();
            m_values[size_t(row)]->hide();
        }
        m_shown.clear();
        return;
    }
    updateFromFacts(Facts::fromDive(*dive));
}

void THGraphPopup::updateFromFacts(const Facts &facts)
{
    m_title->show();
    m_separator->show();
    m_shown.clear();
    for (int row = 0; row < RowCount; ++row) {
        QLabel *key = m_keys[size_t(row)];
        QLabel *value = m_values[size_t(row)];
        const bool shown = facts.shows(Row(row));
        key->setVisible(shown);
        value->setVisible(shown);
        // Clears what the previous dive left behind until the next sample arrives.
        value->setText(THLocalized(QStringLiteral("--")));
        if (shown)
            m_shown.append(Row(row));
    }
    layOutRows();
}

void THGraphPopup::layOutRows()
{
    const auto rows = int(m_shown.size());
    const int top = kTitleHeight + 1 + 10;
    // As many rows a column as the graph has room for above the overlay buttons along its
    // bottom; the rest go into further columns, so that the panel stays inside the graph.
    int perColumn = rows;
    if (const QWidget *graph = parentWidget(); graph && graph->height() > 0 && rows > 0) {
        // A graph 200 high leaves 200 - 20 - 12 - 27 - 10 = 131, room for 8 rows. The clamp keeps
        // at least one row per column, so a very low graph cannot lead to a division by zero. The
        // graph's height is read just here, so a change of it takes effect when this method runs
        // again.
        const int room = graph->height() - kToggleStripHeight - 2 * kInset - top - 10;
        perColumn = std::clamp(room / kRowHeight, 1, rows);
    }
    // Both divisions round up. With 12 rows and room for 8 this gives 2 columns, and the next step
    // evens them out to 6 and 6 instead of 8 and 4.
    const int columns = rows == 0 ? 1 : (rows + perColumn - 1) / perColumn;
    // The rows spread evenly over the columns.
    perColumn = rows == 0 ? 0 : (rows + columns - 1) / columns;
    for (int i = 0; i < rows; ++i) {
        // Rows fill a column from top to bottom before the next one starts. With 6 per column,
        // index 7 lands in the second column's second row, at x 205 and y 43.
        const int x = 10 + (i / perColumn) * kWidth;
        const int y = top + (i % perColumn) * kRowHeight;
        m_keys[size_t(m_shown[i])]->setGeometry(x, y, kKeyWidth, kRowHeight);
        m_values[size_t(m_shown[i])]->setGeometry(x + kKeyWidth, y, kValueWidth, kRowHeight);
    }
    // The lower left corner stays where it was.
    const QPoint corner = bottomLeftPosition();
    // The corner had to be measured before this, because it depends on the current height. In a
    // graph 300 high, a panel at y 100 and 101 high has its corner at 99; grown to 133 it moves to
    // y 68, so it grows upwards.
    resize(columns * kWidth, top + perColumn * kRowHeight + 10);
    m_title->setGeometry(10, 2, width() - 10, kTitleHeight);
    m_separator->setGeometry(0, kTitleHeight, width(), 1);
    if (parentWidget())
        move(corner.x(), parentWidget()->height() - corner.y() - height());
}

void THGraphPopup::setValue(Row row, const QString &text)
{
    QLabel *value = m_values[size_t(row)];
    value->setText(text.isEmpty() ? THLocalized(QStringLiteral("--")) : text);
    if (row != PPO2 || text.isEmpty())
        return;
    bool ok = false;
    // The text is parsed with a dot as decimal separator, as textsForSample writes it in every
    // locale. The limits apply to the rounded text: 1.596 arrives as "1.60" and turns red, while
    // "1.45" is orange. A text that is no number takes the normal colour.
    const double ppo2 = text.toDouble(&ok);
    QPalette palette = value->palette();
    const QColor colour = ok && ppo2 >= 1.6   ? QColor(255, 0, 0)
                          : ok && ppo2 >= 1.4 ? QColor(255, 128, 0)
                                              : this->palette().color(QPalette::WindowText);
    palette.setColor(QPalette::WindowText, colour);
    value->setPalette(palette);
}

void THGraphPopup::showTexts(const Texts &texts)
{
    // Rows without a text are sent too, as an empty string, so the figures of the previous sample
    // do not linger.
    for (Row row : setterOrder())
        setValue(row, texts[size_t(row)].value_or(QString()));
}

QPoint THGraphPopup::bottomLeftPosition() const
{
    // Without a parent there is no lower edge to measure from, so the height above it counts as 0.
    if (!parentWidget())
        return QPoint(x(), 0);
    return QPoint(x(), parentWidget()->height() - y() - height());
}

bool THGraphPopup::hasStoredPosition()
{
    const THSettings &settings = THSettings::shared();
    // Both halves must be stored; one alone counts as no position.
    return settings.value(kPositionX).isValid() && settings.value(kPositionY).isValid();
}

void THGraphPopup::moveToStoredPosition()
{
    if (!parentWidget())
        return;
    int left = 0, bottom = 0;
    if (hasStoredPosition()) {
        const THSettings &settings = THSettings::shared();
        left = int(float(settings.doubleValue(kPositionX)));
        bottom = int(float(settings.doubleValue(kPositionY)));
    } else {
        // Puts the right edge kInset to the left of the renderer's right margin; the lower edge
        // sits the same distance above the bottom margin.
        left = parentWidget()->width() - int(THProfileRenderer::kRightMargin) - width() - kInset;
        bottom = int(THProfileRenderer::kBottomMargin) + kInset;
    }
    move(left, parentWidget()->height() - bottom - height());
    // The graph may be smaller now than when the position was stored. The correction is not
    // written back, so the stored place applies again once the graph is large enough and this
    // method is called.
    keepInside();
}

void THGraphPopup::keepInside()
{
    QWidget *graph = parentWidget();
    if (!graph)
        return;
    QPoint origin = pos();
    if (origin.x() + width() > graph->width())
        origin.setX(graph->width() - width());
    // Checked after the right edge, so the left edge wins when the panel is wider than the graph:
    // 195 in 150 gives x -45, then 0. The top edge wins over the bottom one in the same way.
    if (origin.x() < 0)
        origin.setX(0);
    if (origin.y() + height() > graph->height())
        origin.setY(graph->height() - height());
    if (origin.y() < 0)
        origin.setY(0);
    move(origin);
}

void THGraphPopup::updateAppearance()
{
    // Kept for paintEvent, which picks its background and border by it.
    m_dark = THUtilities::isDarkMode();
    const QColor keys = m_dark ? QColor(108, 134, 191) : QColor(74, 103, 163);
    for (QLabel *key : m_keys) {
        QPalette palette = key->palette();
        palette.setColor(QPalette::WindowText, keys);
        key->setPalette(palette);
    }
    QPalette title = m_title->palette();
    title.setColor(QPalette::WindowText, QColor(100, 100, 100));
    m_title->setPalette(title);
    QPalette separator = m_separator->palette();
    separator.setColor(QPalette::Window, m_dark ? THColour::profileKeylineColour(true) : QColor(237, 238, 239));
    m_separator->setPalette(separator);
    // The background is painted by hand and does not follow from the label palettes, so a repaint
    // has to be requested.
    update();
}

void THGraphPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // In the light appearance the alpha is 216 of 255, so the graph shines through faintly; the
    // dark background is opaque.
    const QColor background = m_dark ? QColor(32, 32, 32) : QColor(250, 250, 250, int(0.85 * 255));
    const QColor border = m_dark ? THColour::profileKeylineColour(true) : QColor(237, 238, 239);
    painter.fillRect(rect(), background);
    painter.setPen(border);
    // drawRect with a 1-wide pen reaches one pixel past the rectangle's width and height, so
    // without the -1 the right and lower borders would be cut off.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void THGraphPopup::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    // Kept in the parent's coordinates, because the panel's own coordinates move along with it
    // during the drag.
    m_lastDragLocation = mapToParent(event->position().toPoint());
}

void THGraphPopup::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    // Must be worked out before the move, since mapToParent uses the panel's current position.
    const QPoint location = mapToParent(event->position().toPoint());
    move(pos() + (location - m_lastDragLocation));
    keepInside();
    // Each move applies the distance since the last event, so the reference point has to follow
    // the pointer, also when keepInside has held the panel back.
    m_lastDragLocation = location;
}

void THGraphPopup::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseReleaseEvent(event);
    // Other buttons never set this flag, so releasing one without a drag under way stores nothing.
    m_dragging = false;
    const QPoint corner = bottomLeftPosition();
    // The position is written once, at the end of the drag. Measured from the bottom, it keeps its
    // distance to the lower edge when the graph's height changes.
    THSettings::shared().setValue(kPositionX, float(corner.x()));
    THSettings::shared().setValue(kPositionY, float(corner.y()));
}

void THGraphPopup::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // updateAppearance sets palettes on the child widgets and not on the panel itself, so it does
    // not trigger this branch again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateAppearance();
}
