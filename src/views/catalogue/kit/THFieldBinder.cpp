#include "THFieldBinder.h"

#include "app/THEditStep.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace {

// Stored dates are set at midday, so that the day stays the same in every time zone's clock
// changes.
const QTime kStoredTime(12, 0);

QDate shownDate(const QVariant &stored)
{
    const QDateTime when = stored.toDateTime();
    return when.isValid() ? when.toLocalTime().date() : QDate();
}

}

THFieldBinder::THFieldBinder(Selection selection, std::function<THManagedObjectContext *()> context, QObject *parent)
    : QObject(parent), m_selection(std::move(selection)), m_context(std::move(context))
{
}

QString THFieldBinder::noDateText()
{
    return THLocalized(QStringLiteral("FieldNoDate"));
}

THFieldBinder::Binding *THFieldBinder::find(const QWidget *field)
{
    for (Binding &binding : m_bindings)
        if (binding.field == field)
            return &binding;
    return nullptr;
}

QVariant THFieldBinder::read(const Binding &binding, THManagedObject *object) const
{
    const QVariant value = binding.access.get ? binding.access.get(object) : object->valueForKey(binding.key);
    switch (binding.kind) {
    case Kind::Line:
    case Kind::Combo:
    case Kind::Text:
        return value.isNull() ? QString() : value.toString();
    case Kind::Date:
        return shownDate(value);
    case Kind::Check:
        return value.toBool();
    case Kind::Double: {
        // As the box shows it: rounded to its decimals.
        const int decimals = static_cast<const QDoubleSpinBox *>(binding.field)->decimals();
        return QString::number(value.toDouble(), 'f', decimals).toDouble();
    }
    case Kind::Integer:
        return value.toInt();
    }
    return value;
}

QVariant THFieldBinder::fieldValue(const Binding &binding) const
{
    switch (binding.kind) {
    case Kind::Line:
        return static_cast<const QLineEdit *>(binding.field)->text();
    case Kind::Combo:
        return static_cast<const QComboBox *>(binding.field)->currentText();
    case Kind::Text:
        return static_cast<const QPlainTextEdit *>(binding.field)->toPlainText();
    case Kind::Date: {
        const auto *edit = static_cast<const QDateEdit *>(binding.field);
        return edit->date() == edit->minimumDate() ? QDate() : edit->date();
    }
    case Kind::Check:
        return static_cast<const QCheckBox *>(binding.field)->isChecked();
    case Kind::Double: {
        const auto *box = static_cast<const QDoubleSpinBox *>(binding.field);
        return QString::number(box->value(), 'f', box->decimals()).toDouble();
    }
    case Kind::Integer:
        return static_cast<const QSpinBox *>(binding.field)->value();
    }
    return {};
}

QVariant THFieldBinder::storedValue(const Binding &binding, const QVariant &value) const
{
    switch (binding.kind) {
    case Kind::Line:
    case Kind::Combo:
    case Kind::Text:
        return value.toString().isEmpty() ? QVariant() : QVariant(value.toString());
    case Kind::Date:
        return value.toDate().isValid() ? QVariant(QDateTime(value.toDate(), kStoredTime)) : QVariant();
    default:
        return value;
    }
}

bool THFieldBinder::writeEach(const QList<THManagedObject *> &objects, const QString &name,
                              const std::function<void(THManagedObject *)> &set)
{
    if (objects.isEmpty())
        return false;
    THManagedObjectContext *context = m_context ? m_context() : objects.first()->managedObjectContext();
    // Every object or none: a value the store refuses gives the step up (the diver is told why).
    THEditStep step(context, name.isEmpty() ? THLocalized(QStringLiteral("Edit")) : name);
    for (THManagedObject *object : objects) {
        set(object);
        if (step.abandonIfRefused())
            break;
    }
    if (!step.end()) {
        // Given up: the fields show what stands.
        reload();
        return false;
    }
    if (context && context->undoManager())
        context->processPendingChanges();
    return true;
}

