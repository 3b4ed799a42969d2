/*
 * Holds a dive's samples and facts in one scene, has the renderer lay it out and paint it, and
 * places the popup, overlay toggles and event icons over it as child widgets. Each layout writes
 * the points' positions back into the scene's values, which pointer lookups and icons rely on. The
 * dive has to be set before its samples, because whether they could be read is asked of the dive.
 * Settings and store changes come in through observers, which repaint, reread the facts or place
 * the icons again. Icon placement is normally queued, so several changes in a row lead to one
 * placement, and it is held back while the widget is being resized.
 */
#include "THGraphView.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Appearance.h"
#include "views/profile/THGraphPopup.h"
#include "views/profile/THGraphViewSlider.h"
#include "views/profile/THIconView.h"
#include "views/profile/THOverlayToggleView.h"
#include "views/profile/THProfileFeed.h"
#include "views/profile/THProfileSelectionView.h"
#include "views/profile/THSelectionArea.h"
#include "views/profile/THViewControllerDeco.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kShowAlarms = QStringLiteral("showAlarms");
const QString kShowImages = QStringLiteral("showImages");
const QString kProfilePopup = QStringLiteral("THPreferenceProfilePopup");

// A child's place in the stacking order: its tag read unsigned, untagged ones (-1) last.
quint64 stackingTag(const QWidget *child)
{
    const QVariant tag = child->property("thTag");
    // -1 read unsigned is the largest number there is, so untagged children sort behind those
    // tagged 0 and up. sortSubviewsByTag raises them last, and they end on top.
    return quint64(qint64(tag.isValid() ? tag.toInt() : -1));
}

QRect squareAround(double x, double y)
{
    return QRect(int(std::lround(x - THIconView::kSize / 2.0)), int(std::lround(y - THIconView::kSize / 2.0)),
                 THIconView::kSize, THIconView::kSize);
}

}

THGraphView::THGraphView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("graphView"));
    // Qt no longer clears the background before painting, so each paint has to cover the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 110);
    // The children come before the observers and updateAppearance, which use them without testing
    // for null.
    m_selectionShade = new THSelectionArea(this);
    m_slider = new THGraphViewSlider(this);
    m_selectionView = new THProfileSelectionView(this);
    m_inspector = new THGraphPopup(this);
    m_inspector->hide();
    m_toggles = new THOverlayToggleView(this);
    m_toggles->setDelegate(this);
    m_toggles->hide();
    // Without tracking, moves arrive only while a button is held, and slider and popup could not
    // follow a hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    // Each resize restarts the timer, so it fires once the size has been still for the whole
    // interval.
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(kResizeSettleMs);
    connect(&m_resizeTimer, &QTimer::timeout, this, [this] { liveResizeEnded(); });

    THSettings &settings = THSettings::shared();
    // The ids are kept because the callbacks capture this view and have to be removed in the
    // destructor.
    m_settingsObservers << settings.observe(kProfilePopup, [this](const QVariant &) { toggleDetailPopup(); });
    m_settingsObservers << settings.observe(kShowAlarms, [this](const QVariant &) {
        checkEvents();
        update();
    });
    m_settingsObservers << settings.observe(kShowImages, [this](const QVariant &) { schedulePlacement(); });
    // These settings affect only what is painted, and the options are read anew at each paint, so
    // a repaint is enough.
    for (const char *key : {"overlay-air", "overlay-bpm", "overlay-deco", "overlay-ndt", "overlay-ppo2", "overlay-rmv",
                            "overlay-temp", "overlay-tts", "THPreferenceProfileAscents"})
        m_settingsObservers << settings.observe(QString::fromLatin1(key), [this](const QVariant &) { update(); });
    updateAppearance();
    sortSubviewsByTag();
}

THGraphView::~THGraphView()
{
    // An observer left behind would call into a destroyed view at the next change.
    for (int id : std::as_const(m_settingsObservers))
        THSettings::shared().removeObserver(id);
    // 0 stands for no observer.
    if (m_storeObserver)
        THNotificationCenter::defaultCenter().removeObserver(m_storeObserver);
    if (m_decoPopover)
        delete m_decoPopover;
}

// ---- Feed ---------------------------------------------------------------------------------

