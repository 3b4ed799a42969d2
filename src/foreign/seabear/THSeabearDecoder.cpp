#include "THSeabearDecoder.h"

#include "foreign/THForeignText.h"
#include "model/THEntitySupport.h"
#include "util/THUnitConstants.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

int leadingInt(QStringView text)
{
    return int(THEntitySupport::leadingInteger(text));
}

// Rows written under the column header that only name the columns: all ones, or 0 to n-1.
bool isColumnIndexRow(const QString &line, qsizetype columns)
{
    if (line == QLatin1String("1;1;1;1;1;1;1") || line == QLatin1String("0;1;2;3;4;5;6"))
        return true;
    QStringList ones, numbers;
    for (qsizetype i = 0; i < columns; ++i) {
        ones.append(QStringLiteral("1"));
        numbers.append(QString::number(i));
    }
    return line == ones.join(QLatin1Char(';')) || line == numbers.join(QLatin1Char(';'));
}

void readHeader(const QString &line, THSeabearDive &dive)
{
    if (line.startsWith(QLatin1String("//SEABEAR DIVING"))) {
        dive.brand = QStringLiteral("Seabear");
        return;
    }
    if (line.startsWith(QLatin1String("//SUEX"))) {
        dive.brand = QStringLiteral("Suex");
        return;
    }
    QString trimmed = line;
    while (trimmed.startsWith(QLatin1Char(';')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char(';')))
        trimmed.chop(1);
    const QStringList parts = trimmed.split(QStringLiteral(": "));
    QString key = parts.first();
    key.remove(QStringLiteral("//"));
    if (parts.size() >= 2) {
        const QString &value = parts[1];
        if (key == QLatin1String("Hardware Version")) {
            dive.model = value;
        } else if (key == QLatin1String("Serial number")) {
            dive.serial = value;
        } else if (key == QLatin1String("Log interval")) {
            dive.logInterval = leadingInt(value);
        } else if (key == QLatin1String("GAS TABLE")) {
            const QString gas = value.split(QLatin1Char(';')).first();
            const QStringList shares = gas.split(QLatin1Char('/'));
            dive.oxygen = leadingInt(shares.first());
            dive.helium = shares.size() > 1 ? leadingInt(shares[1]) : 0;
        }
        return;
    }
    const QStringList dateAndTime = key.split(QLatin1Char(' '));
    if (dateAndTime.size() != 2)
        return;
    const QStringList d = dateAndTime[0].split(QLatin1Char('.'));
    const QStringList t = dateAndTime[1].split(QLatin1Char(':'));
    const QDate date(leadingInt(d.value(0)), leadingInt(d.value(1)), leadingInt(d.value(2)));
    const QTime time(leadingInt(t.value(0)), leadingInt(t.value(1)), leadingInt(t.value(2)));
    if (d.size() < 3 || t.size() < 2 || !date.isValid() || !time.isValid()) {
        // A date that names no real day gives no dive.
        dive.date = QDate();
        dive.identifier.clear();
        return;
    }
    dive.date = date;
    dive.time = time;
    dive.identifier = QStringLiteral("%1-%2").arg(
        dive.serial, QString::asprintf("%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), time.hour(),
                                       time.minute(), time.second()));
}

}

std::optional<THSeabearDive> THSeabearDecoder::decode(const QByteArray &bytes)
{
    static const QRegularExpression newline(QStringLiteral("[\r\n]"));
    THSeabearDive dive;
    const QStringList lines = QString::fromLatin1(bytes).split(newline);
    bool columnHeaderSeen = false;
    bool dataSection = false;
    qsizetype depthColumn = -1, timeColumn = -1, temperatureColumn = -1, ndtColumn = -1, pressureColumn = -1;
    QStringList lastValues;
    double rowTime = 0, depthSum = 0;
    float lastTemperature = 0, lastNdt = 0;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("//"))) {
            readHeader(line, dive);
            continue;
        }
        if (line.startsWith(QLatin1String("Depth;")) || line.startsWith(QLatin1String("Time;"))) {
            dive.columns = line.split(QLatin1Char(';'));
            depthColumn = dive.columns.indexOf(QStringLiteral("Depth"));
            timeColumn = dive.columns.indexOf(QStringLiteral("Time"));
            temperatureColumn = dive.columns.indexOf(QStringLiteral("Temperature"));
            ndtColumn = dive.columns.indexOf(QStringLiteral("NDT"));
            pressureColumn = dive.columns.indexOf(QStringLiteral("Tank pressure"));
            dive.hasTemperature = temperatureColumn >= 0;
            dive.hasNDT = ndtColumn >= 0;
            dive.hasPressure = pressureColumn >= 0;
            lastValues = QStringList();
            for (qsizetype i = 0; i < dive.columns.size(); ++i)
                lastValues.append(QString());
            columnHeaderSeen = true;
            dataSection = false;
            continue;
        }
        if (!dataSection) {
            if (columnHeaderSeen && line.isEmpty())
                dataSection = true;
            continue;
        }
        if (depthColumn < 0 || isColumnIndexRow(line, dive.columns.size()) || dive.rows >= kMaximumRows)
            continue;
        // A short row or an empty value keeps the column's last value.
        const QStringList values = line.split(QLatin1Char(';'));
        for (qsizetype i = 0; i < lastValues.size(); ++i) {
            if (i < values.size() && !values[i].trimmed().isEmpty())
                lastValues[i] = values[i].trimmed();
        }
        const std::optional<double> depth =
            depthColumn < values.size() ? THForeignText::leadingDecimal(values[depthColumn]) : std::nullopt;
        if (!depth)
            continue;
        THSample sample;
        sample.depth = float(*depth);
        if (ndtColumn >= 0) {
            if (const auto ndt = THForeignText::leadingDecimal(lastValues[ndtColumn]))
                lastNdt = float(*ndt);
        }
        if (temperatureColumn >= 0) {
            if (const auto temperature = THForeignText::leadingDecimal(lastValues[temperatureColumn])) {
                lastTemperature = float(*temperature);
                dive.tempLow = dive.rows == 0 ? *temperature : std::min(dive.tempLow, *temperature);
                dive.tempHigh = dive.rows == 0 ? *temperature : std::max(dive.tempHigh, *temperature);
            }
        }
        double pressure = 0;
        if (pressureColumn >= 0) {
            pressure =
                THForeignText::leadingDecimal(lastValues[pressureColumn]).value_or(0.0) * THUnitConstants::kPsiPerBar;
            if (dive.startPressure == 0 && pressure != 0)
                dive.startPressure = pressure;
            dive.endPressure = pressure;
        }
        if (timeColumn >= 0 && timeColumn < values.size() && !values[timeColumn].trimmed().isEmpty())
            rowTime = leadingInt(values[timeColumn]);
        sample.time = float(rowTime);
        sample.temp = lastTemperature;
        sample.ndt = std::int32_t(lastNdt);
        sample.air = float(pressure);
        dive.samples.push_back(sample);
        dive.maxDepth = std::max(dive.maxDepth, *depth);
        depthSum += *depth;
        rowTime += dive.logInterval;
        ++dive.rows;
    }
    if (dive.rows == 0 || !dive.date.isValid() || dive.identifier.isEmpty())
        return std::nullopt;
    dive.averageDepth = depthSum / dive.rows;
    return dive;
}
