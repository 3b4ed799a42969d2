/*
 * Image wells that take a picture from the clipboard or a drop, store it as a file for a set of
 * objects, and paint it. Keys and drops lead to changeImageWithPasteboard or deleteKeyPressed; an
 * override can hand these to storePicture and removePicture, which write the new file, put its
 * name under the object's key and queue the old file for removal after the save. m_loadingPath
 * ties a background read to the latest request: it is non-empty only while a read is pending, and
 * a result for another path is dropped. The styled well keeps all of this and replaces only the
 * painting.
 */
#include "THImageView.h"

#include "THPreviewPanelControl.h"
#include "THThumbnailLoader.h"

#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "app/THEditStep.h"
#include "model/THEntitySupport.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

namespace {

// The class name comes from the meta object, so a message logged by the base names the derived
// well it was called on.
QString describe(const QObject *object)
{
    return QStringLiteral("<%1: %2>").arg(QString::fromLatin1(object->metaObject()->className()), object->objectName());
}

// The reason is logged even when the caller passes no error object, since error is optional
// throughout.
void fail(THError *error, const QString &why)
{
    THLog(QStringLiteral("[Images] No picture made: %1").arg(why));
    if (error)
        *error = THError(THImageUtils::errorDomain, THImageUtils::ReadFailedError, why);
}

// The first local file among the pasteboard's files, or empty.
QString firstFile(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    // Web addresses are passed over. A drag that carries only those gives an empty path, and
    // createFileAtPath then turns to the picture data.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

// True when the file's extension is one of a picture format the reader knows and the reader
// finds a picture of an acceptable size in it (without decoding it).
bool isReadablePicture(const QString &path, const QString &suffix, QString *why)
{
    // The reader lists its formats in lower case, so "JPG" has to become "jpg" before the lookup.
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    if (!formats.contains(suffix.toLower().toLatin1())) {
        *why = QStringLiteral("\"%1\" is not a picture format").arg(suffix);
        return false;
    }
    QImageReader reader(path);
    // The decoder is chosen by content, not by name: a PNG named .jpg still passes, while a text
    // file named .png fails at canRead.
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        *why = QStringLiteral("%1 is not a picture").arg(path);
        return false;
    }
    // The size comes from the file's header. A format that does not tell it there gives an invalid
    // size, and the limits below are then not applied.
    const QSize size = reader.size();
    // The product is taken in 64 bits because two sides can overflow an int: 50000 x 50000 is
    // 2,500,000,000, above the int limit of 2,147,483,647.
    if (size.isValid()
        && (size.width() > THImageUtils::maxImageDimension || size.height() > THImageUtils::maxImageDimension
            || qint64(size.width()) * size.height() > THImageUtils::maxImagePixels)) {
        *why = QStringLiteral("%1 is too large").arg(path);
        return false;
    }
    return true;
}

}

THImageView::THImageView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imageView"));
    // Without a focus policy the well would get no key presses, and paste, Delete and the space
    // bar all arrive as such.
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    m_preview = new THPreviewPanelControl(this);
    // Once the panel is hidden the remembered item is dropped, so previewItem() does not go on
    // naming a picture that is no longer shown.
    connect(m_preview, &THPreviewPanelControl::controlEnded, this, [this] { m_previewItem = THQuickLookItem(); });
}

THImageView::~THImageView()
{
    // The loader's callback captures this, so no request may outlive the well.
    THThumbnailLoader::shared().cancelAll(this);
}

void THImageView::setImage(const QImage &image)
{
    if (!m_loadingPath.isEmpty())
        THThumbnailLoader::shared().cancelAll(this);
    // Requested paths are never empty, so a read that still reports back after this finds no match
    // and cannot replace the image set here.
    m_loadingPath.clear();
    m_image = image;
    update();
}

