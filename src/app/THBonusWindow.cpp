/*
 * Paints a fixed greeting on a rounded panel and hosts it in a frameless top-level window. The
 * window places itself once, in its constructor, while the view redraws from its current size.
 */
#include "THBonusWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

THBonusView::THBonusView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void THBonusView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::transparent);
    const QRectF inset = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(inset, 15, 15);
    painter.setPen(QPen(Qt::black, 5));
    painter.fillPath(path, Qt::black);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(60);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text's box starts 5 pixels in and is as tall as the window; the text sits in its middle.
    painter.drawText(QRectF(5, 0, qMax(200.0, inset.width()), inset.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("+1UP!"));
}

// The flags and attributes together keep the window above others without taking keyboard focus or
// activating when shown.
THBonusWindow::THBonusWindow(const QRect &contentRect)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("bonusWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new THBonusView;
    // The layout makes the window the view's parent, so the view is deleted with it.
    layout->addWidget(m_view);
    setGeometry(contentRect);
    setOpacity(0.6f);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // On a screen 1920 wide, a window 400 wide gets x = 760; without a screen it gets -200.
    const int x = screen ? (screen->geometry().width() - contentRect.width()) / 2 : -contentRect.width() / 2;
    move(x, contentRect.y());
}

void THBonusWindow::setOpacity(float opacity)
{
    // Stores the value as given and clamps only what the window receives: after 1.2, opacity()
    // returns 1.2 while the window is fully opaque.
    m_opacity = opacity;
    setWindowOpacity(qBound(0.0, double(opacity), 1.0));
}
