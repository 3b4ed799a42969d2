/*
 * Shows one picture at a time, scaled to fit, with its name and position below. The timer, the
 * keys and resizing lead to showIndex, which wraps the index, reads the file again and replaces
 * picture and caption. With no paths the index stays at -1 and the window stays blank.
 */
#include "THSlideshow.h"

#include "util/THImageUtils.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

THSlideshow::THSlideshow(const QStringList &paths, QWidget *parent) : QDialog(parent), m_paths(paths)
{
    setObjectName(QStringLiteral("slideshow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Thalvon"));
    setStyleSheet(QStringLiteral("QDialog { background: black; } QLabel { color: #d0d0d0; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("slideshowPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    // Ignored keeps the pixmap's size out of the layout; otherwise a large picture would stop the
    // window from shrinking below it.
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("slideshowCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_picture, 1);
    layout->addWidget(m_caption);
    m_timer = new QTimer(this);
    m_timer->setInterval(interval);
    connect(m_timer, &QTimer::timeout, this, [this] { step(1); });
    m_timer->start();
    showIndex(0);
}

void THSlideshow::showIndex(int index)
{
    if (m_paths.isEmpty())
        return;
    const int count = int(m_paths.size());
    // The second modulo brings negative steps back into range: of 5 photos, index -1 gives -1,
    // then 4, and index 5 gives 0.
    m_index = ((index % count) + count) % count;
    const QString path = m_paths.at(m_index);
    // Before the layout has given the label a size, a stand-by area is used; resizeEvent draws
    // again later.
    const QSize area = m_picture->size().isEmpty() ? QSize(800, 600) : m_picture->size();
    const QImage image = THImageUtils::imageScaledToFitSize(THImageUtils::imageWithContentsOfFile(path), area);
    m_picture->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    m_caption->setText(QStringLiteral("%1  (%2 / %3)").arg(QFileInfo(path).fileName()).arg(m_index + 1).arg(count));
}

void THSlideshow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Right:
    case Qt::Key_Space:
    case Qt::Key_Down:
        step(1);
        // Restarting the timer gives the photo chosen by hand its full interval.
        m_timer->start();
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        step(-1);
        m_timer->start();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void THSlideshow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (m_index >= 0)
        showIndex(m_index);
}