void THGraphView::setDive(THDive *dive)
{
    m_dive = dive;
    m_scene.hasDive = dive != nullptr;
    if (dive)
        readFacts();
    else
        m_drawnFrom.clear();
    // A zoom or range made on the previous dive means nothing on this one.
    m_scene.showAll();
    resetSelection();
    adjustZoomControls();
    m_toggles->updateFromDive(dive);
    m_inspector->updateFromDive(dive);
    // The new dive may live in another context, or there may be none, so the store observer is set
    // up again each time.
    observeDive();
    refresh();
}

void THGraphView::setPoints(const THSampleList &samples, std::vector<THSampleDisplayValues> values)
{
    // A null list becomes an empty one, so that code after this can ask for its size without a
    // test.
    m_scene.samples = samples ? samples : std::make_shared<const std::vector<THSample>>();
    // Samples and values are read with the same index, so they have to be equally long. Missing
    // values are filled with defaults, surplus ones dropped.
    values.resize(m_scene.samples->size());
    m_scene.values = std::move(values);
    // A dive whose stored profile cannot be read says so in place of any empty text, rather than
    // passing for a dive without a profile. A dive whose record cannot be read while its profile
    // can is drawn, and says what is wrong with it over the drawing.
    m_diveUnreadable = m_dive && THProfileFeed::diveUnreadable(*m_dive);
    // Asked only if there are no samples and the dive itself can be read, so the two flags are not
    // both set and the message about the dive comes first.
    m_profileUnreadable =
        m_dive && m_scene.samples->empty() && !m_diveUnreadable && THProfileFeed::profileUnreadable(*m_dive);
    m_scene.notice = m_diveUnreadable && !m_scene.samples->empty()
                         ? THLocalized(QStringLiteral("ProfileOfUnreadableDive"))
                         : QString();
    // Picks the message again from the flags just set, so it has to come after them. The caller's
    // own text is passed back in unchanged.
    setEmptyText(m_emptyText);
    m_scene.showAll();
    resetSelection();
    adjustZoomControls();
    refresh();
}

std::span<const THSample> THGraphView::filteredPoints() const
{
    // A view into the sample list, not a copy: it must not be kept beyond the next setPoints.
    // Index 0 here is index m_scene.first of the dive, so a range starting at 100 with 51 samples
    // covers 100 to 150.
    if (m_scene.drawnCount() == 0)
        return {};
    return std::span<const THSample>(*m_scene.samples).subspan(size_t(m_scene.first), size_t(m_scene.drawnCount()));
}

std::span<const THSampleDisplayValues> THGraphView::filteredValues() const
{
    // Cut with the same bounds as filteredPoints, so one index fits both. The x and y inside
    // change with each layout.
    if (m_scene.drawnCount() == 0)
        return {};
    return std::span<const THSampleDisplayValues>(m_scene.values)
        .subspan(size_t(m_scene.first), size_t(m_scene.drawnCount()));
}

void THGraphView::setMaxDepth(const QVariant &metres)
{
    // A variant that holds no number counts as 0.
    m_scene.maxDepth = metres.toDouble();
    refresh();
}

void THGraphView::setEmptyText(const QString &text)
{
    // The wish is stored apart from what is shown: while a dive or profile is unreadable its
    // message takes the place, and the caller's text returns when setPoints next finds both
    // readable.
    m_emptyText = text;
    m_scene.emptyText = m_diveUnreadable      ? THLocalized(QStringLiteral("DiveUnreadable"))
                        : m_profileUnreadable ? THLocalized(QStringLiteral("ProfileUnreadable"))
                                              : text;
    update();
}

void THGraphView::setEmptySubText(const QString &text)
{
    m_scene.emptySubText = text;
    update();
}

// ---- Drawing ----------------------------------------------------------------------------------

THProfileRenderOptions THGraphView::renderOptions() const
{
    // Built from the settings at each call and not cached, so a changed setting takes effect with
    // the next layout or paint.
    THProfileRenderOptions options = THProfileRenderOptions::fromSettings(THUtilities::isDarkMode());
    options.liveResize = m_liveResize;
    return options;
}

const THProfileLayout &THGraphView::currentLayout()
{
    // More than a getter: it replaces m_layout and moves the values' x and y. The reference
    // returned refers to that member, so a later layout or paint changes what it shows.
    m_layout = THProfileRenderer::layout(QRectF(rect()), m_scene, renderOptions());
    for (size_t i = 0; i < m_layout.points.size(); ++i) {
        // The layout's points count from the first drawn sample, hence the offset. Values outside
        // the drawn range keep their old positions.
        THSampleDisplayValues &value = m_scene.values[size_t(m_scene.first) + i];
        value.x = float(m_layout.points[i].x());
        value.y = float(m_layout.points[i].y());
    }
    return m_layout;
}

