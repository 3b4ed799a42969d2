#include "app/preferences/THPreferencesSidebarViewController.h"

#include "app/THWindowController.h"
#include "app/preferences/THPreferencesBindings.h"
#include "platform/THLocalization.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

THPreferencesSidebarViewController::THPreferencesSidebarViewController(THWindowController *windowController)
    : m_windowController(windowController)
{
}

QString THPreferencesSidebarViewController::title() const
{
    return THLocalized(QStringLiteral("PreferencesTitleSidebar"));
}

QIcon THPreferencesSidebarViewController::image() const
{
    return QIcon(QStringLiteral(":/icons/preferences_sidebar.svg"));
}

void THPreferencesSidebarViewController::sectionVisibilityToggled()
{
    if (m_windowController)
        m_windowController->populateOutlineContents();
}

QWidget *THPreferencesSidebarViewController::makeView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("PreferencesSidebar"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(6);
    auto *intro = new QLabel(THLocalized(QStringLiteral("PreferencesSidebarIntro")));
    layout->addWidget(intro);
    for (const char *section : {"Library", "Countries", "Dates", "Divers", "Computers", "DiveLogs", "Tags"}) {
        const QString name = QString::fromLatin1(section);
        layout->addWidget(THPreferencesBindings::checkBox(QStringLiteral("PreferencesSection") + name,
                                                          QStringLiteral("sectionVisible") + name,
                                                          [this] { sectionVisibilityToggled(); }));
    }
    layout->addStretch(1);
    return view;
}
