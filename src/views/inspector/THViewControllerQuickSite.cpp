/*
 * Builds a small form for a new dive site and hands its text to a delegate, which is asked to do
 * the creating. Latitude and longitude pass through stored strings: they fill the fields when the
 * view appears and are read back just before the delegate is called. While the diver types a
 * country or location, matching values from the known sites are put into that field's completer.
 */
#include "THViewControllerQuickSite.h"

#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObject.h"

#include <QCompleter>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStringListModel>
#include <QVBoxLayout>

THViewControllerQuickSite::THViewControllerQuickSite(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("quickSite"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto field = [&](const char *name, const QString &label) {
        // Made without a parent; the form's layout gives it one once it is installed in the
        // widget.
        auto *edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(label, edit);
        return edit;
    };
    m_country = field("textFieldCountry", THLocalized(QStringLiteral("QuickSiteCountry")));
    m_location = field("textFieldLocation", THLocalized(QStringLiteral("QuickSiteLocation")));
    m_site = field("textFieldSite", THLocalized(QStringLiteral("QuickSiteName")));
    m_latField = field("textFieldLat", THLocalized(QStringLiteral("QuickSiteLatitude")));
    m_lonField = field("textFieldLon", THLocalized(QStringLiteral("QuickSiteLongitude")));
    layout->addLayout(form);
    m_create = new QPushButton(THLocalized(QStringLiteral("QuickSiteCreate")));
    m_create->setObjectName(QStringLiteral("buttonCreate"));
    m_create->setDefault(true);
    layout->addWidget(m_create, 0, Qt::AlignRight);
    connect(m_create, &QPushButton::clicked, this, [this] { clickedCreate(); });
    for (QLineEdit *edit : {m_country, m_location}) {
        // The edit owns both the completer and its model. offerCompletions casts the model back to
        // QStringListModel, so another model type here would break it.
        auto *completer = new QCompleter(new QStringListModel(edit), edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        edit->setCompleter(completer);
        connect(edit, &QLineEdit::textEdited, this,
                [this, edit](const QString &text) { offerCompletions(edit, text); });
    }
    // Return in any field creates.
    for (QLineEdit *edit : {m_country, m_location, m_site, m_latField, m_lonField})
        connect(edit, &QLineEdit::returnPressed, this, [this] { clickedCreate(); });
}

void THViewControllerQuickSite::viewDidAppear()
{
    // Replaces whatever the two fields held, so m_lat and m_lon must be set before the view
    // appears.
    m_latField->setText(m_lat);
    m_lonField->setText(m_lon);
}

void THViewControllerQuickSite::clickedCreate()
{
    // The coordinates are not arguments of the delegate call, so they are stored first, as typed
    // and unparsed.
    m_lat = m_latField->text();
    m_lon = m_lonField->text();
    if (m_delegate)
        m_delegate->quickSiteControllerShouldCreateSite(this, m_site->text(), m_location->text(), m_country->text());
}

QStringList THViewControllerQuickSite::completions(QLineEdit *field, const QString &partialWord) const
{
    if (partialWord.isEmpty())
        return {};
    QString key;
    QString countryPrefix;
    if (field == m_country) {
        key = THDiveSiteKeys::country;
    } else if (field == m_location) {
        key = THDiveSiteKeys::location;
        // A location is narrowed by the country typed so far; an empty country field narrows
        // nothing.
        countryPrefix = m_country->text().toLower().trimmed();
    } else {
        return {};
    }
    const QString prefix = partialWord.toLower();
    QStringList found;
    QSet<QString> seen;
    for (THManagedObject *site : m_sites) {
        if (!site)
            continue;
        const QString value = site->valueForKey(key).toString();
        // Matching ignores case but duplicates are compared exactly, so "Egypt" and "egypt" are
        // both offered.
        if (value.isEmpty() || !value.toLower().startsWith(prefix) || seen.contains(value))
            continue;
        // With country "eg" and location "da", a site with "Dahab" and "Egypt" passes, while
        // "Davao" and "Philippines" is skipped.
        if (!countryPrefix.isEmpty()
            && !site->valueForKey(THDiveSiteKeys::country).toString().toLower().startsWith(countryPrefix))
            continue;
        // Recorded only after the country check, so a same-named location in another country does
        // not hide this one.
        seen.insert(value);
        found.append(value);
    }
    return found;
}

void THViewControllerQuickSite::offerCompletions(QLineEdit *field, const QString &text)
{
    QCompleter *completer = field->completer();
    if (!completer)
        return;
    // Empty text gives an empty list, which clears the earlier suggestions.
    static_cast<QStringListModel *>(completer->model())->setStringList(completions(field, text));
    if (!text.isEmpty() && completer->model()->rowCount() > 0 && field->isVisible())
        completer->complete();
}
