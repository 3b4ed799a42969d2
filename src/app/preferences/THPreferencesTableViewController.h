#pragma once

#include "app/preferences/PWPreferencesModule.h"

// The table pane: which columns the dive list shows. A change tells the dive list, which reads
// its column settings again.
class THPreferencesTableViewController : public PWPreferencesModule {
    Q_OBJECT
public:
    QString title() const override;
    QString identifier() const override { return QStringLiteral("THPreferencesTablePane"); }
    QIcon image() const override;

    void tablePreferencesChanged();

protected:
    QWidget *makeView() override;
};