bool THGraphView::profileDrawn()
{
    return currentLayout().kind == THProfileLayout::Kind::Profile;
}

double THGraphView::depthForTime(float seconds) const
{
    return THProfileRenderer::depthForTime(m_scene, seconds);
}

void THGraphView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_layout = THProfileRenderer::paint(painter, QRectF(rect()), m_scene, renderOptions());
    // The same copying as in currentLayout, so that a lookup by pointer matches what has just been
    // painted.
    for (size_t i = 0; i < m_layout.points.size(); ++i) {
        THSampleDisplayValues &value = m_scene.values[size_t(m_scene.first) + i];
        value.x = float(m_layout.points[i].x());
        value.y = float(m_layout.points[i].y());
    }
    // Ends the spell in which checkEvents places icons without animation after a zoom.
    m_wasZooming = false;
}

void THGraphView::refresh()
{
    // update only asks for a later paint, so the popup and the icons below go by a fresh layout
    // rather than by what was last painted.
    update();
    toggleDetailPopup();
    // A message in place of the profile shows no icons.
    if (currentLayout().kind == THProfileLayout::Kind::Message)
        clearEvents();
    else
        schedulePlacement();
}

void THGraphView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The popup takes as many columns as the new height needs (keeping its corner), then keeps
    // its distance from the lower left corner where the diver put it, and its own corner of the
    // plot until then.
    if (event->oldSize().isValid())
        m_inspector->move(m_inspector->x(), m_inspector->y() + event->size().height() - event->oldSize().height());
    // Follows the shift above, so the rows are arranged from the corner the popup has at the new
    // height.
    m_inspector->layOutRows();
    if (!THGraphPopup::hasStoredPosition() && m_inspector->property("thPlaced").toBool())
        m_inspector->moveToStoredPosition();
    // A single resize finds the timer idle and just queues a placement. A second one before it
    // runs out means the size is still changing: the icons go once and stay away until
    // liveResizeEnded, instead of being rebuilt at each step.
    if (m_resizeTimer.isActive()) {
        if (!m_liveResize) {
            m_liveResize = true;
            clearEvents();
        }
    } else {
        schedulePlacement();
    }
    m_resizeTimer.start();
    toggleDetailPopup();
    m_toggles->updatePosition();
    // The bar is centred on the width, which has just changed.
    if (m_zoomControls && m_zoomControls->isVisible())
        adjustZoomControls();
}

void THGraphView::liveResizeEnded()
{
    // Runs after a single resize too, not only after a continuous one, hence its place before the
    // test.
    m_inspector->keepInside();
    if (!m_liveResize)
        return;
    // Cleared before the icons are placed and the graph repainted, because renderOptions passes
    // the flag to the renderer.
    m_liveResize = false;
    checkEvents();
    update();
}

void THGraphView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change is how a switch between light and dark arrives. The zoom buttons choose
    // their icons by it, so they are adjusted as well.
    if (event->type() == QEvent::PaletteChange) {
        updateAppearance();
        if (m_zoomControls)
            adjustZoomControls();
    }
}

void THGraphView::updateAppearance()
{
    const bool dark = THUtilities::isDarkMode();
    // The shade has the same blue in both modes, but twice the opacity on dark.
    m_selectionShade->setBackgroundColour(QColor::fromRgbF(0.290196f, 0.403922f, 0.652f, dark ? 0.2f : 0.1f));
    m_inspector->updateAppearance();
    m_selectionView->updateAppearance();
    update();
}

void THGraphView::sortSubviewsByTag()
{
    QList<QWidget *> children;
    // The children are collected first because raise() reorders the parent's own list. Windows
    // such as the schedule popover are left out, as they do not take part in the stacking inside
    // the graph.
    for (QObject *object : QObject::children())
        if (auto *child = qobject_cast<QWidget *>(object); child && !child->isWindow())
            children.append(child);
    // Stable, so children with equal tags keep their present order.
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget *a, const QWidget *b) { return stackingTag(a) < stackingTag(b); });
    // Each raise puts a child on top of those before it, so the highest tag ends uppermost.
    for (QWidget *child : std::as_const(children))
        child->raise();
}

