/*
 * Draws one clickable event mark on the graph; a click opens a bubble with the photo or name
 * behind it, and a context click offers to delete the event. The event type number steers nearly
 * everything: it indexes two parallel tables, for the picture and for the fallback name, and picks
 * the bubble's content and the wording of the menu. An icon tracks one bubble at a time through a
 * single pointer, which toggling, closing and destruction all have to respect. A deletion runs as
 * one undo step, is then saved, and ends with a signal.
 */
#include "THIconView.h"

#include "app/THEditStep.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THColour.h"
#include "util/THUtilities+Appearance.h"
#include "util/THUtilities+Interface.h"
#include "views/profile/THProfileBubble.h"
#include "views/profile/THBookmarkView.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QIcon>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <array>
#include <cmath>

namespace {

// Indexed by event type, so the order is fixed by the type numbers: 6 gives "alarm_cns". A list
// shorter than kCount would still compile and leave null names at its end.
constexpr std::array<const char *, THEventIconTable::kCount> kIconNames{
    "alarm_gen_warning",
    "alarm_air_time",
    "alarm_ascent_rate",
    "alarm_attention",
    "alarm_below_floor",
    "alarm_better_mix_available",
    "alarm_cns",
    "alarm_deep_stop",
    "alarm_deco",
    "alarm_dive_time",
    "alarm_gas_change",
    "alarm_gen_alarm",
    "alarm_gen_warn",
    "alarm_heading",
    "alarm_image",
    "alarm_low_battery",
    "alarm_mandatory_safety_stop_violation",
    "alarm_olf80",
    "alarm_olf100",
    "alarm_po2",
    "alarm_po2_high",
    "alarm_rgbm_warning",
    "alarm_safety_stop_ceiling_broken",
    "alarm_safety_stop_ceiling_error",
    "alarm_set_point",
    "alarm_set_point_low",
    "alarm_set_point_high",
    "alarm_tissue_warning",
    "alarm_bookmark",
    "alarm_user_depth_alarm",
    "alarm_gen_warning",
};

// The name of an event of a type without a detail: a localisation key, or a text shown as it
// stands.
struct TypeName {
    // Null where the table has no name to give; displayNameForEvent then answers with an empty
    // string.
    const char *text;
    bool localised;
};

// Runs in the same order as kIconNames (6 is CNS in both), so a new type needs a row at the same
// place in each.
constexpr std::array<TypeName, THEventIconTable::kCount> kTypeNames{{
    {"Unknown Alarm", false},
    {"AirTime", true},
    {"AscentRateWarning", true},
    {"Attention", true},
    {"Below Floor", false},
    {"Better Mix Available", false},
    {"CNS", true},
    {"DeepStop", true},
    {"Deco", true},
    {"DiveTime", true},
    {nullptr, false}, // gas change: its detail
    {"Unknown Alarm", false},
    {"Unknown Warning", false},
    {nullptr, false}, // heading: formatted with its detail
    {nullptr, false}, // photo: none
    {"LowBattery", true},
    {"MandatorySafetyStop", true},
    {"OLF80", true},
    {"OLF100", true},
    {"PPO2", true},
    {"PPO2High", true},
    {"RGBMWarning", true},
    {"SafetyStopCeilingBroken", true},
    {"SafetyStopCeilingError", true},
    {"Set Point", false},
    {"Set Point (Low)", false},
    {"Set Point (High)", false},
    {"TissueWarning", true},
    {"UserBookmark", true},
    {"UserDepthAlarm", true},
    {"Unknown Alarm", false},
}};

// Keeps each icon after its first use, so repaints and hover changes don't load it again. The path
// is the key, which keeps the plain and hover pictures apart. The cache has no lock and belongs to
// the GUI thread.
QIcon picture(const QString &path)
{
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(path);
    if (it == cache.constEnd())
        it = cache.insert(path, QIcon(path));
    return *it;
}

// Rounds the corners by drawing through a clip onto a transparent image. The fill comes first
// because a new QImage holds undefined pixels, and those outside the clip are never drawn.
QImage roundedCopy(const QImage &image, qreal radius)
{
    if (image.isNull())
        return image;
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    return out;
}

}

// Types outside the table give an empty name, which paintEvent takes as nothing to draw. A
// negative number converted to quint64 becomes huge and is turned away by the same test.
QString THEventIconTable::iconNameForEvent(quint64 type)
{
    return type < quint64(kCount) ? QString::fromLatin1(kIconNames[size_t(type)]) : QString();
}

// For example, "alarm_cns" with hover gives ":/icons/events/alarm_cns_hover.svg".
QString THEventIconTable::iconPath(const QString &name, bool hover)
{
    return QStringLiteral(":/icons/events/%1%2.svg").arg(name, hover ? QStringLiteral("_hover") : QString());
}

