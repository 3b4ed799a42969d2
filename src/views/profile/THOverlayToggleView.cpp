/*
 * Creates nine check boxes up front, one for each boolean setting, and lays out those that suit
 * the shown dive in a single row. A click goes through togglePreference, which writes the setting
 * and then tells the delegate; a change made elsewhere reaches settingChanged through an observer
 * and, for all boxes but the alarms one, joins the same path. m_all keeps every box so that
 * updateFromDive can hide them before it starts again, while m_shown and m_width describe the
 * current row and grow with each addView. updatePosition reads m_width, so it has to follow the
 * layout.
 */
#include "THOverlayToggleView.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THColour.h"
#include "views/profile/THColouredCheckBox.h"

#include <QEvent>
#include <QIcon>

THOverlayToggleView::THOverlayToggleView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("overlayToggleView"));
    checkBoxAir = checkBoxWithTitle(QStringLiteral("Air"), QStringLiteral("overlay-air"),
                                    QStringLiteral("OverlayTogglePressure"));
    checkBoxBPM =
        checkBoxWithTitle(QStringLiteral("BPM"), QStringLiteral("overlay-bpm"), QStringLiteral("OverlayToggleBPM"));
    checkBoxDeco =
        checkBoxWithTitle(QStringLiteral("Deco"), QStringLiteral("overlay-deco"), QStringLiteral("OverlayToggleDeco"));
    checkBoxPPO2 =
        checkBoxWithTitle(QStringLiteral("PPO2"), QStringLiteral("overlay-ppo2"), QStringLiteral("OverlayTogglePPO2"));
    checkBoxNDT =
        checkBoxWithTitle(QStringLiteral("NDT"), QStringLiteral("overlay-ndt"), QStringLiteral("OverlayToggleNDT"));
    checkBoxTemp =
        checkBoxWithTitle(QStringLiteral("Temp"), QStringLiteral("overlay-temp"), QStringLiteral("OverlayToggleTemp"));
    checkBoxTTS =
        checkBoxWithTitle(QStringLiteral("TTS"), QStringLiteral("overlay-tts"), QStringLiteral("OverlayToggleTTS"));
    checkBoxRMV =
        checkBoxWithTitle(QStringLiteral("RMV"), QStringLiteral("overlay-rmv"), QStringLiteral("OverlayToggleRMV"));
    checkBoxAlarms = checkBoxWithTitle(QString(), QStringLiteral("showAlarms"), QStringLiteral("ToggleAlarms"));
    checkBoxAlarms->setIcons(QIcon(QStringLiteral(":/icons/toggle_alarms_on.svg")),
                             QIcon(QStringLiteral(":/icons/toggle_alarms_off.svg")));
    // Comes after all nine boxes are made, because updateColours uses each pointer without a null
    // check.
    updateColours();
    for (THColouredCheckBox *box : std::as_const(m_all))
        box->hide();
    resize(0, 20);
}

THOverlayToggleView::~THOverlayToggleView()
{
    // The callbacks capture this view and a box, so they must be gone from the shared settings
    // before either is destroyed.
    for (int id : std::as_const(m_observers))
        THSettings::shared().removeObserver(id);
}

THColouredCheckBox *THOverlayToggleView::checkBoxWithTitle(const QString &title, const QString &key,
                                                           const QString &tooltipKey)
{
    auto *box = new THColouredCheckBox(title, key, this);
    box->setObjectName(key);
    box->setToolTip(THLocalized(tooltipKey));
    box->setChecked(THSettings::shared().boolValue(key));
    // Connected to clicked, which setChecked does not emit, so ticking a box from code writes
    // nothing back.
    connect(box, &QAbstractButton::clicked, this, [this, box] { togglePreference(box); });
    m_observers << THSettings::shared().observe(
        key, [this, box](const QVariant &value) { settingChanged(box, value.toBool()); });
    m_all.append(box);
    return box;
}

