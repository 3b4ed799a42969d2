#pragma once

#include <QList>
#include <QString>

class THDive;
class THDiveImage;

// Photos that go from one dive to another when dives are merged or joined. Their files are
// copied into the receiving dive's photo folder before anything in the logbook changes, and the
// originals stay where they are, so that undoing the change finds every photo again. A name
// already taken in the receiving folder gets a number ("IMG_1-2.jpg").
namespace THMergePhotos {

struct Move {
    THDiveImage *image = nullptr;
    QString path; // the photo's name in the receiving folder
};

// Copies the files of photos into target's photo folder and answers how each photo moves. A
// photo whose file is missing moves without one. When a file that exists cannot be copied (or
// the folder cannot be made), the copies made so far are removed, *failure names the photo and
// the answer is empty with *ok false.
QList<Move> copyFiles(const QList<THDiveImage *> &photos, const THDive &target, bool *ok, QString *failure);

// Gives each photo its new name and its new dive.
void apply(const QList<Move> &moves, THDive *target);

}