bool THFieldBinder::write(const Binding &binding, const QVariant &value)
{
    QList<THManagedObject *> differing;
    for (THManagedObject *object : m_selection ? m_selection() : QList<THManagedObject *>())
        if (read(binding, object) != value)
            differing.append(object);
    const QVariant stored = storedValue(binding, value);
    return writeEach(differing, binding.name, [&](THManagedObject *object) {
        if (binding.access.set)
            binding.access.set(object, stored);
        else
            object->setValueForKey(binding.key, stored);
    });
}

bool THFieldBinder::setValue(const QString &key, const QVariant &value, const QString &name)
{
    // A key without a field of its own: the value is written as it stands.
    QList<THManagedObject *> differing;
    for (THManagedObject *object : m_selection ? m_selection() : QList<THManagedObject *>())
        if (object->valueForKey(key) != value)
            differing.append(object);
    return writeEach(differing, name, [&](THManagedObject *object) { object->setValueForKey(key, value); });
}

void THFieldBinder::commit(Binding &binding, bool explicitChoice)
{
    if (m_loading)
        return;
    const QVariant value = fieldValue(binding);
    // Leaving a field untouched is no edit, whichever objects are selected.
    if (!explicitChoice && value == binding.shown)
        return;
    binding.shown = value;
    write(binding, value);
}

void THFieldBinder::bind(QLineEdit *edit, const QString &key, const QString &name)
{
    m_bindings.append({Kind::Line, edit, key, name, {}, QString()});
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
        Binding *binding = find(edit);
        if (!binding || m_loading || !edit->isModified())
            return;
        edit->setModified(false);
        // Typed text counts even when it reads as before: with several objects selected it
        // gives them all the same value.
        commit(*binding, true);
    });
}

void THFieldBinder::bind(QComboBox *combo, const QString &key, const QString &name)
{
    m_bindings.append({Kind::Combo, combo, key, name, {}, QString()});
    if (combo->lineEdit())
        connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, combo] {
            if (Binding *binding = find(combo))
                commit(*binding, false);
        });
    // An editable box also reports "activated" when it leaves with a text that names one of its
    // entries; only a choice that changes what was shown is written.
    connect(combo, &QComboBox::activated, this, [this, combo] {
        if (Binding *binding = find(combo))
            commit(*binding, !combo->isEditable());
    });
}

void THFieldBinder::bind(QDateEdit *edit, const QString &key, const QString &name)
{
    m_bindings.append({Kind::Date, edit, key, name, {}, QDate()});
    edit->setSpecialValueText(noDateText());
    // Typing into a field without a date starts from today's date (see eventFilter).
    edit->installEventFilter(this);
    if (edit->calendarPopup())
        edit->calendarWidget()->installEventFilter(this);
    connect(edit, &QDateEdit::editingFinished, this, [this, edit] {
        if (Binding *binding = find(edit))
            commit(*binding, false);
    });
}

void THFieldBinder::bind(QPlainTextEdit *edit, const QString &key, const QString &name)
{
    m_bindings.append({Kind::Text, edit, key, name, {}, QString()});
    // In a panel of fields Tab goes on to the next field, as in every other field.
    edit->setTabChangesFocus(true);
    edit->installEventFilter(this);
}

void THFieldBinder::bind(QCheckBox *box, const QString &key, const QString &name)
{
    m_bindings.append({Kind::Check, box, key, name, {}, false});
    connect(box, &QCheckBox::clicked, this, [this, box] {
        if (Binding *binding = find(box))
            commit(*binding, true);
    });
}

void THFieldBinder::bind(QDoubleSpinBox *box, const QString &key, const QString &name, Access access)
{
    m_bindings.append({Kind::Double, box, key, name, std::move(access), 0.0});
    connect(box, &QDoubleSpinBox::editingFinished, this, [this, box] {
        if (Binding *binding = find(box))
            commit(*binding, false);
    });
}