THColouredCheckBox *THOverlayToggleView::checkBox(const QString &key) const
{
    for (THColouredCheckBox *box : m_all)
        if (box->defaultKey() == key)
            return box;
    return nullptr;
}

void THOverlayToggleView::settingChanged(THColouredCheckBox *box, bool value)
{
    // Stops the round trip: when a write made by togglePreference comes back through the observer,
    // the box already shows that value.
    if (box->isChecked() == value)
        return;
    // As setChecked emits no click, the delegate hears of an outside change through the direct
    // call below, which also stores the same value once more.
    box->setChecked(value);
    // The graph follows "showAlarms" itself.
    if (box != checkBoxAlarms)
        togglePreference(box);
}

void THOverlayToggleView::togglePreference(QObject *sender)
{
    auto *box = qobject_cast<THColouredCheckBox *>(sender);
    if (!box)
        return;
    // The button has flipped before clicked arrives, so isChecked is the new state. Storing it
    // first lets the delegate read the setting when it is told.
    THSettings::shared().setValue(box->defaultKey(), box->isChecked());
    if (m_delegate)
        m_delegate->overlayToggleViewToggledPreferenceForKey(this, box->defaultKey());
}

void THOverlayToggleView::addView(THColouredCheckBox *box)
{
    // Each box starts where the last one ended, so the order of calls is the order on screen:
    // after boxes 50 and 45 wide the next stands at 95.
    box->move(int(m_width), 0);
    m_width += box->width();
    box->show();
    m_shown.append(box);
}

void THOverlayToggleView::updateFromDive(const THDive *dive)
{
    for (THColouredCheckBox *box : std::as_const(m_all))
        box->hide();
    m_shown.clear();
    m_width = 0;
    if (!dive || !dive->hasProfile()) {
        hide();
        return;
    }
    auto flag = [dive](const QString &key) { return dive->valueForKey(key).toBool(); };
    if (dive->hasDeco())
        addView(checkBoxDeco);
    if (flag(THDiveKeys::hasNDT))
        addView(checkBoxNDT);
    if (dive->hasTTS())
        addView(checkBoxTTS);
    if (flag(THDiveKeys::hasPPO2))
        addView(checkBoxPPO2);
    // One flag brings both toggles, as consumption is worked out from the cylinder pressure.
    if (flag(THDiveKeys::hasAir)) {
        addView(checkBoxAir);
        addView(checkBoxRMV);
    }
    if (dive->hasBPM())
        addView(checkBoxBPM);
    if (flag(THDiveKeys::hasTemp))
        addView(checkBoxTemp);
    addView(checkBoxAlarms);
    // Leaves a gap at the right edge: boxes 300 wide make a row of 305, which starts at 295 in a
    // parent 600 wide, and the last box ends at 595.
    m_width += 5;
    show();
    updatePosition();
}

void THOverlayToggleView::updatePosition()
{
    // Without a parent the row falls back to its own size and lands at 0, 0.
    const int parentWidth = parentWidget() ? parentWidget()->width() : int(m_width);
    const int parentHeight = parentWidget() ? parentWidget()->height() : 20;
    setGeometry(parentWidth - int(m_width), parentHeight - 20, int(m_width), 20);
}

void THOverlayToggleView::updateColours()
{
    checkBoxAir->setColour(THColour::overlayAirColour());
    checkBoxBPM->setColour(THColour::overlayBPMColour());
    checkBoxDeco->setColour(THColour::overlayDecoColour());
    checkBoxPPO2->setColour(THColour::overlayPPO2Colour());
    checkBoxNDT->setColour(THColour::overlayNDTColour());
    checkBoxTemp->setColour(THColour::overlayTempColour());
    checkBoxTTS->setColour(THColour::overlayTTSColour());
    checkBoxRMV->setColour(THColour::overlaySACColour());
    // The alarms toggle keeps the highlight blue it was made with.
    if (!checkBoxAlarms->colour().isValid())
        checkBoxAlarms->setColour(QColor(0, 122, 255));
}

void THOverlayToggleView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateColours();
}
