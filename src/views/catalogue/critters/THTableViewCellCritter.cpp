/*
 * Lays out one critter row and keeps its texts fitted to its width. The full name and species are
 * stored apart from the labels, and each resize shortens them afresh.
 */
#include "THTableViewCellCritter.h"

#include "platform/THLocalization.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

THTableViewCellCritter::THTableViewCellCritter(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CritterCell"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    m_thumbnail = new QLabel;
    m_thumbnail->setFixedSize(thumbnailSide, thumbnailSide);
    m_thumbnail->setScaledContents(true);
    row->addWidget(m_thumbnail);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_name = new QLabel;
    // A label normally asks for at least the width of its text; a minimum of 1 lets the row become
    // narrow enough for the name to be cut.
    m_name->setMinimumWidth(1);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_species = new QLabel;
    m_species->setMinimumWidth(1);
    QFont small = m_species->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_species->setFont(small);
    texts->addWidget(m_name);
    texts->addWidget(m_species);
    row->addLayout(texts, 1);
    m_state = new QLabel;
    m_state->setFixedSize(20, 20);
    row->addWidget(m_state);
    m_create = new QPushButton(THLocalized(QStringLiteral("Create")));
    m_create->setObjectName(QStringLiteral("buttonCreate"));
    row->addWidget(m_create);
    prepareForReuse();
}

void THTableViewCellCritter::setState(const QString &name)
{
    m_stateName = name;
    m_state->setPixmap(QIcon(QStringLiteral(":/icons/%1.svg").arg(name)).pixmap(QSize(20, 20), devicePixelRatioF()));
}

void THTableViewCellCritter::setTexts(const QString &name, const QString &species)
{
    m_fullName = name;
    m_fullSpecies = species;
    elide();
}

// Works from the stored full texts, not from what the labels hold, so a wider row brings back
// letters that were cut earlier.
void THTableViewCellCritter::elide()
{
    for (const auto &[label, text] : {std::pair{m_name, m_fullName}, std::pair{m_species, m_fullSpecies}}) {
        // A label without a width yet is measured as if it had 200 pixels; the next resize
        // corrects it.
        const int room = label->width() > 0 ? label->width() : 200;
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, room));
        // The full text becomes the tooltip only when something was cut.
        label->setToolTip(label->text() == text ? QString() : text);
    }
}

void THTableViewCellCritter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void THTableViewCellCritter::prepareForReuse()
{
    m_create->hide();
    m_state->show();
}
