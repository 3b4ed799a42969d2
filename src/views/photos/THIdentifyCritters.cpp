/*
 * Holds one process-wide maker function for the critter picker and can install the one that builds
 * THViewControllerIdentifyCritters. registerCritterPicker or setMaker has to run first, as maker()
 * returns an empty function until then. A relay turns the panel's messages into calls on the
 * owner's smaller interface.
 */
#include "THIdentifyCritters.h"

#include "views/catalogue/critters/THViewControllerIdentifyCritters.h"

#include <QObject>

namespace THIdentifyCritters {

namespace {

// Passes the panel's messages on to the photo view that hosts it; lives as long as the panel.
class THCritterPickerRelay : public QObject, public THViewControllerIdentifyCrittersDelegate {
public:
    // As a child of the panel the relay is deleted with it. The owner is a plain pointer and must
    // outlive the panel's messages.
    THCritterPickerRelay(THIdentifyCrittersDelegate *owner, QObject *panel) : QObject(panel), m_owner(owner) {}
    bool critterPickerDidUpdateImage(THViewControllerIdentifyCritters *, THDiveImage *) override
    {
        m_owner->critterPickerDidUpdateImage();
        return true;
    }
    bool critterPickerShouldCreateCritter(THViewControllerIdentifyCritters *, const QString &name) override
    {
        m_owner->critterPickerShouldCreateCritter(name);
        return true;
    }

private:
    THIdentifyCrittersDelegate *m_owner;
};

Maker &registered()
{
    // Built on first use, so setMaker does not depend on the initialization order of other
    // globals.
    static Maker maker;
    return maker;
}
}

void setMaker(Maker maker)
{
    registered() = std::move(maker);
}

const Maker &maker()
{
    return registered();
}

void registerCritterPicker()
{
    setMaker([](const QList<THDiveImage *> &images, THManagedObjectContext *context,
                THIdentifyCrittersDelegate *owner) -> QWidget * {
        // Created without a parent, so whoever calls the maker has to take ownership.
        auto *panel = new THViewControllerIdentifyCritters;
        panel->setDiveImages(images);
        panel->setMoc(context);
        if (owner)
            panel->setDelegate(new THCritterPickerRelay(owner, panel));
        // Called last, when the images, the context and any delegate are already set.
        panel->awakeFromNib();
        return panel;
    });
}

}