// ---- Popup and schedule -------------------------------------------------------------------------

void THGraphView::toggleDetailPopup()
{
    // The popup needs both the setting and a drawn profile; over a message it stays hidden even if
    // switched on.
    const bool shown = THSettings::shared().boolValue(kProfilePopup) && profileDrawn();
    // Done once in the popup's life, when the graph first has a height to measure from. After that
    // resizeEvent looks after its place, and showing it again does not move it.
    if (shown && !m_inspector->property("thPlaced").toBool() && height() > 0) {
        m_inspector->setProperty("thPlaced", true);
        m_inspector->moveToStoredPosition();
    }
    m_inspector->setVisible(shown);
}

void THGraphView::showDecoSchedule(const QPoint &at)
{
    // At most one schedule is open; an earlier one is closed before the new one takes over the
    // pointer.
    if (m_decoPopover)
        m_decoPopover->close();
    auto *popover = new QWidget(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("decoPopover"));
    // A Qt::Popup window closes at a click outside it, and with this attribute the schedule inside
    // goes with it.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *schedule = new THViewControllerDeco(popover);
    // Gets the drawn samples only, so on a zoomed graph it works from the visible range.
    schedule->setSamples(filteredPoints(), filteredValues());
    layout->addWidget(schedule);
    popover->resize(THViewControllerDeco::kWidth, THViewControllerDeco::kHeight);
    // Under the point, centred on it.
    const QPoint global = mapToGlobal(at);
    // The popover is a window of its own, so it is placed in screen coordinates, not in the
    // graph's.
    popover->move(global.x() - THViewControllerDeco::kWidth / 2, global.y() + 1);
    m_decoPopover = popover;
    popover->show();
}

THViewControllerDeco *THGraphView::decoSchedule() const
{
    return m_decoPopover ? m_decoPopover->findChild<THViewControllerDeco *>() : nullptr;
}

// ---- Store -------------------------------------------------------------------------------------

void THGraphView::observeDive()
{
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    if (m_storeObserver)
        center.removeObserver(m_storeObserver);
    // Reset before the early return, so that neither the destructor nor the next call removes the
    // same id twice.
    m_storeObserver = 0;
    THManagedObjectContext *context = m_dive ? m_dive->managedObjectContext() : nullptr;
    if (!context)
        return;
    m_storeObserver = center.addObserver(
        THManagedObjectContextObjectsDidChangeNotification,
        [this](const THNotification &notification) { storeChanged(notification.userInfo); }, context);
}

void THGraphView::readFacts()
{
    // Needs a dive; both callers test for one first. It also records which rows the drawing rests
    // on, so storeChanged can tell whether a change matters.
    m_scene.setFacts(*m_dive);
    ++m_factsRead;
    // The rows the facts come from: the dive's events, cylinder rows and pictures. The tanks and
    // gases its rows use are often shared with many other dives, whose deletion changes their
    // lists but not what they hold: what they hold is kept to compare.
    m_drawnFrom.clear();
    // Ids are kept rather than pointers, so a row can still be matched after it has been deleted.
    for (const QString &key : {THDiveKeys::relationshipDiveToEvents, THDiveKeys::relationshipTanksAndGases,
                               THDiveKeys::relationshipDiveImages})
        for (const THManagedObject *object : m_dive->objectsForKey(key))
            if (object)
                m_drawnFrom.insert(object->objectID());
    // Tanks and gases are kept by id with a snapshot of their values, apart from the dive's own
    // rows, where a change of any kind counts.
    m_sharedRows.clear();
    for (const THTankAndGas *row : m_dive->tanksAndGases()) {
        if (const THManagedObject *tank = row ? row->tank() : nullptr)
            m_sharedRows.insert(tank->objectID(), valuesHeld(tank));
        if (const THManagedObject *gas = row ? row->gas() : nullptr)
            m_sharedRows.insert(gas->objectID(), valuesHeld(gas));
    }
}

bool THGraphView::sharedRowChanged(const THManagedObjectID &id, bool deleted) const
{
    // A row that is no tank or gas of this dive cannot count as changed.
    const auto shared = m_sharedRows.constFind(id);
    if (shared == m_sharedRows.cend())
        return false;
    // A deleted row is not fetched at all. No object means changed; otherwise the present values
    // are compared with the snapshot, so a tank reported only because another dive left its list
    // gives false.
    const THManagedObject *object = deleted ? nullptr : m_dive->managedObjectContext()->objectWithID(id);
    return !object || valuesHeld(object) != *shared;
}

