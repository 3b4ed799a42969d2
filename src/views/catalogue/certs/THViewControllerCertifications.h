#pragma once

#include "views/catalogue/kit/THCatalogueViewController.h"
#include "interchange/THPDFExporterGear.h"
#include "views/catalogue/kit/THCataloguePrints.h"
#include "views/catalogue/kit/THImageView.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QMenu;
class QPushButton;
class QTemporaryDir;
class QToolButton;
class THArrayController;
class THCertification;
class THCollectionView;
class THFieldBinder;
class THImageViewCert;
class THPDFExporterCerts;

// The certifications content view: the diver's certification cards, each with scans of both
// sides, edited in a panel hung from the card. One card per diver may be the default. Sorted by
// the date attained (newest first) or by name; the window's search filters the cards.
class THViewControllerCertifications : public THCatalogueViewController, public THImageViewDelegate {
    Q_OBJECT
public:
    enum SortTag { SortByName = 0, SortByAttained = 1 };

    THViewControllerCertifications();
    ~THViewControllerCertifications() override;

    // Where the agency list is read from (tests point it elsewhere before the view is made).
    static QString &agencyResourcePath();
    // The agency list resource: agency -> its course names, in order; empty when missing.
    static QHash<QString, QStringList> readAgencyResource(const QString &path);
    const QHash<QString, QStringList> &cachedCerts() const { return m_cachedCerts; }

    void newItem() override { addCertification(); }
    void addCertification() override;
    void getInfo() override;
    void removeWindows() override;
    void updateBottomLabel() override;
    void printData() override;
    void exporterDidFinish(THExportOutcome outcome) override;
    bool imageViewDoubleClicked(THImageView *well) override;

    void toggleSorting(int tag = -1);
    void setDefaultCertification(bool on);
    // The agencies offered: the resource's and the logbook's, without repeats, case-insensitive order.
    QStringList certificationAgencies() const;
    // Fills the names list for the agency field's text.
    void certificationTypeDidChange();
    void viewDivesMadeWithSelectedCertification();
    void refreshThumbnailForObjectWithId(const QString &uuid) override;

    THCertification *selectedCollectionItem() const;
    THArrayController *certsController() const { return m_certs; }
    THCollectionView *certsCollection() const { return m_collection; }
    QWidget *editPanelCertsView() const { return m_panel; }
    QComboBox *agencyField() const { return m_agency; }
    QComboBox *nameField() const { return m_name; }
    QCheckBox *defaultBox() const { return m_default; }
    THImageViewCert *frontWell() const { return m_front; }
    THImageViewCert *backWell() const { return m_back; }
    void reloadPanel() override;

    std::function<bool(const QString &)> fileOpener;
    THCataloguePrints<THPDFExporterCerts> prints;

protected:
    QWidget *loadView() override;

private:
    void makePanel(QWidget *root);
    void reloadAgencies();

    QHash<QString, QStringList> m_cachedCerts;
    THArrayController *m_certs = nullptr;
    THCollectionView *m_collection = nullptr;
    QWidget *m_panel = nullptr;
    THFieldBinder *m_binder = nullptr;
    QComboBox *m_agency = nullptr;
    QComboBox *m_name = nullptr;
    QComboBox *m_diver = nullptr;
    QCheckBox *m_default = nullptr;
    QDateEdit *m_attained = nullptr;
    QPushButton *m_dives = nullptr;
    THImageViewCert *m_front = nullptr;
    THImageViewCert *m_back = nullptr;
};
