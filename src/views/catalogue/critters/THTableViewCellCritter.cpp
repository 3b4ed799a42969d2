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
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_species = new QLabel;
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

void THTableViewCellCritter::prepareForReuse()
{
    m_create->hide();
    m_state->show();
}
