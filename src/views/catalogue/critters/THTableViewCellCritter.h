#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// One row of a critter list: the critter's round thumbnail, its name over its species and a
// check picture that tells whether it is on the photos; the add-new row shows the search text,
// "Add new critter" and a create button in place of the check.
class THTableViewCellCritter : public QWidget {
    Q_OBJECT
public:
    explicit THTableViewCellCritter(QWidget *parent = nullptr);

    QLabel *imageViewThumbnail() const { return m_thumbnail; }
    QLabel *textFieldName() const { return m_name; }
    QLabel *textFieldSpecies() const { return m_species; }
    QLabel *imageViewState() const { return m_state; }
    QPushButton *buttonCreate() const { return m_create; }
    // A flag for the cell's users (the cell itself never reads it).
    bool isAssigned() const { return m_assigned; }
    void setAssigned(bool assigned) { m_assigned = assigned; }
    // The name of the check picture shown ("check_selected", "check_mixed", "check_unselected").
    QString stateName() const { return m_stateName; }
    void setState(const QString &name);

    // Makes the cell a critter row again: create button hidden, check shown.
    void prepareForReuse();
    // The name and species shown, each shortened with "..." to the room the row has.
    void setTexts(const QString &name, const QString &species);
    QString name() const { return m_fullName; }
    QString species() const { return m_fullSpecies; }

    static constexpr int thumbnailSide = 40;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_fullName, m_fullSpecies;
    QLabel *m_thumbnail;
    QLabel *m_name;
    QLabel *m_species;
    QLabel *m_state;
    QPushButton *m_create;
    QString m_stateName;
    bool m_assigned = false;
};