QVariantList THGraphView::valuesHeld(const THManagedObject *object)
{
    // Attributes only, no relationships, which is what keeps a shared row's list of dives out of
    // the comparison. The order is that of the entity's attributes, so two lists for one row can
    // be compared place by place.
    QVariantList values;
    for (const THAttributeDescription &attribute : object->entity()->attributes())
        values << object->valueForKey(attribute.name());
    return values;
}

void THGraphView::storeChanged(const QVariantMap &userInfo)
{
    if (!m_dive || !m_dive->managedObjectContext())
        return;
    // A row joining or leaving the dive changes the dive's own lists, so the dive itself is among
    // the changes then; a row of another dive (a long command's many deleted or restored dives)
    // leaves the shown profile as it is.
    const THManagedObjectID shown = m_dive->objectID();
    // This check has to be finished before readFacts below, which replaces the very ids and
    // snapshots it compares with.
    bool affected = false;
    for (const QString &kind : {QStringLiteral("inserted"), QStringLiteral("updated"), QStringLiteral("deleted")}) {
        // A kind missing from the notification gives an empty list and is passed over.
        for (const QVariant &value : userInfo.value(kind).toList()) {
            const THManagedObjectID id = value.value<THManagedObjectID>();
            if (id == shown || m_drawnFrom.contains(id) || sharedRowChanged(id, kind == QLatin1String("deleted"))) {
                affected = true;
                break;
            }
        }
        // The break above leaves only the inner loop; this one ends the search through the
        // remaining kinds.
        if (affected)
            break;
    }
    if (!affected)
        return;
    // Marks, depth alarms, flags and the first cylinder may have changed with the events and rows.
    readFacts();
    update();
    // Icons are placed again only when what places them changed: renaming a bookmark in its
    // open bubble leaves the icon (and the bubble being typed in) where it is.
    if (placementKey() != m_placedKey)
        schedulePlacement();
}

QString THGraphView::placementKey() const
{
    if (!m_dive)
        return QString();
    // Describes as text all that storeChanged treats as a reason to place icons again. Whatever
    // comes to influence the placement of icons has to be added here, or a change in it would
    // leave them where they are.
    QStringList parts;
    // The event's address tells apart two events of the same type and time, and 17 digits are
    // enough to keep any change in a double visible. Titles are left out on purpose, so typing one
    // does not alter the key.
    for (const THManagedObject *object : m_dive->objectsForKey(THDiveKeys::relationshipDiveToEvents))
        if (const auto *event = dynamic_cast<const THEvent *>(object); event && !event->isDeleted())
            parts << QStringLiteral("e%1:%2:%3:%4")
                         .arg(quintptr(event))
                         .arg(event->type())
                         .arg(event->time(), 0, 'g', 17)
                         .arg(event->diveImage() != nullptr);
    // Events may be listed in another order without anything having moved, so their parts are
    // sorted. The cylinders added below are not, since their order decides when each switch
    // happens.
    parts.sort();
    // A row breathed for 1200 seconds with a gas shown as Air adds c1200:Air, so a new duration or
    // another gas name changes the key.
    for (const THTankAndGas *row : m_dive->tanksAndGases())
        parts << QStringLiteral("c%1:%2")
                     .arg(row->valueForKey(THTankAndGasKeys::duration).toDouble(), 0, 'g', 17)
                     .arg(row->gas() ? row->gas()->displayName() : QString());
    parts << QStringLiteral("d%1").arg(m_scene.diveMaxDepth.has_value());
    return parts.join(QLatin1Char(';'));
}

// ---- Event icons ----------------------------------------------------------------------------------

void THGraphView::schedulePlacement()
{
    // Calls made while one is waiting are folded into it, so setting a dive, its samples and its
    // depth in one go builds the icons once.
    if (m_placementPending)
        return;
    m_placementPending = true;
    // Queued, so it runs after the present handler has finished with the scene. With this view as
    // context, Qt drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { placeIconsIfPending(); }, Qt::QueuedConnection);
}

