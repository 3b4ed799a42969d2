#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QTableWidget;
class THCritter;
class THDiveImage;
class THManagedObjectContext;
class THTableViewCellCritter;
class THViewControllerIdentifyCrittersDelegate;

// The panel in which the diver says which critters one or more photos show: every critter of the
// logbook with a check that tells whether it is on all, some or none of the photos. Choosing a
// row (a click, or Space/Return on the current row) puts the critter on every photo, or takes it
// off every photo when all of them had it, as one undo step; changes are not saved here. The
// search field narrows the list to critters whose name, species or category contains the text
// (any letter case) and offers, in a first row, to create a critter of that name.
class THViewControllerIdentifyCritters : public QWidget {
    Q_OBJECT
public:
    // A row of filteredCritters: a critter, or null for the add-new row.
    explicit THViewControllerIdentifyCritters(QWidget *parent = nullptr);
    ~THViewControllerIdentifyCritters() override;

    const QList<THDiveImage *> &diveImages() const { return m_diveImages; }
    void setDiveImages(const QList<THDiveImage *> &images);
    THManagedObjectContext *moc() const { return m_moc; }
    void setMoc(THManagedObjectContext *context) { m_moc = context; }
    THViewControllerIdentifyCrittersDelegate *delegate() const { return m_delegate; }
    void setDelegate(THViewControllerIdentifyCrittersDelegate *delegate) { m_delegate = delegate; }

    // Reads the critters and fills the list (call once the photos and context are set).
    void awakeFromNib();
    // Every critter of the context by displayName, and the list shown again in full.
    void refreshCritters();
    const QList<THCritter *> &allCritters() const { return m_allCritters; }
    // The rows: all critters, or (while searching) null for the add-new row, then the matches.
    const QList<THCritter *> &filteredCritters() const { return m_filteredCritters; }
    void applyFilter(const QString &text);
    QString searchText() const;
    // The check picture's name for a critter over the photos.
    QString stateForCritter(const THCritter *critter) const;
    // Puts the row's critter on every photo, or off every photo when all have it.
    void toggleRow(int row);
    // The create button of the add-new row.
    void createNewCritter();

    QLineEdit *searchField() const { return m_search; }
    QTableWidget *tableView() const { return m_table; }
    QLabel *textFieldTitle() const { return m_title; }
    THTableViewCellCritter *cellAtRow(int row) const;
    // The round thumbnails made so far, by the picture's full path ("placeholder" for none).
    const QHash<QString, QImage> &imageCache() const { return m_imageCache; }

    // Shows a panel for the photos in a transient pop-up of size at the pointer (closed by a
    // click outside it or Escape); the panel goes with the pop-up.
    static THViewControllerIdentifyCritters *showPopup(const QList<THDiveImage *> &images,
                                                       THManagedObjectContext *context,
                                                       THViewControllerIdentifyCrittersDelegate *delegate,
                                                       QWidget *parentWindow, const QSize &size = QSize(300, 400),
                                                       const QPoint &globalPos = QPoint(-1, -1));

Q_SIGNALS:
    // A thumbnail arrived (tests wait for it).
    void thumbnailArrived(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reloadTable();
    void fillCell(THTableViewCellCritter *cell, int row);
    void reloadRow(int row);
    void setThumbnail(THTableViewCellCritter *cell, const QString &path);

    QList<THDiveImage *> m_diveImages;
    THManagedObjectContext *m_moc = nullptr;
    THViewControllerIdentifyCrittersDelegate *m_delegate = nullptr;
    QList<THCritter *> m_allCritters;
    QList<THCritter *> m_filteredCritters;
    QHash<QString, QImage> m_imageCache;
    QLineEdit *m_search = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_title = nullptr;
};

// What the owner of an identification panel hears from it (both optional: answer false for what
// is not handled). Sent on the GUI thread.
class THViewControllerIdentifyCrittersDelegate {
public:
    virtual ~THViewControllerIdentifyCrittersDelegate() = default;
    // A critter was put on or taken off the photo (once for each photo of a toggle).
    virtual bool critterPickerDidUpdateImage(THViewControllerIdentifyCritters *picker, THDiveImage *image)
    {
        return false;
    }
    // The create button of the add-new row: the owner finds or makes the critter named name and
    // puts it on its photos.
    virtual bool critterPickerShouldCreateCritter(THViewControllerIdentifyCritters *picker, const QString &name)
    {
        return false;
    }
};
