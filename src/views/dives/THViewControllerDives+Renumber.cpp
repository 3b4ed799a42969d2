// The dive list's date-shift sheet and renumber panel.

#include "THViewControllerDives.h"
#include "THViewControllerDivesCommands.h"

#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <optional>

using namespace THDivesCommands;

namespace {

// Moves the start dates of the selected dives by a common offset, and gives them new dive numbers,
// repetitive numbers and surface intervals. Each job has a panel that is built on first use, kept
// in a member and refilled at every showing. The selection is read again when the work is carried
// out. The renumber panel's check boxes and hours go through THSettings: its controls write there
// and performRenumber reads them back, while the start number is taken from the field itself. The
// date shift runs in one undo step, the renumbering as a stepped command.
const QString renumberKey = QStringLiteral("renumberPanelRenumber");
const QString repetitiveKey = QStringLiteral("renumberPanelRepetitive");
const QString hoursKey = QStringLiteral("renumberPanelRepetitiveHours");
// A medium date and time: "14 Dec 2026 10:00:00".
const QString mediumFormat = QStringLiteral("d MMM yyyy HH:mm:ss");

// Wall-clock fields as a plain count of seconds, whatever this machine's clock does that day.
qint64 wallClockSeconds(const QDateTime &date)
{
    // The date and time fields are relabelled as UTC without conversion, so the difference of two
    // such counts ignores daylight saving: noon to noon the next day is 86400 even when the clocks
    // change in between.
    return QDateTime(date.date(), date.time(), Qt::UTC).toSecsSinceEpoch();
}

// The repetitive numbers and surface intervals of dives handed over one at a time in date order:
// a dive that begins more than the given hours after the end of the one before starts a new
// series (number 1, no interval); otherwise it is the next of the series, its interval the
// minutes since that end.
class RepetitiveSeries {
public:
    // Widened before multiplying: the panel's largest value, 8760 hours, is 31,536,000,000 ms, too
    // much for a 32-bit int.
    explicit RepetitiveSeries(int hours) : m_gapMs(qint64(hours) * 3600 * 1000) {}
    // Expects the dives in ascending date order, since each gap is measured from the dive handed
    // over just before. With 24 hours set, a dive starting at 12:30 after one that ended at 10:00
    // gets an interval of 150 minutes and the next number. A gap of exactly 24 hours still belongs
    // to the series.
    void number(THDive *dive)
    {
        const QDateTime date = dive->date();
        double interval = 0.0;
        // Empty only before the first dive. A previous dive without a valid date leaves an invalid
        // end here instead, and the gap then counts as 0, so the series goes on.
        if (m_previousEnd) {
            const qint64 gapMs = m_previousEnd->isValid() && date.isValid() ? m_previousEnd->msecsTo(date) : 0;
            if (gapMs > m_gapMs)
                m_counter = 1;
            else
                interval = double(gapMs) / 60000.0;
        }
        dive->setValueForKey(THDiveKeys::surfaceInterval, interval);
        // Stores the current number, then advances, so a reset to 1 above applies to this very
        // dive and the next one gets 2.
        dive->setValueForKey(THDiveKeys::repetitiveDiveNumber, m_counter++);
        const qint64 duration = qint64(dive->valueForKey(THDiveKeys::totalDuration).toDouble());
        // The end is the start plus the duration cut to whole seconds; the next call measures from
        // it.
        m_previousEnd = date.isValid() ? date.addSecs(duration) : QDateTime();
    }

private:
    qint64 m_gapMs;
    int m_counter = 1;
    std::optional<QDateTime> m_previousEnd;
};

// Objects that are not dives are dropped, so callers can rely on the type of what comes back.
QList<THDive *> byDate(const QList<THManagedObject *> &objects)
{
    QList<THDive *> dives;
    for (THManagedObject *object : objects)
        if (auto *dive = dynamic_cast<THDive *>(object))
            dives.append(dive);
    // The stable sort leaves dives with the same start in the order of the selection, which keeps
    // their numbering predictable.
    std::stable_sort(dives.begin(), dives.end(),
                     [](const THDive *a, const THDive *b) { return a->date() < b->date(); });
    return dives;
}

}

