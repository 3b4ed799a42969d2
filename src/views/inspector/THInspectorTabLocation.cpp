/*
 * Shows the dive site of the edited dives in an inspector tab: texts and a flag summed up over the
 * dives, and a map pin for the first dive's site. The page is built on first request, and
 * refreshing or searching asks for it before touching its widgets. Sites come from the inspector's
 * chooser, or from a quick-create form in a popup that reports back here as its delegate.
 * Coordinates for the pin come from the site, from typed numbers or from the geocoder, and they
 * meet in one routine that places the pin and fits the map. The map is redrawn just while this tab
 * is the selected one, so showing the tab draws it again.
 */
#include "THInspectorTabLocation.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THLocationManager+Store.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "util/THAnnotation.h"
#include "util/THLocationUtils.h"
#include "util/THUtilities+Countries.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/map/THGeocoder.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace {
const QString kNoSite = QStringLiteral("No Site");
const QString kNoSiteSelected = QStringLiteral("No site selected");
const QString kUnknownCountry = QStringLiteral("Unknown Country");
const QString kUnknownFlag = QStringLiteral(":/flags/flag_round_unknown.svg");

// An unset value turns into an empty string, so callers need just one isEmpty() test for both
// missing and blank attributes.
QString text(const THManagedObject *object, const QString &key)
{
    return object->valueForKey(key).toString();
}

// Latitude and longitude both set and both non-zero.
bool hasGPS(const THManagedObject *site)
{
    const QVariant lat = site->valueForKey(THDiveSiteKeys::gpsLat);
    const QVariant lon = site->valueForKey(THDiveSiteKeys::gpsLon);
    return lat.isValid() && lon.isValid() && lat.toDouble() != 0 && lon.toDouble() != 0;
}
} // namespace

THInspectorTabLocation::THInspectorTabLocation(THViewControllerInspector *inspector) : m_inspector(inspector) {}

// The form is detached first because Qt deletes child widgets with their parent: left inside the
// popover it would go down with it, before its own delete.
THInspectorTabLocation::~THInspectorTabLocation()
{
    if (m_quickSite)
        m_quickSite->setParent(nullptr);
    delete m_popover;
    delete m_quickSite;
}

// Builds the widgets once and returns the same page afterwards. Other methods call this for its
// side effect, so that the labels, buttons and map exist before they are used.
QWidget *THInspectorTabLocation::page()
{
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("inspectorLocation"));
    auto *layout = new QVBoxLayout(m_page);
    auto *top = new QGridLayout;
    m_flag = new QLabel;
    m_flag->setObjectName(QStringLiteral("imageViewFlag"));
    m_flag->setFixedSize(48, 48);
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("textFieldSiteName"));
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    m_name->setFont(bold);
    m_location = new QLabel;
    m_location->setObjectName(QStringLiteral("textFieldSiteLocation"));
    m_location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The flag spans both rows of the first column, with name and location stacked beside it; the
    // stretch gives the spare width to the texts.
    top->addWidget(m_flag, 0, 0, 2, 1);
    top->addWidget(m_name, 0, 1);
    top->addWidget(m_location, 1, 1);
    top->setColumnStretch(1, 1);
    layout->addLayout(top);

    auto *buttons = new QHBoxLayout;
    m_choose = new QPushButton(THLocalized(QStringLiteral("LocationChooseSite")));
    m_choose->setObjectName(QStringLiteral("buttonChooseSite"));
    m_create = new QPushButton(THLocalized(QStringLiteral("LocationCreateSite")));
    m_create->setObjectName(QStringLiteral("buttonCreateSite"));
    buttons->addWidget(m_choose);
    buttons->addWidget(m_create);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_find = new QLineEdit;
    m_find->setObjectName(QStringLiteral("textFieldFind"));
    m_find->setPlaceholderText(THLocalized(QStringLiteral("LocationFindPlaceholder")));
    m_find->setClearButtonEnabled(true);
    layout->addWidget(m_find);
    m_findMessage = new QLabel;
    m_findMessage->setObjectName(QStringLiteral("textFieldFindMessage"));
    m_findMessage->setWordWrap(true);
    m_findMessage->hide();
    layout->addWidget(m_findMessage);

    m_map = new THMapView;
    m_map->setObjectName(QStringLiteral("mapView"));
    m_map->setDelegate(this);
    // The stretch factor gives the map the height left over by the texts, buttons and search
    // field.
    layout->addWidget(m_map, 1);

    connect(m_choose, &QPushButton::clicked, this, [this] { inspectorChooseSite(m_choose); });
    connect(m_create, &QPushButton::clicked, this, [this] { inspectorShowQuickCreate(m_create); });
    connect(m_find, &QLineEdit::returnPressed, this, [this] { findLocation(m_find->text()); });
    // textEdited fires on typing but not on setText(), so an old search message disappears as soon
    // as the user changes the query.
    connect(m_find, &QLineEdit::textEdited, m_findMessage, &QWidget::hide);
    return m_page;
}

