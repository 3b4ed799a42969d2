#include "THViewControllerNotBuilt.h"

#include "platform/THLocalization.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

THViewControllerNotBuilt::THViewControllerNotBuilt(Kind kind) : m_standsFor(kind)
{
    setTitle(viewName(kind));
}

QString THViewControllerNotBuilt::viewName(Kind kind)
{
    switch (kind) {
    case Kind::Dives:
        return THLocalized(QStringLiteral("ViewNameDives"));
    case Kind::Gear:
        return THLocalized(QStringLiteral("SectionTitleGear"));
    case Kind::Sites:
        return THLocalized(QStringLiteral("SectionTitleSites"));
    case Kind::Certifications:
        return THLocalized(QStringLiteral("SectionTitleCertifications"));
    case Kind::Critters:
        return THLocalized(QStringLiteral("SectionTitleCritters"));
    case Kind::Divers:
        return THLocalized(QStringLiteral("SectionTitleDivers"));
    case Kind::PhoneSync:
        return THLocalized(QStringLiteral("SectionTitlePhoneSync"));
    case Kind::Print:
        return THLocalized(QStringLiteral("PrintTitle"));
    }
    return QString();
}

QWidget *THViewControllerNotBuilt::loadView()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("notBuiltPage"));
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(THLocalized(QStringLiteral("ViewNotBuilt")).arg(viewName(m_standsFor)));
    label->setObjectName(QStringLiteral("notBuiltLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addStretch(1);
    return page;
}