// ---- Date shift ----------------------------------------------------------------------------------

void THViewControllerDives::showBatchAdjustPanel()
{
    // The first dive of the selection, not the earliest, is the reference for the shift.
    const QList<THManagedObject *> selected = selectedDives();
    auto *first = selected.isEmpty() ? nullptr : dynamic_cast<THDive *>(selected.first());
    if (!first)
        return;
    // Built once with its connections; building it again at each showing would leave several
    // panels under the same window.
    if (!m_batchAdjustPanel) {
        QWidget *owner = windowController() ? windowController()->window() : nullptr;
        auto *panel = new QDialog(owner);
        panel->setObjectName(QStringLiteral("batchAdjustPanel"));
        panel->setWindowTitle(THLocalized(QStringLiteral("ShiftDatesTitle")));
        panel->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(panel);
        auto *explanation = new QLabel(THLocalized(QStringLiteral("ShiftDatesExplanation")));
        explanation->setWordWrap(true);
        layout->addWidget(explanation);
        auto *form = new QFormLayout;
        auto *was = new QLabel;
        was->setObjectName(QStringLiteral("batchAdjustLabel"));
        auto *picker = new QDateTimeEdit;
        picker->setObjectName(QStringLiteral("batchAdjustPicker"));
        picker->setCalendarPopup(true);
        picker->setTimeSpec(Qt::LocalTime);
        picker->setDisplayFormat(mediumFormat);
        form->addRow(THLocalized(QStringLiteral("ShiftDatesFrom")), was);
        form->addRow(THLocalized(QStringLiteral("ShiftDatesTo")), picker);
        layout->addLayout(form);
        auto *buttons = new QDialogButtonBox;
        QPushButton *apply =
            buttons->addButton(THLocalized(QStringLiteral("ShiftDatesApply")), QDialogButtonBox::AcceptRole);
        apply->setObjectName(QStringLiteral("batchAdjustApply"));
        apply->setDefault(true);
        QPushButton *cancel = buttons->addButton(THLocalized(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("batchAdjustCancel"));
        layout->addWidget(buttons);
        connect(apply, &QPushButton::clicked, this, [this] { applyBatchDateAdjust(); });
        connect(cancel, &QPushButton::clicked, this, [this] { cancelBatchDateAdjust(); });
        // Escape closes the sheet like its cancel button.
        connect(panel, &QDialog::rejected, this, [this] { cancelBatchDateAdjust(); });
        m_batchAdjustPanel = panel;
    }
    // Both fields are filled at every showing, as the reference dive may differ from last time.
    const QDateTime date = first->date();
    m_batchAdjustPanel->findChild<QLabel *>(QStringLiteral("batchAdjustLabel"))
        ->setText(QLocale().toString(date, mediumFormat));
    m_batchAdjustPanel->findChild<QDateTimeEdit *>(QStringLiteral("batchAdjustPicker"))->setDateTime(date);
    // Returns at once; the shift happens later, from the apply button's handler.
    m_batchAdjustPanel->open();
}

void THViewControllerDives::applyBatchDateAdjust()
{
    const QList<THManagedObject *> selected = selectedDives();
    auto *first = selected.isEmpty() ? nullptr : dynamic_cast<THDive *>(selected.first());
    if (first && m_batchAdjustPanel) {
        const QDateTime picked =
            m_batchAdjustPanel->findChild<QDateTimeEdit *>(QStringLiteral("batchAdjustPicker"))->dateTime();
        // If the first dive starts at 10:00:00 and 11:30:00 is picked, the offset is 5400 seconds;
        // an earlier pick gives a negative one. An unchanged pick opens no undo step.
        const qint64 offset = wallClockSeconds(picked) - wallClockSeconds(first->date());
        if (offset != 0) {
            // Every start moves by the same number of seconds, each dive keeping its own zone.
            UndoStep step(managedObjectContext(), THLocalized(QStringLiteral("Shift Dates")));
            for (THManagedObject *object : selected)
                if (auto *dive = dynamic_cast<THDive *>(object); dive && dive->rawDate().isValid()) {
                    // The offset comes from the displayed date but is added to the stored rawDate.
                    // Dives without a valid one are left alone.
                    dive->setValueForKey(THDiveKeys::rawDate, dive->rawDate().addSecs(offset));
                    dive->clearCachedDate();
                }
        }
    }
    cancelBatchDateAdjust();
}

void THViewControllerDives::cancelBatchDateAdjust()
{
    // Also reached through the dialog's rejected signal, by which time the dialog has already
    // hidden itself.
    if (m_batchAdjustPanel && m_batchAdjustPanel->isVisible())
        m_batchAdjustPanel->hide();
}

// ---- Renumber ------------------------------------------------------------------------------------

void THViewControllerDives::showRenumberDivesPanel()
{
    // Sorted so that the first entry is the earliest dive, whose present number becomes the
    // suggested start.
    const QList<THDive *> dives = byDate(selectedDives());
    if (dives.isEmpty())
        return;
    if (!m_renumberPanel) {
        QWidget *owner = windowController() ? windowController()->window() : nullptr;
        auto *panel = new QDialog(owner, Qt::Tool);
        panel->setObjectName(QStringLiteral("renumberPanel"));
        panel->setWindowTitle(THLocalized(QStringLiteral("RenumberTitle")));
        auto *layout = new QVBoxLayout(panel);
        auto *form = new QFormLayout;
        auto *start = new QLineEdit;
        start->setObjectName(QStringLiteral("renumberStart"));
        form->addRow(THLocalized(QStringLiteral("RenumberStart")), start);
        layout->addLayout(form);
        auto *renumber = new QCheckBox(THLocalized(QStringLiteral("RenumberDiveNumbers")));
        renumber->setObjectName(QStringLiteral("renumberRenumber"));
        auto *repetitive = new QCheckBox(THLocalized(QStringLiteral("RenumberRepetitive")));
        repetitive->setObjectName(QStringLiteral("renumberRepetitive"));
        auto *hoursRow = new QHBoxLayout;
        auto *hours = new QSpinBox;
        hours->setObjectName(QStringLiteral("renumberHours"));
        hours->setRange(1, 24 * 365);
        hoursRow->addSpacing(20);
        hoursRow->addWidget(new QLabel(THLocalized(QStringLiteral("RenumberHoursBefore"))));
        hoursRow->addWidget(hours);
        hoursRow->addWidget(new QLabel(THLocalized(QStringLiteral("RenumberHoursAfter"))));
        hoursRow->addStretch();
        layout->addWidget(renumber);
        layout->addWidget(repetitive);
        layout->addLayout(hoursRow);
        auto *buttons = new QDialogButtonBox;
        QPushButton *perform =
            buttons->addButton(THLocalized(QStringLiteral("RenumberPerform")), QDialogButtonBox::AcceptRole);
        perform->setObjectName(QStringLiteral("renumberPerform"));
        perform->setDefault(true);
        buttons->addButton(QDialogButtonBox::Close);
        layout->addWidget(buttons);
        // The controls write their settings as they change.
        connect(renumber, &QCheckBox::toggled, this, [](bool on) { THSettings::shared().setValue(renumberKey, on); });
        connect(repetitive, &QCheckBox::toggled, this, [hours](bool on) {
            THSettings::shared().setValue(repetitiveKey, on);
            // The hours matter only for the repetitive numbering, so the field follows its check
            // box.
            hours->setEnabled(on);
        });
        connect(hours, &QSpinBox::valueChanged, this,
                [](int value) { THSettings::shared().setValue(hoursKey, value); });
        connect(perform, &QPushButton::clicked, this, [this] { performRenumber(); });
        connect(buttons, &QDialogButtonBox::rejected, panel, &QDialog::close);
        m_renumberPanel = panel;
    }
    const THSettings &settings = THSettings::shared();
    auto *hours = m_renumberPanel->findChild<QSpinBox *>(QStringLiteral("renumberHours"));
    const QVariant storedHours = settings.value(hoursKey);
    // Setting the controls fires the handlers above where a value changes. On a first showing with
    // nothing stored, the field goes from 1 to 24 and that 24 is written to the settings.
    hours->setValue(storedHours.isValid() ? storedHours.toInt() : 24);
    m_renumberPanel->findChild<QCheckBox *>(QStringLiteral("renumberRenumber"))
        ->setChecked(settings.boolValue(renumberKey));
    auto *repetitive = m_renumberPanel->findChild<QCheckBox *>(QStringLiteral("renumberRepetitive"));
    repetitive->setChecked(settings.boolValue(repetitiveKey));
    // Needed besides the toggled handler: a box that is already unchecked emits nothing when set
    // to unchecked, and the field would stay enabled.
    hours->setEnabled(repetitive->isChecked());
    m_renumberPanel->findChild<QLineEdit *>(QStringLiteral("renumberStart"))
        ->setText(QString::number(dives.first()->valueForKey(THDiveKeys::diveNumber).toLongLong()));
    m_renumberPanel->show();
    // The panel is not modal and may already be open behind the main window, so it is brought to
    // the front.
    m_renumberPanel->raise();
    m_renumberPanel->activateWindow();
}

void THViewControllerDives::performRenumber()
{
    if (!m_renumberPanel)
        return;
    // A field being edited hands its text over first.
    auto *hoursField = m_renumberPanel->findChild<QSpinBox *>(QStringLiteral("renumberHours"));
    // This must come before the settings are read: a changed value is stored by the valueChanged
    // handler, and reading earlier would use the old hours.
    hoursField->interpretText();
    const QList<THDive *> dives = byDate(selectedDives());
    const THSettings &settings = THSettings::shared();
    const bool renumber = settings.boolValue(renumberKey);
    const bool repetitive = settings.boolValue(repetitiveKey);
    const QVariant storedHours = settings.value(hoursKey);
    const int hours = storedHours.isValid() ? storedHours.toInt() : 24;
    // "1,024" is 1024; a start without a number is 0.
    QString text = m_renumberPanel->findChild<QLineEdit *>(QStringLiteral("renumberStart"))->text();
    text.remove(QLatin1Char(','));
    bool ok = false;
    qlonglong start = text.trimmed().toLongLong(&ok);
    if (!ok)
        start = 0;
    // Closed ahead of the check below, so the panel goes away even when there is nothing to
    // number.
    m_renumberPanel->close();
    if (dives.isEmpty() || !(renumber || repetitive)) {
        saveFromCommand();
        return;
    }
    // The dives go a step at a time in date order, each taking its number and its place in its
    // series from the dive before it. Chosen while a long command runs (a deletion, an undo in
    // parts), the renumbering waits for it in the window's queue, as an Undo does: the dives
    // gone by then are left out and the others numbered on without a gap.
    QList<THManagedObjectID> ids;
    // IDs instead of pointers, because a dive may be gone by the time its step runs.
    for (THDive *dive : dives)
        ids << dive->objectID();
    // The step function owns the series and the next number and carries both from dive to dive.
    // Starting at 100, three dives become 100, 101 and 102. With the repetitive box off there is
    // no series, and the stored repetitive numbers and intervals stay untouched.
    SteppedCommand::start(
        this, managedObjectContext(), ids, THLocalized(QStringLiteral("Renumber Dives")),
        [renumber, series = repetitive ? std::optional<RepetitiveSeries>(hours) : std::nullopt,
         next = start](THManagedObject *object) mutable {
            // The unchecked cast holds because the IDs were taken from byDate's list, which
            // contains dives only.
            auto *dive = static_cast<THDive *>(object);
            if (series)
                series->number(dive);
            if (renumber)
                dive->setValueForKey(THDiveKeys::diveNumber, next++);
        },
        [this] { return saveFromCommand(); }, commandProgress(QStringLiteral("RenumberingDives")),
        [this](bool) { updateBottomLabel(); });
}