void THInspectorTabLocation::refresh()
{
    refreshLocation();
    updateSiteButtons();
}

// A refresh while another tab is selected updates the texts but leaves the map alone, so the map
// has to catch up here.
void THInspectorTabLocation::tabShown()
{
    updateMap();
}

// ---- Texts --------------------------------------------------------------------------------------

void THInspectorTabLocation::refreshLocation()
{
    page();
    QStringList names, locations, countries;
    QSet<int> numbers;
    // Keeps each value once, so that the list size tells whether the dives agree. Three dives at
    // the same site leave one name.
    auto add = [](QStringList &list, const QString &value) {
        if (!list.contains(value))
            list.append(value);
    };
    const QList<THDive *> &dives = m_inspector->dives();
    // With no dives the loop below does nothing, so the placeholders are added here to get the
    // same display as for a dive without a site.
    if (dives.isEmpty()) {
        add(names, kNoSite);
        add(locations, kNoSiteSelected);
        add(countries, kUnknownCountry);
    }
    for (THDive *dive : dives) {
        const QVariant number = dive->valueForKey(THDiveKeys::diveNumber);
        if (number.isValid() && !number.isNull())
            numbers.insert(number.toInt());
        THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite);
        if (!site) {
            add(names, kNoSite);
            add(locations, kNoSiteSelected);
            add(countries, kUnknownCountry);
            continue;
        }
        const QString country = text(site, THDiveSiteKeys::country);
        // The location is shown together with its country, as in "Dahab, Egypt". A site with a
        // country but no location still counts for the flag while adding no location text.
        if (!country.isEmpty()) {
            add(countries, country);
            const QString location = text(site, THDiveSiteKeys::location);
            if (!location.isEmpty())
                add(locations, QStringLiteral("%1, %2").arg(location, country));
        }
        const QString name = text(site, THDiveSiteKeys::name);
        if (!name.isEmpty())
            add(names, name);
    }

    m_flagFile = kUnknownFlag;
    // A flag stands for a single country; as soon as the dives differ, the unknown flag stays. The
    // lookups take the country name in lower case.
    if (countries.size() == 1) {
        const QString file = THUtilities::roundFlagImageFilenameForCountry(countries.first().toLower());
        if (!file.isEmpty())
            m_flagFile = file;
    }
    QImage flag =
        countries.size() == 1 ? THUtilities::roundFlagImagForCountry(countries.first().toLower(), 96) : QImage();
    // Covers both differing countries and a country for which no image was found.
    if (flag.isNull())
        flag = QIcon(kUnknownFlag).pixmap(96, 96).toImage();
    QPixmap pixmap = QPixmap::fromImage(flag);
    // The image is 96 pixels wide and a ratio of 2 makes it 48 units, which matches the fixed 48
    // by 48 label and stays sharp on high-density screens.
    pixmap.setDevicePixelRatio(2);
    m_flag->setPixmap(pixmap);

    QString nameText = names.isEmpty()     ? QString()
                       : names.size() == 1 ? names.first()
                                           : QStringLiteral("Multiple Sites");
    const QString locationText = locations.isEmpty()     ? QString()
                                 : locations.size() == 1 ? locations.first()
                                                         : QStringLiteral("Multiple Locations");
    // The number is put in front when the dives yield one distinct number. Dive 12 at "Blue Hole"
    // reads "#12. Blue Hole", while dives 12 and 13 there read just "Blue Hole". The name is
    // inserted last, so a percent sequence inside it is not taken for a placeholder.
    if (numbers.size() == 1)
        nameText = QStringLiteral("#%1. %2").arg(*numbers.begin()).arg(nameText);
    m_name->setText(nameText);
    m_location->setText(locationText);
    updateMap();
}

