#include "THWindowControllerStatusLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

THWindowControllerStatusLabel::THWindowControllerStatusLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout gives the label what is left beside the spinner and the buttons; its text's
    // width is no claim on the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize THWindowControllerStatusLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

QString THWindowControllerStatusLabel::shownText() const
{
    // One line: a message with line breaks reads as one.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, qMax(0, contentsRect().width()));
}

void THWindowControllerStatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

bool THWindowControllerStatusLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // A cut text shows whole where the pointer rests on it.
        auto *help = static_cast<QHelpEvent *>(event);
        if (shownText() != QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' ')))
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}
