#pragma once

#include "app/preferences/PWPreferencesModule.h"

// The export pane: the fields of the CSV dive export, the pages and labels of the PDF dive
// printout and how the XML logbook writes dive notes.
class THPreferencesExportViewController : public PWPreferencesModule {
    Q_OBJECT
public:
    QString title() const override;
    QString identifier() const override { return QStringLiteral("THPreferencesExportPane"); }
    QIcon image() const override;

protected:
    QWidget *makeView() override;
};
