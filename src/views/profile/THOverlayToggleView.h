#pragma once

#include <QList>
#include <QWidget>

class THColouredCheckBox;
class THDive;
class THOverlayToggleView;

// Told after a toggle wrote its setting.
class THOverlayToggleViewDelegate {
public:
    virtual ~THOverlayToggleViewDelegate() = default;
    virtual void overlayToggleViewToggledPreferenceForKey(THOverlayToggleView *view, const QString &key) = 0;
};

// The row of overlay toggles in the profile graph's lower right corner: one coloured check box
// per overlay the shown dive has data for (decompression, no-deco time, time to surface, ppO2,
// air, RMV, heart rate, temperature) and the alarm icons' toggle last. Each flips its setting;
// settings changed elsewhere tick the boxes.
class THOverlayToggleView : public QWidget {
    Q_OBJECT
public:
    explicit THOverlayToggleView(QWidget *parent = nullptr);
    ~THOverlayToggleView() override;

    void setDelegate(THOverlayToggleViewDelegate *delegate) { m_delegate = delegate; }
    // Lays out the toggles for the dive (none without a dive or samples), then places the row.
    void updateFromDive(const THDive *dive);
    // Puts the row in the parent's lower right corner.
    void updatePosition();
    // A toggle's click: its state goes to its setting, then the delegate is told.
    void togglePreference(QObject *sender);
    // Appends one toggle to the row.
    void addView(THColouredCheckBox *box);

    double rowWidth() const { return m_width; }
    // The toggles shown, left to right.
    QList<THColouredCheckBox *> shownToggles() const { return m_shown; }
    THColouredCheckBox *checkBox(const QString &key) const;
    // The overlay colours for the palette's appearance.
    void updateColours();

    THColouredCheckBox *checkBoxAir = nullptr;
    THColouredCheckBox *checkBoxBPM = nullptr;
    THColouredCheckBox *checkBoxDeco = nullptr;
    THColouredCheckBox *checkBoxPPO2 = nullptr;
    THColouredCheckBox *checkBoxNDT = nullptr;
    THColouredCheckBox *checkBoxTemp = nullptr;
    THColouredCheckBox *checkBoxTTS = nullptr;
    THColouredCheckBox *checkBoxRMV = nullptr;
    THColouredCheckBox *checkBoxAlarms = nullptr;

protected:
    void changeEvent(QEvent *event) override;

private:
    THColouredCheckBox *checkBoxWithTitle(const QString &title, const QString &key, const QString &tooltipKey);
    void settingChanged(THColouredCheckBox *box, bool value);

    QList<THColouredCheckBox *> m_all;
    QList<THColouredCheckBox *> m_shown;
    QList<int> m_observers;
    double m_width = 0;
    THOverlayToggleViewDelegate *m_delegate = nullptr;
};
