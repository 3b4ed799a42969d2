/*
 * Keeps a pin's picture, selection flag and callout bubble, while painting is left to the map,
 * which reads image() and calls showCallout and hideCallout. The bubble is built at its first
 * showing and after that only retitled, resized and hidden. The accessory widgets move into it at
 * that moment.
 */
#include "THMapAnnotationView.h"

#include "model/THEntityKeys.h"
#include "platform/store/THManagedObject.h"
#include "util/THAnnotation.h"
#include "views/map/THMapView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

THMapAnnotationView::THMapAnnotationView(std::shared_ptr<THAnnotation> annotation, const QString &reuseIdentifier)
    : m_annotation(std::move(annotation)), m_reuseIdentifier(reuseIdentifier)
{
}

THMapAnnotationView::~THMapAnnotationView()
{
    // These are QPointers. Deleting the callout deletes the accessories it holds, which nulls
    // their pointers, so the next two deletes free just the ones that never went into a bubble.
    delete m_callout;
    delete m_left;
    delete m_right;
}

void THMapAnnotationView::setImageNamed(const QString &name)
{
    m_imageName = name;
    m_image = QIcon(QStringLiteral(":/icons/%1.svg").arg(name)).pixmap(QSize(24, 36));
}

void THMapAnnotationView::setSelected(bool selected)
{
    m_selected = selected;
    if (m_map)
        m_map->update();
}

QString THMapAnnotationView::title() const
{
    // A title that was set wins; otherwise the site's name is read at each call, so a renamed site
    // shows at the next showCallout.
    if (!m_title.isEmpty() || !m_annotation || !m_annotation->site())
        return m_title;
    return m_annotation->site()->valueForKey(THDiveSiteKeys::name).toString();
}

void THMapAnnotationView::setLeftCalloutAccessoryView(QWidget *view)
{
    if (m_left != view)
        delete m_left;
    m_left = view;
    // Hidden until showCallout adopts it, as a visible widget without a parent would be a window
    // of its own.
    if (view)
        view->hide();
}

void THMapAnnotationView::setRightCalloutAccessoryView(QWidget *view)
{
    if (m_right != view)
        delete m_right;
    m_right = view;
    if (view)
        view->hide();
}

void THMapAnnotationView::showCallout(QWidget *parent)
{
    if (!m_callout) {
        m_callout = new QFrame(parent);
        m_callout->setObjectName(QStringLiteral("MapCallout"));
        m_callout->setFrameShape(QFrame::StyledPanel);
        m_callout->setAutoFillBackground(true);
        auto *layout = new QHBoxLayout(m_callout);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(6);
        if (m_left) {
            m_left->setParent(m_callout);
            layout->addWidget(m_left);
            m_left->show();
        }
        auto *label = new QLabel(m_callout);
        label->setObjectName(QStringLiteral("MapCalloutTitle"));
        layout->addWidget(label, 1);
        if (m_right) {
            m_right->setParent(m_callout);
            layout->addWidget(m_right);
            m_right->show();
        }
    }
    if (auto *label = m_callout->findChild<QLabel *>(QStringLiteral("MapCalloutTitle")))
        label->setText(title());
    m_callout->adjustSize();
    m_callout->show();
    m_callout->raise();
}

void THMapAnnotationView::hideCallout()
{
    if (m_callout)
        m_callout->hide();
}
