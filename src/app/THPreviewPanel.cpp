/*
 * Shows one file at a time from a copied list of items and an index into it. Taking a new source
 * or moving the index ends in showCurrent, which redraws the caption and the view from these two:
 * a picture, a file's name and size, or a note. The decoded picture is kept at its full size, so
 * that each resize scales it afresh and not from an already reduced copy.
 */
#include "THPreviewPanel.h"

#include "platform/THLocalization.h"
#include "util/THImageUtils.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QVBoxLayout>

THPreviewPanel::THPreviewPanel(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("previewPanel"));
    setWindowTitle(THLocalized(QStringLiteral("PreviewTitle")));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    m_view = new QLabel;
    m_view->setObjectName(QStringLiteral("previewPanelView"));
    m_view->setAlignment(Qt::AlignCenter);
    m_view->setMinimumSize(320, 240);
    // A label asks for the size of its pixmap; ignoring that lets the panel shrink again after a
    // large picture, down to the minimum above.
    m_view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("previewPanelCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setTextFormat(Qt::PlainText);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_caption);
    resize(640, 520);
}

void THPreviewPanel::setDataSource(const THPreviewPanelDataSource *source)
{
    m_items.clear();
    if (source) {
        const int count = source->numberOfPreviewItemsInPreviewPanel();
        for (int i = 0; i < count; ++i)
            m_items.append(source->previewItemAtIndex(i));
    }
    // Set here and not through setCurrentIndex, which returns early on an unchanged index and
    // would leave the old source's first file on show.
    m_index = m_items.isEmpty() ? -1 : 0;
    showCurrent();
}

void THPreviewPanel::setCurrentIndex(int index)
{
    // The arrow keys rely on this check: a step past either end, or with no items at all, changes
    // nothing.
    if (index < 0 || index >= m_items.size() || index == m_index)
        return;
    m_index = index;
    showCurrent();
}

QString THPreviewPanel::currentTitle() const
{
    if (m_index < 0)
        return {};
    const THQuickLookItem &item = m_items.at(m_index);
    if (!item.previewItemTitle().isEmpty())
        return item.previewItemTitle();
    return QFileInfo(item.previewItemURL().toLocalFile()).fileName();
}

void THPreviewPanel::showCurrent()
{
    // Cleared before the early returns below, or a later resize would draw the previous picture
    // over their text.
    m_picture = QImage();
    m_showsPicture = false;
    if (m_index < 0) {
        m_view->setPixmap(QPixmap());
        m_view->setText(THLocalized(QStringLiteral("PreviewNothing")));
        m_caption->clear();
        return;
    }
    const THQuickLookItem &item = m_items.at(m_index);
    // An address that is not a local file gives an empty path and ends as missing.
    const QString path = item.previewItemURL().isLocalFile() ? item.previewItemURL().toLocalFile() : QString();
    QString caption = currentTitle();
    if (m_items.size() > 1)
        caption = QStringLiteral("%1 (%2/%3)").arg(caption).arg(m_index + 1).arg(m_items.size());
    m_caption->setText(caption);
    setWindowTitle(currentTitle());

    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        m_view->setPixmap(QPixmap());
        m_view->setText(THLocalized(QStringLiteral("PreviewMissing")));
        return;
    }
    THError error;
    const QImage picture = THImageUtils::imageWithContentsOfFile(path, &error);
    if (picture.isNull()) {
        // Not a picture (or one that cannot be read): its name and size.
        m_view->setPixmap(QPixmap());
        m_view->setText(QStringLiteral("%1\n%2").arg(info.fileName(), QLocale().formattedDataSize(info.size())));
        return;
    }
    m_picture = picture;
    m_showsPicture = true;
    fitPicture();
}

void THPreviewPanel::fitPicture()
{
    if (m_picture.isNull())
        return;
    // Bounded by the picture's own size, so a small one is never enlarged: 1000x500 in a 600x400
    // view becomes 600x300, while 100x80 stays as it is.
    const QSize room = m_view->size().boundedTo(m_picture.size());
    m_view->setText(QString());
    m_view->setPixmap(QPixmap::fromImage(m_picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void THPreviewPanel::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitPicture();
}

void THPreviewPanel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
        // The items and the index outlast hiding.
        hide();
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        setCurrentIndex(m_index - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        setCurrentIndex(m_index + 1);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