// Creating needs at least one edited dive; choosing also needs at least one site in the store.
// Since creating a site can change the second condition, this runs again after a quick create.
void THInspectorTabLocation::updateSiteButtons()
{
    page();
    const bool any = !m_inspector->dives().isEmpty();
    m_create->setEnabled(any);
    bool sites = false;
    if (any && m_inspector->managedObjectContext()) {
        THError error;
        sites = m_inspector->managedObjectContext()->countForFetchRequest(THFetchRequest(QStringLiteral("DiveSite")),
                                                                          &error)
                > 0;
    }
    m_choose->setEnabled(any && sites);
}

// ---- Choosing and creating -------------------------------------------------------------------

void THInspectorTabLocation::inspectorChooseSite(QWidget *sender)
{
    if (m_inspector->dives().isEmpty())
        return;
    m_inspector->inspectorChooseSite(sender);
}

// Opens the quick-create form in a fresh popup near the sender. The form itself is made once and
// moved from popup to popup, while its site list and coordinates are filled in again at each
// opening.
void THInspectorTabLocation::inspectorShowQuickCreate(QWidget *sender)
{
    const QList<THDive *> &dives = m_inspector->dives();
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    if (dives.isEmpty() || !context)
        return;
    if (!m_quickSite) {
        m_quickSite = new THViewControllerQuickSite;
        m_quickSite->setDelegate(this);
    }
    THFetchRequest request(QStringLiteral("DiveSite"));
    request.setSortDescriptors({THSortDescriptor(THDiveSiteKeys::country, true),
                                THSortDescriptor(THDiveSiteKeys::location, true),
                                THSortDescriptor(THDiveSiteKeys::name, true)});
    THError error;
    m_quickSite->setSites(context->executeFetchRequest(request, &error));

    // The form outlives each popup.
    if (m_popover) {
        // Taking the form out first keeps it alive, since deleting the old popover deletes its
        // children.
        m_quickSite->setParent(nullptr);
        delete m_popover;
    }
    m_popover = new QFrame(nullptr, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("quickSitePopover"));
    m_popover->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(0, 0, 0, 0);
    m_quickSite->setParent(m_popover);
    layout->addWidget(m_quickSite);
    // Changing a widget's parent hides it, so it must be shown explicitly in the new popover.
    m_quickSite->show();
    m_popover->resize(std::max(250, m_quickSite->sizeHint().width()), std::max(180, m_quickSite->sizeHint().height()));

    QString lat, lon;
    // A position is offered for a single dive only, as several dives may have different ones. Five
    // decimals are kept, so 12.345678 becomes "12.34568". Otherwise both strings stay empty, which
    // also clears what an earlier opening left in the fields.
    if (dives.size() == 1) {
        const THLocationCoordinate2D position = THLocationManager::locationForDive(dives.first());
        if (position.isValid()) {
            lat = QString::asprintf("%.5f", position.latitude);
            lon = QString::asprintf("%.5f", position.longitude);
        }
    }
    m_quickSite->setLat(lat);
    m_quickSite->setLon(lon);
    m_quickSite->viewDidAppear();

    // Above the button when there is room, else below it.
    QWidget *anchor = sender ? sender : m_page;
    // Centres the popover on the anchor with its bottom edge at the anchor's top. For a button 100
    // wide and a popover 250 wide the left edge lies at 50 - 125 = -75 from the button's left.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - m_popover->width() / 2, -m_popover->height()));
    if (at.y() < 0)
        at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - m_popover->width() / 2, anchor->height()));
    m_popover->move(at);
    m_popover->show();
    m_quickSite->textFieldCountry()->setFocus(Qt::PopupFocusReason);
}

