#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>

// One overlay toggle of the profile graph: a small check box drawn as its title in the overlay's
// colour, framed by a rounded border of that colour while ticked; or, with icons, as the icon of
// its state. It writes its setting through the toggle view that owns it.
class THColouredCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit THColouredCheckBox(const QString &title, const QString &defaultKey, QWidget *parent = nullptr);

    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);
    const QString &defaultKey() const { return m_defaultKey; }
    void setIcons(const QIcon &active, const QIcon &inactive);
    bool hasIcons() const { return !m_iconActive.isNull(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
    QString m_defaultKey;
    QIcon m_iconActive;
    QIcon m_iconInactive;
};