void THGraphView::placeIconsIfPending()
{
    // checkEvents clears the flag when called directly, and the queued call then finds its work
    // already done.
    if (!m_placementPending)
        return;
    m_placementPending = false;
    // During a continuous resize the request is dropped, not postponed: liveResizeEnded places the
    // icons itself.
    if (!m_liveResize)
        checkEvents();
}

void THGraphView::clearEvents()
{
    for (THIconView *icon : std::as_const(m_icons)) {
        // An icon's bubble is taken away before the icon it belongs to.
        icon->removeAttachedWindow();
        icon->hide();
        // Deletion waits for the event loop, since this may run while one of the icon's own
        // handlers is still active; hiding it makes it vanish at once.
        icon->deleteLater();
    }
    m_icons.clear();
}

void THGraphView::removeAttachedWindows()
{
    for (THIconView *icon : std::as_const(m_icons))
        icon->removeAttachedWindow();
}

THIconView *THGraphView::addIcon(const QPoint &at, const QRect &frame, bool animated)
{
    auto *icon = new THIconView(this);
    // Starts as a 2 by 2 spot at the given point and grows from there to its frame.
    icon->setGeometry(at.x(), at.y(), 2, 2);
    icon->setErrorHandler(m_errorHandler);
    // The facts are read again because the deleted event may have been among them. Placement is
    // queued here, so the icon is not cleared away while its own signal is still being delivered.
    connect(icon, &THIconView::eventDeleted, this, [this] {
        if (m_dive)
            m_scene.setFacts(*m_dive);
        schedulePlacement();
        update();
    });
    // A child created after its parent was shown stays hidden until told otherwise.
    icon->show();
    icon->growTo(frame, animated);
    m_icons.append(icon);
    return icon;
}