THIconView::THIconView(QWidget *graph) : QWidget(graph)
{
    setObjectName(QStringLiteral("eventIcon"));
    setProperty("thTag", kTag);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

THIconView::~THIconView()
{
    if (m_attachedWindow) {
        // Disconnected before the delete, so that a closed signal sent while the bubble goes down
        // can't run the handler on a half-destroyed icon.
        m_attachedWindow->disconnect(this);
        delete m_attachedWindow;
    }
}

// The event's own detail wins over the table, even for a type the table doesn't know. A bookmark
// without detail falls through to the localised "UserBookmark".
QString THIconView::displayNameForEvent(const THEvent *event)
{
    if (!event)
        return QString();
    const QString detail = event->detail();
    if (!detail.isEmpty())
        return detail;
    const int type = event->type();
    if (type < 0 || type >= THEventIconTable::kCount)
        return QString();
    if (type == THEventTypeGasChange)
        return detail;
    if (type == THEventTypeHeading)
        return QStringLiteral("%1: %2\u02DA").arg(THLocalized(QStringLiteral("Heading")), detail);
    const TypeName &name = kTypeNames[size_t(type)];
    if (!name.text)
        return QString();
    return name.localised ? THLocalized(QString::fromLatin1(name.text)) : QString::fromLatin1(name.text);
}

// Scales the longer side to 200 and keeps the proportions: 4000 x 3000 gives 200 x 150, and 3000 x
// 4000 gives 150 x 200. Squares get 120 x 120. The cast to float drops tiny double rounding errors
// that would otherwise make ceil add a point.
QSize THIconView::bubbleSizeForPhoto(const QSize &photo)
{
    const double w = photo.width();
    const double h = photo.height();
    if (w > h)
        return QSize(200, int(std::ceil(float(h / (w / 200)))));
    if (w == h)
        return QSize(120, 120);
    return QSize(int(std::ceil(float(w / (h / 200)))), 200);
}

void THIconView::setEventType(quint64 type)
{
    m_eventType = type;
    update();
}

void THIconView::growTo(const QRect &frame, bool animated)
{
    // Noted before the animation starts, because geometry() lags behind the final frame while the
    // icon grows.
    m_targetFrame = frame;
    if (!animated) {
        setGeometry(frame);
        return;
    }
    auto *grow = new QPropertyAnimation(this, "geometry", this);
    grow->setDuration(200);
    grow->setStartValue(geometry());
    grow->setEndValue(frame);
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void THIconView::paintEvent(QPaintEvent *)
{
    const QString name = THEventIconTable::iconNameForEvent(m_eventType);
    if (name.isEmpty())
        return;
    QPainter painter(this);
    picture(THEventIconTable::iconPath(name, m_mouseInView)).paint(&painter, rect());
}

void THIconView::setMouseInView(bool inside)
{
    m_mouseInView = inside;
    update();
}

void THIconView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setMouseInView(true);
}

void THIconView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setMouseInView(false);
}

// A left press stays here, so the graph below doesn't also see it. Other buttons go to the base
// class, which ignores them and so lets them travel on to the graph.
void THIconView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier)
        showContextMenu(event->globalPosition().toPoint());
    else
        toggleBubble();
}

void THIconView::contextMenuEvent(QContextMenuEvent *event)
{
    showContextMenu(event->globalPos());
}