void THImageView::setImageFromFile(const QString &path)
{
    if (path.isEmpty()) {
        setImage(QImage());
        return;
    }
    if (!m_loadingPath.isEmpty())
        THThumbnailLoader::shared().cancelAll(this);
    // Set before the request because the callback compares against it. The old picture stays in
    // the well until the new one arrives.
    m_loadingPath = path;
    // Read at twice the well's size at most (sharp on high-resolution screens), whole.
    const qreal ratio = devicePixelRatioF();
    // A well of 150x100 on a screen with ratio 2 is first raised to 200x150, then doubled to
    // 400x300, then multiplied by the ratio to 800x600. The floor keeps a very small well from
    // getting a picture too coarse to enlarge later.
    const QSize most = (size().expandedTo(QSize(200, 150)) * 2 * ratio);
    // The size is part of the key, so the same file asked for at two sizes counts as two requests.
    // The "well" prefix keeps these apart from the "card" keys of the catalogue's cards.
    const QString key = QStringLiteral("well|%1x%2|%3").arg(most.width()).arg(most.height()).arg(path);
    THThumbnailLoader::shared().request(
        key, path,
        [most](const QString &file) {
            const QImage image = THImageUtils::imageWithContentsOfFile(file);
            // A picture within the bound is passed on as it is, never enlarged. One of 4000x3000
            // with a bound of 800x600 is reduced to 800x600.
            if (image.width() <= most.width() && image.height() <= most.height())
                return image;
            return image.scaled(most, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        },
        this,
        [this, path](const QImage &image) {
            // When file A is asked for and then file B, a late result for A finds B's path here
            // and is ignored.
            if (m_loadingPath != path)
                return;
            m_loadingPath.clear();
            m_image = image;
            update();
        });
}

// ---- The kinds' operations --------------------------------------------------------------------

void THImageView::deleteKeyPressed()
{
    THLog(QStringLiteral("%1 deleteKeyPressed: not implemented").arg(describe(this)));
}

void THImageView::changeImageWithPasteboard(const QMimeData *pasteboard)
{
    THLog(QStringLiteral("%1 changeImageWithPasteboard: not implemented (%2)")
              .arg(describe(this), pasteboard ? pasteboard->formats().join(QLatin1Char(',')) : QStringLiteral("none")));
}

THQuickLookItem THImageView::previewPanelItemAtIndex(int)
{
    return {};
}

// The panel asks through a const interface while the kinds' operation is not const, hence the cast
// and the mutable m_previewItem. The answer is kept so that previewItem() tells what the panel was
// last given.
THQuickLookItem THImageView::previewItemAtIndex(int index) const
{
    m_previewItem = const_cast<THImageView *>(this)->previewPanelItemAtIndex(index);
    return m_previewItem;
}

void THImageView::paste()
{
    changeImageWithPasteboard(QApplication::clipboard()->mimeData());
}

// Checks come before writing, and a local file takes precedence over picture data. With folder /p,
// baseName abc and a source x.PNG the result is /p/abc.PNG: the suffix keeps its case. baseName
// must be new in the folder, since QFile::copy does not overwrite; storePicture meets this with a
// generated ID.
QString THImageView::createFileAtPath(const QString &folder, const QString &baseName, const QMimeData *pasteboard,
                                      THError *error)
{
    if (!pasteboard) {
        fail(error, QStringLiteral("nothing to paste"));
        return {};
    }
    if (folder.isEmpty() || !THUtilities::isSafePathComponent(baseName)) {
        fail(error, QStringLiteral("no folder for the picture"));
        return {};
    }
    const QString base = QDir(folder).filePath(baseName);
    QString why;

    // Once there is a local file, a refusal of it is final: the picture data that may accompany it
    // is not tried instead.
    const QString source = firstFile(pasteboard);
    if (!source.isEmpty()) {
        const QFileInfo info(source);
        // A dropped folder also arrives as a local file address and is turned away here. A link to
        // a file passes, because isFile follows links.
        if (!info.isFile()) {
            fail(error, QStringLiteral("%1 is not a file").arg(source));
            return {};
        }
        // Only the last suffix of the outside name, and only one that is a plain name part.
        const QString suffix = info.suffix();
        if (suffix.isEmpty() || !THUtilities::isSafePathComponent(baseName + QLatin1Char('.') + suffix)) {
            fail(error, QStringLiteral("%1 has no usable extension").arg(source));
            return {};
        }
        if (!isReadablePicture(source, suffix, &why)) {
            fail(error, why);
            return {};
        }
        const QString target = base + QLatin1Char('.') + suffix;
        QFile::remove(target + QStringLiteral(".part"));
        if (!QFile::copy(source, target)) {
            QFile::remove(target);
            fail(error, QStringLiteral("could not copy %1 to %2").arg(source, target));
            return {};
        }
        return target;
    }

    if (pasteboard->hasImage()) {
        // hasImage only tells that an image format is offered. Data that does not convert to a
        // QImage comes out as a null image, which the next test catches.
        const QImage image = qvariant_cast<QImage>(pasteboard->imageData());
        if (image.isNull()) {
            fail(error, QStringLiteral("the picture data could not be read"));
            return {};
        }
        const QString target = base + QStringLiteral(".jpg");
        // A local error receives the outcome, as the caller's may be null.
        THError writeError;
        if (!THImageUtils::writeJpeg(image, target, &writeError)) {
            if (error)
                *error = writeError;
            return {};
        }
        return target;
    }
    fail(error, QStringLiteral("the pasteboard holds no picture"));
    return {};
}

namespace {

// Gives up an object's old picture file: it goes once the change is saved, unless the change
// is undone first or another object still names it.
void giveUpFile(THManagedObject *object, const QString &key, const QString &folder, const QString &oldName)
{
    // An object that had no picture before has no file to give up.
    if (oldName.isEmpty())
        return;
    THManagedObjectContext *context = object->managedObjectContext();
    const QString entity = object->entity()->name();
    const QString path = THUtilities::confinedPath(folder, oldName);
    // The object itself is left out of the question here; only another object naming the same file
    // keeps it from being queued.
    if (!context || path.isEmpty() || THEntitySupport::liveObjectNamesFile(context, entity, key, oldName, object))
        return;
    const QFileInfo info(path);
    // A link whose target is gone does not count as a file for isFile, so isSymLink is asked as
    // well. A missing entry or a plain folder leaves nothing to do.
    if (!info.isFile() && !info.isSymLink())
        return;
    // Asked again when the removal is decided: an undone change elsewhere may name the file again.
    context->removeFileAfterSave(path, [context, entity, key, oldName] {
        // No object is left out this time: after an undo the object itself names the file again,
        // and that has to count too.
        return THEntitySupport::liveObjectNamesFile(context, entity, key, oldName, nullptr);
    });
}

// The context the objects belong to (null when none does).
THManagedObjectContext *contextOf(const QList<THManagedObject *> &objects)
{
    // The first context found stands for the whole list, and the edit step is opened on it alone,
    // so the objects passed in must share one context.
    for (THManagedObject *object : objects)
        if (object && object->managedObjectContext())
            return object->managedObjectContext();
    return nullptr;
}

}

// Each object gets a file of its own, written anew from the pasteboard, so that giving up one
// object's picture later leaves the others' files alone. Within the loop the order matters: write
// the file, change the object, ask whether the store refused, and only then queue the old file.
QImage THImageView::storePicture(const QList<THManagedObject *> &objects, const QString &key, const QString &folder,
                                 const QMimeData *pasteboard, const QString &hashKey,
                                 const std::function<void(THManagedObject *, const QImage &)> &after)
{
    if (objects.isEmpty() || folder.isEmpty())
        return {};
    // Every object or none: a change the store refuses gives the step up (the diver is told why).
    THEditStep step(contextOf(objects), THLocalized(QStringLiteral("ChangePicture")));
    // Decoded and hashed once, from the first file made, because all files come from the same
    // pasteboard: three objects mean three files but one decoding and one MD5.
    QImage picture;
    QString hash;
    QStringList made;
    for (THManagedObject *object : objects) {
        // An object without a context belongs to no store any more and is skipped, not treated as
        // a failure.
        if (!object || !object->managedObjectContext())
            continue;
        THError error;
        // With the format "%1_front", an ID of X and a PNG on the pasteboard, the file is named
        // X_front.png.
        const QString path =
            createFileAtPath(folder, m_fileNameFormat.arg(THUtilities::generateUniqueID()), pasteboard, &error);
        // Leaves the loop, not the method: objects already done keep their new picture, and
        // step.end() below closes them as one change. If the first object fails, picture is still
        // null and so is the result.
        if (path.isEmpty())
            break;
        if (picture.isNull()) {
            // createFileAtPath looked only at the header of a copied file, so full decoding can
            // still fail. This happens only for the first object, before anything was changed.
            picture = THImageUtils::imageWithContentsOfFile(path, &error);
            if (picture.isNull()) {
                // Looked like a picture but is not one: nothing changes.
                QFile::remove(path);
                break;
            }
            if (!hashKey.isEmpty())
                hash = THUtilities::md5FromData(THDiveLog_Helpers::pngImageDataForImage(picture));
        }
        // Read before the key is overwritten, since giveUpFile needs the old name afterwards.
        const QString oldName = object->valueForKey(key).toString();
        // Only the name is stored, without the folder; giveUpFile joins the two again to find the
        // file.
        object->setValueForKey(key, QFileInfo(path).fileName());
        if (!hashKey.isEmpty())
            object->setValueForKey(hashKey, hash);
        // Recorded before the store's answer is asked for, so the file of the refused object is
        // among those removed.
        made << path;
        if (step.abandonIfRefused()) {
            // Given up: the files made for it go too.
            for (const QString &file : std::as_const(made))
                QFile::remove(file);
            return {};
        }
        giveUpFile(object, key, folder, oldName);
        // Runs while the step is still open, so changes made by after belong to the same undo
        // step.
        if (after)
            after(object, picture);
    }
    if (!step.end())
        return {};
    // Reached only when the step has ended well, so the well does not show a picture the store
    // turned down.
    if (!picture.isNull())
        setImage(picture);
    return picture;
}

// Objects without a picture are passed over and not counted: three objects of which two have
// pictures give 2.
int THImageView::removePicture(const QList<THManagedObject *> &objects, const QString &key, const QString &folder)
{
    THEditStep step(contextOf(objects), THLocalized(QStringLiteral("RemovePicture")));
    int removed = 0;
    for (THManagedObject *object : objects) {
        if (!object || !object->managedObjectContext())
            continue;
        const QString oldName = object->valueForKey(key).toString();
        if (oldName.isEmpty())
            continue;
        object->setValueForKey(key, QVariant());
        // The whole step is given up, including objects already cleared, hence 0 and not the count
        // so far.
        if (step.abandonIfRefused())
            return 0;
        giveUpFile(object, key, folder, oldName);
        ++removed;
    }
    return step.end() ? removed : 0;
}

// ---- Preview panel ----------------------------------------------------------------------------

void THImageView::togglePreviewPanel()
{
    m_preview->toggle(this);
}

THPreviewPanel *THImageView::previewPanel() const
{
    return m_preview->panel();
}

// ---- Events -----------------------------------------------------------------------------------

void THImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        // Reduced to fit when larger, never enlarged, centred.
        QSizeF size = m_image.deviceIndependentSize();
        // A picture of 800x300 in a well of 200x150 is scaled to 200x75 and placed at (0, 37.5).
        if (size.width() > width() || size.height() > height())
            size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF place(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(place, m_image);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and centred on its line, so an inset of 1 keeps the whole stroke
        // inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void THImageView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        deleteKeyPressed();
        // The well empties as the key's own effect.
        setImage(QImage());
        return;
    case Qt::Key_Space:
        // The space bar is consumed even when the well is empty, so it does not travel on to the
        // parent.
        if (!m_image.isNull())
            togglePreviewPanel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void THImageView::mouseDoubleClickEvent(QMouseEvent *)
{
    // The delegate is a plain pointer the well does not own: its owner must reset it before the
    // delegate goes away.
    if (m_delegate)
        m_delegate->imageViewDoubleClicked(this);
}

bool THImageView::canTakePasteboard(const QMimeData *mime)
{
    // A quick test for use during a drag. A text file passes it too and is refused only in
    // createFileAtPath, when its format is examined.
    return mime && (!firstFile(mime).isEmpty() || mime->hasImage());
}

void THImageView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag begun by this well is refused. The source is null for a drag from another
    // application, which therefore passes.
    if (canTakePasteboard(event->mimeData()) && event->source() != this) {
        // Forcing a copy tells the source that its original stays; after a move it might delete
        // it.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THImageView::dragMoveEvent(QDragMoveEvent *event)
{
    if (canTakePasteboard(event->mimeData()) && event->source() != this) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void THImageView::dropEvent(QDropEvent *event)
{
    if (!canTakePasteboard(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The data belongs to the drag and lasts only for this event, so an override must be done with
    // it when it returns.
    changeImageWithPasteboard(event->mimeData());
}

// ---- Styled well ------------------------------------------------------------------------------

THStyledImageView::THStyledImageView(QWidget *parent) : THImageView(parent)
{
    setObjectName(QStringLiteral("styledImageView"));
    m_emptyText = THLocalized(QStringLiteral("DragImageHere"));
}

void THStyledImageView::setEmptyText(const QString &text)
{
    m_emptyText = text;
    update();
}

// Fits the picture into the well less a margin of 4 on each side. In a well of 208x158 the box is
// 200x150; a picture of 400x150 has ratios 2 and 1, the larger wins, and the result is 200x75 at
// (4, 41.5). A scale below 1 enlarges.
QRectF THStyledImageView::pictureRect(const QSizeF &bounds, const QSizeF &imageSize)
{
    const QSizeF box(bounds.width() - 8, bounds.height() - 8);
    float widthRatio = float(imageSize.width()) / float(box.width());
    const float heightRatio = float(imageSize.height()) / float(box.height());
    // Zero divided by zero gives NaN, for a picture without width in a well 8 wide. std::max
    // returns its first argument when either is NaN, so only the width needs replacing; a NaN
    // height ratio loses by itself.
    if (std::isnan(widthRatio))
        widthRatio = heightRatio;
    const float scale = std::max(widthRatio, heightRatio);
    // Written as a negation so that NaN fails as well. A box side of 0 gives an infinite ratio,
    // and a well less than 8 both ways a negative one; neither yields a usable rectangle.
    if (!(scale > 0) || !std::isfinite(scale))
        return {};
    const QSizeF size(imageSize.width() / scale, imageSize.height() / scale);
    return QRectF(QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2), size);
}

void THStyledImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    QPainterPath frame;
    // The frame's stroke is 4 wide, half of it outside the path, so the inset of 2 puts its outer
    // edge right on the widget's edge.
    frame.addRoundedRect(bounds.adjusted(2, 2, -2, -2), 5, 5);
    painter.save();
    painter.setClipPath(frame);
    painter.fillRect(bounds, palette().color(QPalette::Base));
    if (!image().isNull()) {
        const QRectF place = pictureRect(bounds.size(), image().deviceIndependentSize());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(place, image());
    } else {
        QFont font = QApplication::font();
        font.setBold(true);
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(QColor(170, 170, 170));
        // A band 20 high around the middle: in a well 150 high it runs from 65 to 85.
        painter.drawText(QRectF(bounds.x(), bounds.y() + bounds.height() / 2 - 10, bounds.width(), 20),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, m_emptyText);
    }
    // Lifts the clip before the frame is stroked; otherwise the outer half of the stroke would be
    // cut away.
    painter.restore();
    const QColor stroke = hasFocus() ? palette().color(QPalette::Highlight) : QColor(170, 170, 170);
    painter.strokePath(frame, QPen(stroke, 4));
}