// Gives all edited dives the site with the entered texts, reusing a stored one if country,
// location and name all match, else inserting it. With all three fields empty it just closes the
// popup and changes nothing.
void THInspectorTabLocation::quickSiteControllerShouldCreateSite(THViewControllerQuickSite *controller,
                                                                 const QString &name, const QString &location,
                                                                 const QString &country)
{
    // The form is detached before the popover goes, so it survives for the next opening.
    // deleteLater() postpones the deletion to the event loop, because this call can come from a
    // handler of a widget still inside the popover.
    auto close = [this] {
        if (m_popover) {
            m_quickSite->setParent(nullptr);
            m_quickSite->hide();
            m_popover->close();
            m_popover->deleteLater();
        }
    };
    if (name.isEmpty() && location.isEmpty() && country.isEmpty()) {
        close();
        return;
    }
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    if (!context || m_inspector->dives().isEmpty()) {
        close();
        return;
    }
    // A partly filled form is accepted: entering just a name gives a site with the localized
    // unknown country and location. The same final texts serve for both the search and the new
    // site, so a second identical entry finds the first one.
    const QString c = (country.isEmpty() ? THLocalized(QStringLiteral("UnknownCountry")) : country).trimmed();
    const QString l = (location.isEmpty() ? THLocalized(QStringLiteral("UnknownLocation")) : location).trimmed();
    const QString n = (name.isEmpty() ? THLocalized(QStringLiteral("UnknownSite")) : name).trimmed();

    THError error;
    THFetchRequest request(QStringLiteral("DiveSite"));
    request.setPredicate(THPredicate::predicateWithFormat(
        QStringLiteral("%K == %@ AND %K == %@ AND %K == %@"),
        {THDiveSiteKeys::country, c, THDiveSiteKeys::location, l, THDiveSiteKeys::name, n}, &error));
    request.setFetchLimit(1);
    // Without a predicate the request would match any site, and the dives would get an arbitrary
    // one, so the fetch is skipped and the result counts as not found.
    const QList<THManagedObject *> found =
        request.predicate() ? context->executeFetchRequest(request, &error) : QList<THManagedObject *>();

    // Inserting the site and assigning it to the dives form one undo step, so undoing does not
    // leave dives and site half changed. If the insertion yields nothing, the step returns before
    // any dive is touched.
    const bool made =
        THInspectorCompletion::undoStep(context, THLocalized(QStringLiteral("LocationQuickCreateUndo")), [&] {
            THManagedObject *site = found.isEmpty() ? nullptr : found.first();
            if (!site) {
                site = context->insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
                if (!site)
                    return;
                site->setValueForKey(THDiveSiteKeys::country, c);
                site->setValueForKey(THDiveSiteKeys::location, l);
                site->setValueForKey(THDiveSiteKeys::name, n);
                // Coordinates are written to a new site only; a reused site keeps its own. Both
                // fields must be filled, and they are joined as "lat, lon" to go through the same
                // parser as the search field.
                if (controller && !controller->lat().isEmpty() && !controller->lon().isEmpty()) {
                    const THLocationCoordinate2D position = THLocationUtils::locationFromString(
                        QStringLiteral("%1, %2").arg(controller->lat(), controller->lon()));
                    if (position.isValid()) {
                        site->setValueForKey(THDiveSiteKeys::gpsLat, position.latitude);
                        site->setValueForKey(THDiveSiteKeys::gpsLon, position.longitude);
                    }
                }
            }
            for (THDive *dive : m_inspector->dives())
                dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
        });
    THError saveError;
    if (made && !context->save(&saveError))
        m_inspector->reportFailure(saveError.toString());
    close();
    refreshLocation();
    updateSiteButtons();
}

// ---- Map ------------------------------------------------------------------------------------------

void THInspectorTabLocation::placePin(THManagedObject *site, const THLocationCoordinate2D &coordinate, bool store,
                                      bool select)
{
    auto annotation = std::make_shared<THAnnotation>(site);
    if (store) {
        THInspectorCompletion::undoStep(m_inspector->managedObjectContext(),
                                        THLocalized(QStringLiteral("LocationPlaceSiteUndo")),
                                        [&] { annotation->setCoordinate(coordinate); });
    } else {
        annotation->guessCoordinate(coordinate);
    }
    m_map->addAnnotation(annotation);
    if (select)
        m_map->selectAnnotation(annotation, true);
    fitAnnotations();
}

