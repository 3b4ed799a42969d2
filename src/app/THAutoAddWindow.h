#pragma once

#include <QStringList>
#include <functional>

class QDialog;
class QWidget;
class THManagedObject;
class THManagedObjectContext;

// The window that adds photos to dives by their time is made by the photo views, which register
// its maker at start-up; the window controller gathers the choices and shows it as a sheet.
// Without a maker the command is off.
namespace THAutoAddWindow {

struct Request {
    THManagedObjectContext *context = nullptr; // the main context
    QStringList paths; // the chosen files and folders
    qint64 offset = 0; // seconds added to every photo's time
    THManagedObject *filterDiver = nullptr; // only this diver's dives; null: every diver's
};

// Makes the window (a dialog with parent as its parent, not yet shown); it starts its work when
// shown and ends with done().
using Maker = std::function<QDialog *(const Request &request, QWidget *parent)>;

void registerMaker(Maker maker);
void unregisterMaker();
// The registered maker; null when none is.
const Maker *maker();

}
