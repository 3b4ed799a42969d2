/*
 * Keeps a record for each bound widget, with the functions that read and write one value of a
 * dive, and moves values both ways. setDives and refresh go through show, which fills a widget
 * from commonValue; the widgets' own signals go through find to commit, which writes to the dives
 * and shows the result. m_showing is set while show changes a widget, so that signals raised by
 * this are not taken for edits. Uncommitted text in a line edit survives setDives, so
 * commitEditing has to come first if the text is meant for the old dives.
 */
#include "platform/THLocalization.h"
#include "THInspectorBinding.h"

#include "model/THDive.h"
#include "views/inspector/THInspectorCompletion.h"

#include <QComboBox>
#include <QCompleter>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QStringListModel>

THInspectorBinding::THInspectorBinding(QObject *parent) : QObject(parent) {}

QString THInspectorBinding::multipleValuesText()
{
    return THLocalized(QStringLiteral("Multiple values"));
}

// Stops at the first value that differs from the first dive's: for 18, 18, 20 the third read sets
// *multiple. An empty list gives an invalid QVariant too, but leaves *multiple false.
QVariant THInspectorBinding::commonValue(const QList<THDive *> &dives, const Reader &read, bool *multiple)
{
    *multiple = false;
    QVariant common;
    // A flag marks the first dive, not common.isValid(), because an invalid value is a reading
    // like any other: no value followed by a text counts as different.
    bool first = true;
    for (THDive *dive : dives) {
        const QVariant value = read(dive);
        if (first) {
            common = value;
            first = false;
        } else if (value != common) {
            *multiple = true;
            return {};
        }
    }
    return common;
}

// The pointer leads into m_controls and holds only until a bind call appends to the list. The
// signal handlers therefore keep the widget and look up its record each time.
THInspectorBinding::Control *THInspectorBinding::find(QWidget *widget)
{
    for (Control &control : m_controls)
        if (control.widget == widget)
            return &control;
    return nullptr;
}

void THInspectorBinding::bindLineEdit(QLineEdit *edit, Reader read, Writer write, const QString &completionKey)
{
    Control control{Control::Line, edit, std::move(read), std::move(write), {}, completionKey, nullptr, {}, false};
    if (!completionKey.isEmpty()) {
        control.completions = new QStringListModel(edit);
        auto *completer = new QCompleter(control.completions, edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        edit->setCompleter(completer);
        connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString &text) {
            if (Control *c = find(edit))
                c->completions->setStringList(
                    THInspectorCompletion::freeTextCompletions(m_context, c->completionKey, text));
        });
    }
    // editingFinished comes on Return and again when the field loses focus. The commit clears the
    // modified flag through show, so the second signal adds no undo step.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
        if (Control *c = find(edit); c && edit->isModified())
            commit(*c, edit->text());
    });
    m_controls.append(control);
}

void THInspectorBinding::bindComboBox(QComboBox *box, std::function<QStringList()> entries, Reader read, Writer write)
{
    m_controls.append(
        Control{Control::Combo, box, std::move(read), std::move(write), std::move(entries), {}, nullptr, {}, false});
    connect(box, &QComboBox::activated, this, [this, box](int index) {
        if (Control *c = find(box); c && !m_showing)
            commit(*c, box->itemText(index));
    });
}

void THInspectorBinding::bindDateTime(QDateTimeEdit *edit, Reader read, Writer write)
{
    // Qt ignores an empty special value text and would show the minimum date itself, hence the
    // space.
    edit->setSpecialValueText(QStringLiteral(" "));
    m_controls.append(Control{Control::DateTime, edit, std::move(read), std::move(write), {}, {}, nullptr, {}, false});
    connect(edit, &QDateTimeEdit::editingFinished, this, [this, edit] {
        Control *c = find(edit);
        if (!c || m_showing || edit->dateTime() == edit->minimumDateTime())
            return;
        // Focus leaving an untouched field ends the editing too, so only a changed date is
        // written. With mixed dates the shown value is invalid, and a real date differs from it.
        if (edit->dateTime() != c->shown.toDateTime())
            commit(*c, edit->dateTime());
    });
}

void THInspectorBinding::setDives(const QList<THDive *> &dives)
{
    m_dives = dives;
    refresh();
}

void THInspectorBinding::refresh()
{
    for (Control &control : m_controls) {
        // Text the diver is typing stays until it is committed.
        if (control.kind == Control::Line && static_cast<QLineEdit *>(control.widget)->isModified())
            continue;
        show(control);
    }
}

void THInspectorBinding::show(Control &control)
{
    m_showing = true;
    control.shown = commonValue(m_dives, control.read, &control.multiple);
    const bool enabled = !m_dives.isEmpty();
    control.widget->setEnabled(enabled);
    const QString placeholder = control.multiple ? multipleValuesText() : QString();
    switch (control.kind) {
    case Control::Line: {
        auto *edit = static_cast<QLineEdit *>(control.widget);
        edit->setText(control.shown.toString());
        edit->setPlaceholderText(placeholder);
        edit->setModified(false);
        break;
    }
    case Control::Combo: {
        auto *box = static_cast<QComboBox *>(control.widget);
        box->clear();
        const QStringList entries = control.entries ? control.entries() : QStringList();
        box->addItems(entries);
        box->setPlaceholderText(placeholder);
        const QString value = control.shown.toString();
        int index = entries.indexOf(value);
        if (index < 0 && !value.isEmpty()) {
            // A stored text that is not one of the entries is still shown as it stands.
            box->addItem(value);
            // With two entries and another text stored, the text lands at index 2, which is
            // count() - 1.
            index = box->count() - 1;
        }
        // Mixed values need -1 even if an entry is empty and matches the empty text; the
        // placeholder shows only without a current item.
        box->setCurrentIndex(control.multiple || !enabled ? -1 : index);
        break;
    }
    case Control::DateTime: {
        // The field has no empty state: its minimum stands for "no date" and shows the
        // placeholder, "Multiple values" only where the dives' dates differ and blank where there
        // is none (no dive, or a dive without a date).
        auto *edit = static_cast<QDateTimeEdit *>(control.widget);
        const QDateTime value = control.shown.toDateTime();
        edit->setSpecialValueText(control.multiple ? placeholder : QStringLiteral(" "));
        edit->setDateTime(control.multiple || !value.isValid() ? edit->minimumDateTime() : value);
        break;
    }
    }
    m_showing = false;
}

void THInspectorBinding::commit(Control &control, const QVariant &value)
{
    if (m_dives.isEmpty())
        return;
    bool ok = true;
    THInspectorCompletion::undoStep(m_context, THLocalized(QStringLiteral("Edit")), [&] {
        // write stands before && so that it is called for each dive, even after one has returned
        // false.
        for (THDive *dive : std::as_const(m_dives))
            ok = control.write(dive, value) && ok;
    });
    // Reads the dives again, so that the control shows what they now hold, before anyone hears of
    // the commit.
    show(control);
    if (ok)
        Q_EMIT committed(control.widget);
}

void THInspectorBinding::commitEditing()
{
    for (Control &control : m_controls) {
        if (control.kind != Control::Line)
            continue;
        auto *edit = static_cast<QLineEdit *>(control.widget);
        if (edit->isModified())
            commit(control, edit->text());
    }
}