// Shows the site of the first edited dive, even when several are edited. Stored coordinates win;
// otherwise country and location are geocoded, and the result is passed on without store.
void THInspectorTabLocation::updateMap()
{
    if (!m_map || !m_inspector->isSelectedView(THViewControllerInspector::Location))
        return;
    // Clearing comes before the checks for dives and site, so a selection without either leaves an
    // empty map instead of the previous pin.
    m_map->removeAllAnnotations();
    const QList<THDive *> &dives = m_inspector->dives();
    if (dives.isEmpty())
        return;
    THManagedObject *site = dives.first()->objectForKey(THDiveKeys::relationshipDiveSite);
    if (!site)
        return;
    if (hasGPS(site)) {
        placePin(site,
                 {site->valueForKey(THDiveSiteKeys::gpsLat).toDouble(),
                  site->valueForKey(THDiveSiteKeys::gpsLon).toDouble()},
                 false, true);
        return;
    }
    const QString address =
        QStringLiteral("%1, %2").arg(text(site, THDiveSiteKeys::country), text(site, THDiveSiteKeys::location));
    THGeocoder::geocode(address, m_map, [this, site](const QList<THPlacemark> &places, const THError *) {
        if (places.isEmpty() || !places.first().coordinate.isValid() || site->isDeleted())
            return;
        placePin(site, places.first().coordinate, false, true);
    });
}

// Fitting a single pin can zoom in very closely, so the camera is raised to the minimum altitude
// if it ended up lower. Changing a copy of the current camera keeps its other settings, such as
// the centre.
void THInspectorTabLocation::fitAnnotations()
{
    m_map->showAnnotations(m_map->annotations(), false);
    if (m_map->camera().altitude < kMinimumAltitude) {
        THMapCamera camera = m_map->camera();
        camera.altitude = kMinimumAltitude;
        m_map->setCamera(camera);
    }
}

// Moves the first dive's site to the place typed in. Text that parses as coordinates is used
// directly, without a geocoder request; anything else is looked up as an address. Both ways store
// the position. The parameter hides the helper function of the same name here.
void THInspectorTabLocation::findLocation(const QString &text)
{
    const QList<THDive *> &dives = m_inspector->dives();
    if (dives.isEmpty() || text.isEmpty())
        return;
    THManagedObject *site = dives.first()->objectForKey(THDiveKeys::relationshipDiveSite);
    if (!site)
        return;
    page();
    m_map->removeAllAnnotations();
    m_findMessage->hide();
    const THLocationCoordinate2D position = THLocationUtils::locationFromString(text);
    if (position.isValid()) {
        placePin(site, position, true, false);
        return;
    }
    THGeocoder::geocode(text, m_map, [this, site](const QList<THPlacemark> &places, const THError *error) {
        // The geocoder's error is shown only when there are no places; the message stays until the
        // next search or until the user edits the query.
        if (places.isEmpty() && error) {
            m_findMessage->setText(error->localizedDescription());
            m_findMessage->show();
        }
        if (places.isEmpty() || !places.first().coordinate.isValid() || site->isDeleted())
            return;
        placePin(site, places.first().coordinate, true, false);
    });
}

// Supplies the view for a pin, reusing one the map has set aside if possible. The settings below
// are applied to new and reused views alike.
std::unique_ptr<THMapAnnotationView> THInspectorTabLocation::viewForAnnotation(
    THMapView *map, const std::shared_ptr<THAnnotation> &annotation)
{
    auto view = map->dequeueReusableAnnotationViewWithIdentifier(QStringLiteral("MapPin"));
    if (!view)
        view = std::make_unique<THMapAnnotationView>(annotation, QStringLiteral("MapPin"));
    view->setDraggable(true);
    view->setImageNamed(QStringLiteral("map_pin"));
    // Lifts the image by half its height so that its bottom edge, not its centre, sits on the
    // coordinate: a 40 high image moves up by 20. The image must be set before, because the offset
    // is computed from its size.
    view->setCenterOffset(QPointF(0, -view->image().deviceIndependentSize().height() / 2));
    return view;
}

void THInspectorTabLocation::didDeselectAnnotationView(THMapView *, THMapAnnotationView *view)
{
    // The pin stays selected, and so draggable.
    view->setSelected(true);
}

// Moves the drag along: a starting drag becomes a running one, and an ended or cancelled one goes
// back to none. Dragging and None match neither branch, so being told of the states set here
// changes nothing further.
void THInspectorTabLocation::didChangeDragState(THMapView *, THMapAnnotationView *view,
                                                THMapAnnotationView::DragState newState, THMapAnnotationView::DragState)
{
    if (newState == THMapAnnotationView::DragState::Starting)
        view->setDragState(THMapAnnotationView::DragState::Dragging);
    else if (newState == THMapAnnotationView::DragState::Ending
             || newState == THMapAnnotationView::DragState::Canceling)
        view->setDragState(THMapAnnotationView::DragState::None);
}