void THGraphView::checkEvents()
{
    // Rebuilds the icons from nothing. Since the old ones go first, each early return leaves an
    // empty graph, and iconsPlaced is emitted on every way out so that a listener is not left
    // waiting.
    m_placementPending = false;
    clearEvents();
    // Stored even if no icons follow, so that storeChanged compares with the state last dealt
    // with.
    m_placedKey = placementKey();
    const THSettings &settings = THSettings::shared();
    if (!settings.boolValue(kShowAlarms) || !m_dive || !m_scene.samples || m_scene.samples->empty()) {
        Q_EMIT iconsPlaced();
        return;
    }
    const THProfileLayout &l = currentLayout();
    if (l.kind != THProfileLayout::Kind::Profile) {
        Q_EMIT iconsPlaced();
        return;
    }
    const bool showImages = settings.boolValue(kShowImages);
    const bool metric = settings.intValue(QStringLiteral("units")) == 0;
    const double h = height();
    const double W = l.plotWidth;
    const double H = l.plotHeight;
    const bool animated = !m_wasZooming;

    QList<THEvent *> events;
    for (THManagedObject *object : m_dive->objectsForKey(THDiveKeys::relationshipDiveToEvents))
        if (auto *event = dynamic_cast<THEvent *>(object); event && !event->isDeleted())
            events.append(event);
    // The test for events in the same second looks only at the one placed before, so they have to
    // come in order of time.
    std::stable_sort(events.begin(), events.end(),
                     [](const THEvent *a, const THEvent *b) { return a->time() < b->time(); });

    QList<THEvent *> depthAlarms;
    std::optional<long> previousSecond;
    for (THEvent *event : std::as_const(events)) {
        const int type = event->type();
        // Gas switches are worked out from the cylinders further down, so their events are passed
        // over here, as are the start and end of deco.
        if (type == THEventTypeGasChange || type == THEventTypeDecoStart || type == THEventTypeDecoEnd
            || (type == THEventTypeImage && !showImages))
            continue;
        if (type == THEventTypeUserDepthAlarm) {
            depthAlarms.append(event);
            continue;
        }
        const double time = event->time();
        if (m_scene.isZoomed() && (time < m_scene.timeStart || time > m_scene.timeEnd))
            continue;
        // The depth is read off the profile at the event's time, which puts the icon on the line.
        // It is turned into feet where the scale runs in feet.
        double depth = depthForTime(float(time));
        if (!metric)
            depth *= THUnitConstants::kFeetPerMetre;
        // Seconds since the left end of the drawn range, scaled to pixels: at 0.2 pixels a second,
        // an event at 700 in a range from 200 lies 100 right of the margin.
        double x = THProfileRenderer::kLeftMargin + (time - l.zoomStart) * l.pixelsPerSecond;
        // Heights measured upwards from the bottom, as the plot's scale runs.
        double up = h - THProfileRenderer::kTopMargin - depth * l.depthIncrement;
        // With a plot 300 high, anything from 318 upwards is set to 322; in the same way, with a
        // width of 500, an x from 513 on becomes 530.
        if (up >= H + 18)
            up = H + 22;
        if (x >= W + 13)
            x = W + 30;
        // Cut to whole seconds, so events at 61.2 and 61.8 share second 61 and the later one moves
        // up by 24 instead of covering the first. Second 0 is exempt.
        const long second = long(time);
        if (previousSecond && *previousSecond > 0 && *previousSecond == second)
            up += 24;
        // A value that is infinite or not a number cannot be turned into a pixel position. The
        // event is skipped and does not count as the previous one.
        if (!std::isfinite(x) || !std::isfinite(up)) {
            THLog(QStringLiteral("Warning: Invalid Frame"));
            continue;
        }
        // Turned back into widget coordinates, which run downwards.
        const double y = h - up;
        THIconView *icon = addIcon(QPoint(int(x), int(y)), squareAround(x, y), animated);
        icon->setEvent(event);
        icon->setEventType(quint64(type));
        previousSecond = second;
    }

    // Gas switches from the cylinders: each later cylinder that was breathed starts at the sum
    // of the durations before it.
    // A switch sits on the first sample after it; when zoomed, only a switch whose sample is
    // drawn gets an icon (one outside the range would otherwise stick to the first drawn sample).
    const QList<THTankAndGas *> cylinders = m_dive->tanksAndGases();
    // A single cylinder leaves nothing to switch to.
    if (cylinders.size() >= 2) {
        const std::vector<THSample> &all = *m_scene.samples;
        double start = 0;
        for (const THTankAndGas *row : cylinders) {
            const double duration = row->valueForKey(THTankAndGasKeys::duration).toDouble();
            // The first cylinder with a duration is the one the dive starts on, so it only sets
            // the start. With durations 0, 1200 and 600, the first two rows get no icon and the
            // third gets its switch at 1200.
            if (start == 0) {
                start += duration;
                continue;
            }
            if (!(duration > 0))
                continue;
            for (size_t i = 0; i < all.size(); ++i) {
                if (!(double(all[i].time) > start))
                    continue;
                // i counts from the start of the dive, the layout's points from the first drawn
                // sample.
                const qsizetype k = qsizetype(i) - m_scene.first;
                if (k < 0 || k >= qsizetype(l.points.size()))
                    break;
                const QPointF p = l.points[size_t(k)];
                QString name = row->gas() ? row->gas()->displayName() : QString();
                if (name.isEmpty())
                    name = THLocalized(QStringLiteral("Unknown"));
                THIconView *icon = addIcon(p.toPoint(), squareAround(p.x(), p.y()), true);
                icon->setEventType(THEventTypeGasChange);
                icon->setIconTitle(THLocalized(QStringLiteral("SwitchedToGas")).arg(name));
                break;
            }
            // Counted even if the switch was not drawn; otherwise later switches would come too
            // early.
            start += duration;
        }
    }

    // The user's depth alarms: one icon at the left end of their line.
    if (!depthAlarms.isEmpty()) {
        double sum = 0;
        // The line stands at the average of the profile's depths at the alarms' times: depths of
        // 18 and 22 put it at 20.
        for (const THEvent *event : std::as_const(depthAlarms))
            sum += depthForTime(float(event->time()));
        double average = sum / depthAlarms.size();
        if (!metric)
            average *= THUnitConstants::kFeetPerMetre;
        const double y = THProfileRenderer::kTopMargin + average * l.depthIncrement;
        if (std::isfinite(y)) {
            // The frame is 36 by 36 with its centre at x 59, the point the icon grows from.
            THIconView *icon = addIcon(QPoint(59, int(y)), QRect(41, int(std::lround(y - 18)), 36, 36), animated);
            // One icon stands for the whole group and carries its earliest alarm, as the events
            // were sorted by time.
            icon->setEvent(depthAlarms.first());
            icon->setEventType(THEventTypeUserDepthAlarm);
        }
    }
    // New icons are created on top of everything, so the stacking order has to be restored once
    // they are all there.
    sortSubviewsByTag();
    Q_EMIT iconsPlaced();
}
