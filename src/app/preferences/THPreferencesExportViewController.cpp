#include "app/preferences/THPreferencesExportViewController.h"

#include "app/preferences/THPreferencesBindings.h"
#include "platform/THLocalization.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace THPreferencesBindings;

QString THPreferencesExportViewController::title() const
{
    return THLocalized(QStringLiteral("PreferencesTitleExport"));
}

QIcon THPreferencesExportViewController::image() const
{
    return QIcon(QStringLiteral(":/icons/preferences_export.svg"));
}

QWidget *THPreferencesExportViewController::makeView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("PreferencesExport"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 16, 20, 16);

    auto *csv = new QGroupBox(THLocalized(QStringLiteral("PreferencesCSVFields")));
    csv->setLayout(fieldGrid(QStringLiteral("csv."), 3));
    layout->addWidget(csv);

    auto *row = new QHBoxLayout;
    auto *pdf = new QGroupBox(THLocalized(QStringLiteral("PreferencesPDF")));
    auto *pdfLayout = new QVBoxLayout(pdf);
    pdfLayout->setSpacing(4);
    pdfLayout->addWidget(
        checkBox(QStringLiteral("PreferencesPDFPhotos"), QStringLiteral("pdfExportIncludePhotosPage")));
    pdfLayout->addWidget(checkBox(QStringLiteral("PreferencesPDFNotes"), QStringLiteral("pdfExportIncludeNotesPage")));
    pdfLayout->addWidget(
        checkBox(QStringLiteral("PreferencesPDFBlankNotes"), QStringLiteral("pdfExportIncludeNotesPageWhenBlank")));
    pdfLayout->addWidget(
        checkBox(QStringLiteral("PreferencesPDFGraphLabels"), QStringLiteral("preferencesExportGraphLabels")));
    row->addWidget(pdf);

    auto *xml = new QGroupBox(THLocalized(QStringLiteral("PreferencesXML")));
    auto *xmlLayout = new QVBoxLayout(xml);
    xmlLayout->addWidget(checkBox(QStringLiteral("PreferencesXMLFilterNotes"), QStringLiteral("xmlExportFilterNotes")));
    xmlLayout->addStretch(1);
    row->addWidget(xml);
    layout->addLayout(row);
    return view;
}
