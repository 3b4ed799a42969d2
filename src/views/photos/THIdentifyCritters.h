#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;
class THDiveImage;
class THManagedObjectContext;

// What the panel that identifies critters on photos tells its owner.
class THIdentifyCrittersDelegate {
public:
    virtual ~THIdentifyCrittersDelegate() = default;
    // The diver asked for a new critter of this name for the photo.
    virtual void critterPickerShouldCreateCritter(const QString &name) = 0;
    // The diver turned a critter on or off for the photos.
    virtual void critterPickerDidUpdateImage() = 0;
};

// The identify panel is made by the critters view, which registers its maker at start-up; the
// photo views only host it (in a 300 by 400 popup) and answer its delegate.
namespace THIdentifyCritters {

// The panel's content for the photos, working in the context, reporting to delegate. The
// caller owns the widget.
using Maker = std::function<QWidget *(const QList<THDiveImage *> &images, THManagedObjectContext *context,
                                      THIdentifyCrittersDelegate *delegate)>;
void setMaker(Maker maker);
// The registered maker; empty while none is.
const Maker &maker();
// Registers the critters view's identification panel as the maker (start-up).
void registerCritterPicker();

}
