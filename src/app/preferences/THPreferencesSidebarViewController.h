#pragma once

#include "app/preferences/PWPreferencesModule.h"

#include <QPointer>

class THWindowController;

// The sidebar pane: which sections the source list shows. A change rebuilds the source list at
// once.
class THPreferencesSidebarViewController : public PWPreferencesModule {
    Q_OBJECT
public:
    explicit THPreferencesSidebarViewController(THWindowController *windowController);

    QString title() const override;
    QString identifier() const override { return QStringLiteral("THPreferencesSidebarPane"); }
    QIcon image() const override;

    void sectionVisibilityToggled();

protected:
    QWidget *makeView() override;

private:
    QPointer<THWindowController> m_windowController;
};
