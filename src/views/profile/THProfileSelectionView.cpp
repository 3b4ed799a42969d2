/*
 * Draws a small bordered box holding a title above a line of rich text, and fits its width to that
 * text. setDetail measures the text and resizes both labels and the box; the dark or light state
 * is read again on a palette change and kept in m_dark for painting.
 */
#include "THProfileSelectionView.h"

#include "util/THColour.h"
#include "util/THUtilities+Appearance.h"

#include <QEvent>
#include <QPainter>
#include <QTextDocument>

#include <cmath>

THProfileSelectionView::THProfileSelectionView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("selectionView"));
    setProperty("thTag", kTag);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("selectionTitle"));
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("selectionDetail"));
    m_detail->setTextFormat(Qt::RichText);
    resize(10, 38);
    m_title->setGeometry(5, 2, 0, 16);
    m_detail->setGeometry(5, 19, 0, 17);
    hide();
    updateAppearance();
}

void THProfileSelectionView::setDetail(const QString &richText)
{
    m_detail->setText(richText);
    // A separate document with the label's font and no margin measures the text without wrapping.
    // Rounding up keeps the last fraction of a pixel: 120.3 gives labels 121 wide and a box of
    // 131, with 5 on each side.
    QTextDocument document;
    document.setDefaultFont(m_detail->font());
    document.setDocumentMargin(0);
    document.setHtml(richText);
    const int width = int(std::ceil(document.idealWidth()));
    m_detail->resize(width, m_detail->height());
    m_title->resize(width, m_title->height());
    resize(width + 10, height());
}

void THProfileSelectionView::updateAppearance()
{
    m_dark = THUtilities::isDarkMode();
    QPalette title = m_title->palette();
    title.setColor(QPalette::WindowText, QColor(100, 100, 100));
    // The palette is set on the child label, so the change event goes to that label and
    // changeEvent() here is not entered again.
    m_title->setPalette(title);
    update();
}

void THProfileSelectionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_dark ? QColor(32, 32, 32) : QColor(250, 250, 250, int(0.85 * 255)));
    painter.setPen(m_dark ? THColour::profileKeylineColour(true) : QColor(237, 238, 239));
    // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's size, so
    // without the -1 the right and bottom lines would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void THProfileSelectionView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateAppearance();
}