void THFieldBinder::bind(QSpinBox *box, const QString &key, const QString &name, Access access)
{
    m_bindings.append({Kind::Integer, box, key, name, std::move(access), 0});
    connect(box, &QSpinBox::editingFinished, this, [this, box] {
        if (Binding *binding = find(box))
            commit(*binding, false);
    });
}

bool THFieldBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && !m_loading)
        if (auto *edit = qobject_cast<QPlainTextEdit *>(watched); edit && edit->document()->isModified()) {
            edit->document()->setModified(false);
            if (Binding *binding = find(edit))
                commit(*binding, false);
        }
    if (event->type() == QEvent::KeyPress)
        if (auto *edit = qobject_cast<QDateEdit *>(watched);
            edit && edit->date() == edit->minimumDate() && find(edit)) {
            // The field shows "no date", which has nothing to type over: a digit starts from
            // today's date with its first part chosen, so that "1985" gives a year; the arrow
            // keys start from today.
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool digit = !key->text().isEmpty() && key->text().at(0).isDigit();
            const bool step = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_PageUp
                              || key->key() == Qt::Key_PageDown;
            if (digit || step) {
                edit->setDate(QDate::currentDate());
                edit->setCurrentSectionIndex(0);
                edit->setSelectedSection(edit->sectionAt(0));
                return step;
            }
        }
    if (event->type() == QEvent::Show)
        if (auto *calendar = qobject_cast<QCalendarWidget *>(watched))
            for (const Binding &binding : std::as_const(m_bindings))
                if (auto *edit = qobject_cast<QDateEdit *>(binding.field); edit && edit->calendarPopup()
                                                                           && edit->calendarWidget() == calendar
                                                                           && edit->date() == edit->minimumDate()) {
                    // A field without a date opens its calendar on today, not on its minimum.
                    const QDate today = QDate::currentDate();
                    calendar->setCurrentPage(today.year(), today.month());
                }
    return QObject::eventFilter(watched, event);
}

void THFieldBinder::reload()
{
    m_loading = true;
    const QList<THManagedObject *> objects = m_selection ? m_selection() : QList<THManagedObject *>();
    THManagedObject *object = objects.isEmpty() ? nullptr : objects.first();
    for (Binding &b : m_bindings) {
        b.field->setEnabled(object != nullptr);
        const QVariant value = object ? read(b, object) : QVariant();
        switch (b.kind) {
        case Kind::Line: {
            auto *edit = static_cast<QLineEdit *>(b.field);
            edit->setText(value.toString());
            edit->setModified(false);
            break;
        }
        case Kind::Combo: {
            auto *combo = static_cast<QComboBox *>(b.field);
            if (combo->isEditable()) {
                // The shown text is one of the entries, and the current one, so that leaving the
                // box does not turn it into another entry that reads alike.
                const QString text = value.toString();
                int index = text.isEmpty() ? -1 : combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
                if (index < 0 && !text.isEmpty()) {
                    combo->addItem(text);
                    index = combo->count() - 1;
                }
                combo->setCurrentIndex(index);
                combo->setEditText(text);
                combo->lineEdit()->setModified(false);
            } else {
                combo->setCurrentIndex(combo->findText(value.toString()));
            }
            break;
        }
        case Kind::Text: {
            auto *text = static_cast<QPlainTextEdit *>(b.field);
            text->setPlainText(value.toString());
            text->document()->setModified(false);
            break;
        }
        case Kind::Date: {
            auto *date = static_cast<QDateEdit *>(b.field);
            const QDate shown = value.toDate();
            date->setDate(shown.isValid() && shown > date->minimumDate() ? shown : date->minimumDate());
            break;
        }
        case Kind::Check:
            static_cast<QCheckBox *>(b.field)->setChecked(value.toBool());
            break;
        case Kind::Double:
            static_cast<QDoubleSpinBox *>(b.field)->setValue(value.toDouble());
            break;
        case Kind::Integer:
            static_cast<QSpinBox *>(b.field)->setValue(value.toInt());
            break;
        }
        // What the field holds now is what leaving it untouched keeps.
        b.shown = fieldValue(b);
    }
    m_loading = false;
}
