#pragma once

#include <QRectF>
#include <QString>
#include <optional>

// The saved position of a two-pane split view: the frames of its first and second panes,
// kept under a settings key as one text of eight numbers "x y width height x y width height"
// (each printed with six decimals, separated by single blanks). The split-view widgets save
// it before the application quits and restore it when their views load (the dive list under
// "THDivesTableSplitView").
namespace THSplitViewAutosave {

struct Frames {
    QRectF first; // a missing pane is written as four zeros
    QRectF second;
    bool operator==(const Frames &) const = default;
};

// The record text of two frames.
QString recordForFrames(const Frames &frames);

// The frames of a record, or none when fewer than eight numbers can be read from its start
// (such a record is ignored as a whole). Numbers that are not finite count as unreadable.
// Anything after the eighth number is ignored.
std::optional<Frames> framesForRecord(const QString &record);

// Writes the record of frames under the settings key.
void saveDefault(const QString &key, const Frames &frames);

// The frames saved under the key, or none when the key holds nothing or an unreadable record.
std::optional<Frames> restoreDefault(const QString &key);

}
