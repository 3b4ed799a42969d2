#pragma once

#include "download/THAV1Log.h"
#include "download/THAV1Reader.h"
#include "download/THImporter.h"
#include "platform/dc/THHIDTransport.h"

#include <memory>

// Downloads the AV Underwater AV1 over HID feature reports with the computer's own memory
// protocol: the identifier block gives the serial, the log table the dives, each dive's profile
// bytes are read and decoded into a Dive.
//
// Everything runs on the import thread: the computer (the HID device whose manufacturer is
// "VolgaTEC comp") is looked for every quarter second while "Looking for device..." shows, until
// it appears or the user cancels; reads poll with a short pause. The run ends with exactly one
// end report: completion, an import error with the computer's text, or a cancel.
class THImporter_AV1 : public THImporter {
public:
    static inline const QString importerType = QStringLiteral("THImporterAV");
    static inline const std::string manufacturerName = "VolgaTEC comp";
    static constexpr int kLookIntervalMs = 250;
    // A profile longer than this (121 days of 10-s samples would fit) is not read.
    static constexpr std::int32_t kMaximumProfileLength = 1 << 20;
    // Profiles read ahead of the one being stored.
    static constexpr int kProfilesReadAhead = 2;

    THImporter_AV1();

    void import() override;
    void importFromPDC();
    void updateStatusWithMessage(const QString &text);

    // The transport (hidapi unless a test gives another), and the clock and pause of the
    // waits (the system's unless a test gives others).
    void setTransport(std::shared_ptr<THHIDTransport> transport) { m_transport = std::move(transport); }
    void setClock(THAV1Reader::Clock clock, THAV1Reader::Pause pause)
    {
        m_clock = std::move(clock);
        m_pause = std::move(pause);
    }

private:
    enum class Ending { Completed, Failed, Cancelled };
    Ending download(THHIDTransport::Device &device, THUserData &record);

    std::shared_ptr<THHIDTransport> m_transport;
    THAV1Reader::Clock m_clock;
    THAV1Reader::Pause m_pause;
};
