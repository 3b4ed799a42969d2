#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QCompleter;
class QStringListModel;
class THManagedObject;
class THViewControllerQuickSite;

// Asked to make (or find) the site the diver typed into the quick-site popup.
class THViewControllerQuickSiteDelegate {
public:
    virtual ~THViewControllerQuickSiteDelegate() = default;
    virtual void quickSiteControllerShouldCreateSite(THViewControllerQuickSite *controller, const QString &name,
                                                     const QString &location, const QString &country) = 0;
};

// The small form in which the diver creates a site without leaving the inspector: country,
// location, site name, latitude and longitude. Country and location complete from the existing
// sites as the diver types. It keeps no logbook state; its delegate finds or creates the site.
class THViewControllerQuickSite : public QWidget {
    Q_OBJECT
public:
    explicit THViewControllerQuickSite(QWidget *parent = nullptr);

    void setDelegate(THViewControllerQuickSiteDelegate *delegate) { m_delegate = delegate; }
    THViewControllerQuickSiteDelegate *delegate() const { return m_delegate; }
    // The sites completion draws on.
    void setSites(const QList<THManagedObject *> &sites) { m_sites = sites; }
    const QList<THManagedObject *> &sites() const { return m_sites; }
    // The position texts shown when the form appears (null: empty fields); after Create, the
    // fields' texts.
    const QString &lat() const { return m_lat; }
    void setLat(const QString &lat) { m_lat = lat; }
    const QString &lon() const { return m_lon; }
    void setLon(const QString &lon) { m_lon = lon; }

    // Fills the position fields from lat and lon.
    void viewDidAppear();
    // The Create button: position fields into lat and lon, then the delegate with name, location
    // and country.
    void clickedCreate();
    // What a partial word typed into a field completes to: countries for the country field,
    // locations (of sites whose country begins with the country field's text) for the location
    // field, nothing for the others. Each stored value once, in no particular order.
    QStringList completions(QLineEdit *field, const QString &partialWord) const;

    QLineEdit *textFieldCountry() const { return m_country; }
    QLineEdit *textFieldLocation() const { return m_location; }
    QLineEdit *textFieldSite() const { return m_site; }
    QLineEdit *textFieldLat() const { return m_latField; }
    QLineEdit *textFieldLon() const { return m_lonField; }
    QPushButton *buttonCreate() const { return m_create; }

private:
    void offerCompletions(QLineEdit *field, const QString &text);

    QLineEdit *m_country;
    QLineEdit *m_location;
    QLineEdit *m_site;
    QLineEdit *m_latField;
    QLineEdit *m_lonField;
    QPushButton *m_create;
    QList<THManagedObject *> m_sites;
    QString m_lat;
    QString m_lon;
    THViewControllerQuickSiteDelegate *m_delegate = nullptr;
};