void THIconView::toggleBubble()
{
    if (m_attachedWindow) {
        removeAttachedWindow();
        // Cleared here as well as in the closed handler, so the next click opens a new bubble
        // whenever that handler runs.
        m_attachedWindow = nullptr;
        update();
        return;
    }
    const bool dark = THUtilities::isDarkMode();
    THProfileBubble::Style style;
    style.background = THColour::attachedWindowBackgroundColour(dark);
    style.border = dark ? QColor(66, 66, 66) : QColor(237, 238, 239);
    auto *content = new THBookmarkView;
    if (m_eventType == THEventTypeImage) {
        style.margin = 2;
        style.cornerRadius = 5;
        const THDiveImage *photo = m_event ? m_event->diveImage() : nullptr;
        QImageReader reader(photo ? photo->fullPath() : QString());
        // Applies the orientation stored in the photo. The size is therefore taken from the image
        // read, not from the reader: a 4000 x 3000 file marked as turned by 90 degrees needs the
        // 150 x 200 bubble.
        reader.setAutoTransform(true);
        const QImage read = reader.read();
        const QSize size = read.size();
        QImage image;
        if (!read.isNull() && !size.isEmpty())
            image = roundedCopy(read, 5);
        // A missing event, photo or file and an unreadable picture all end in the placeholder. An
        // image here also means photo is not null, since without one the reader has no file name
        // and reads nothing.
        if (!image.isNull()) {
            content->showPhoto(image, bubbleSizeForPhoto(size), photo->imageTitle());
        } else {
            const QSize missing(200, 150);
            content->showPhoto(picture(THEventIconTable::iconPath(QStringLiteral("no_image_available"), false))
                                   .pixmap(missing)
                                   .toImage(),
                               bubbleSizeForPhoto(missing), QString());
        }
    } else {
        // A title set on the icon takes precedence over the event's name. The content is given the
        // event only when the name came from it, so a fixed title is never tied to a stored event.
        const bool fixed = !m_iconTitle.isEmpty() || !m_event;
        content->showText(fixed ? m_iconTitle : displayNameForEvent(m_event), !fixed);
        if (!fixed)
            content->setEvent(m_event);
    }
    auto *window = new THProfileBubble(content, this, style);
    m_attachedWindow = window;
    // Editing is finished while the content still exists. The pointer is compared first, so a late
    // signal from an old bubble can't clear a newer one, and deletion is deferred because the
    // bubble itself is sending the signal.
    connect(window, &THProfileBubble::closed, this, [this, window, content] {
        content->finishEditing();
        if (m_attachedWindow == window)
            m_attachedWindow = nullptr;
        window->deleteLater();
        update();
    });
    // A name that can be edited takes the keys at once, the caret at its start.
    if (QLineEdit *field = content->textField(); field && !field->isReadOnly())
        field->setFocus(Qt::PopupFocusReason);
    // The arrow points 8 points above the icon's centre.
    window->showPointingAt(mapToGlobal(QPoint(18, height() - 26)));
    update();
}

// Only hides the bubble; deleting it is left to the closed handler connected in toggleBubble.
void THIconView::removeAttachedWindow()
{
    if (m_attachedWindow)
        m_attachedWindow->hide();
}

// Returns null when there is nothing to delete: no event behind the icon, or the user's depth
// alarm. The menu is a child of the icon, so it can't outlive it.
QMenu *THIconView::makeContextMenu()
{
    if (!m_event || m_eventType == THEventTypeUserDepthAlarm)
        return nullptr;
    auto *menu = new QMenu(QStringLiteral("Profile Menu"), this);
    menu->setObjectName(QStringLiteral("profileMenu"));
    const QString title = m_eventType == THEventTypeBookmark ? QStringLiteral("Delete Bookmark")
                          : m_eventType == THEventTypeImage  ? QStringLiteral("Delete Image")
                                                             : QStringLiteral("Delete Alarm");
    QAction *item = menu->addAction(title);
    connect(item, &QAction::triggered, this, [this] { deleteAlarm(); });
    return menu;
}

void THIconView::showContextMenu(const QPoint &globalPosition)
{
    QMenu *menu = makeContextMenu();
    if (!menu)
        return;
    // popup() returns at once, so the menu has to live on the heap; without this attribute, closed
    // menus would pile up as children of the icon.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void THIconView::deleteAlarm()
{
    THEvent *event = m_event;
    THManagedObjectContext *context = event ? event->managedObjectContext() : nullptr;
    if (!context)
        return;
    THManagedObject *photo = event->diveImage();
    // Deleting the photo asks first (Undo brings it and its file back).
    if (photo && !THUtilities::confirmDelete())
        return;
    // Closed after the question, so a refusal leaves the bubble open, and before the step begins,
    // so the bubble isn't showing an event that is being deleted.
    removeAttachedWindow();
    const QString action = m_eventType == THEventTypeBookmark ? QStringLiteral("Delete Bookmark")
                           : photo                            ? QStringLiteral("Delete Image")
                                                              : QStringLiteral("Delete Alarm");
    // Both or neither: a deletion the store refuses (what it needs could not be read) gives the
    // step up, the mark stays, and the diver is told why.
    THEditStep step(context, action);
    if (photo)
        context->deleteObject(photo);
    // Checked between the two deletions: if the photo was refused, the event is not touched.
    if (!step.abandonIfRefused())
        context->deleteObject(event);
    // On failure m_event is kept, so the icon still stands for its event and can be tried again.
    if (!step.end())
        return;
    // Dropped before the save and the signal, so that neither the bubble nor the menu can reach
    // the deleted event.
    m_event = nullptr;
    THError error;
    // A failed save is reported but doesn't bring the event back; the signal below is still sent.
    if (!context->save(&error) && m_errorHandler)
        m_errorHandler(THLocalized(QStringLiteral("ProfileDeleteNotSaved")).arg(error.toString()));
    // Kept as the last statement, so nothing here touches the icon after a receiver has acted on
    // the deletion.
    Q_EMIT eventDeleted();
}
