#include "THMachineZone.h"

#include <QByteArray>
#include <QDate>

#include <chrono>

namespace THMachineZone {

namespace {

struct Learned {
    bool known = false;
    bool tzSet = false;
    QByteArray tz;
    std::chrono::steady_clock::time_point at;
    QTimeZone zone;
    int year = 0;
};

const Learned &learned()
{
    thread_local Learned state;
    constexpr std::chrono::seconds kKeep{1};
    const auto now = std::chrono::steady_clock::now();
    const bool tzSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray tz = tzSet ? qgetenv("TZ") : QByteArray();
    if (!state.known || now - state.at >= kKeep || tzSet != state.tzSet || tz != state.tz) {
        state.known = true;
        state.tzSet = tzSet;
        state.tz = tz;
        state.at = now;
        state.zone = QTimeZone::systemTimeZone();
        state.year = QDate::currentDate().year();
    }
    return state;
}

}

QTimeZone zone()
{
    return learned().zone;
}

int currentYear()
{
    return learned().year;
}

}
