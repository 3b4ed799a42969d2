#include "THFieldBinder.h"

#include "platform/THLocalization.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

THFieldBinder::THFieldBinder(Selection selection, std::function<THManagedObjectContext *()> context, QObject *parent)
    : QObject(parent), m_selection(std::move(selection)), m_context(std::move(context))
{
}

void THFieldBinder::setValue(const QString &key, const QVariant &value, const QString &name)
{
    const QList<THManagedObject *> objects = m_selection ? m_selection() : QList<THManagedObject *>();
    if (objects.isEmpty())
        return;
    THManagedObjectContext *context = m_context ? m_context() : objects.first()->managedObjectContext();
    THUndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo) {
        context->processPendingChanges();
        undo->beginUndoGrouping();
        undo->setActionName(name.isEmpty() ? THLocalized(QStringLiteral("Edit")) : name);
    }
    for (THManagedObject *object : objects)
        object->setValueForKey(key, value);
    if (undo) {
        undo->endUndoGrouping();
        context->processPendingChanges();
    }
}

void THFieldBinder::bind(QLineEdit *edit, const QString &key)
{
    m_bindings.append({edit, key});
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
        if (m_loading || !edit->isModified())
            return;
        edit->setModified(false);
        setValue(key, edit->text().isEmpty() ? QVariant() : QVariant(edit->text()));
    });
}

void THFieldBinder::bind(QComboBox *combo, const QString &key)
{
    m_bindings.append({combo, key});
    auto commit = [this, combo, key] {
        if (m_loading)
            return;
        const QList<THManagedObject *> objects = m_selection ? m_selection() : QList<THManagedObject *>();
        if (objects.isEmpty() || objects.first()->valueForKey(key).toString() == combo->currentText())
            return;
        setValue(key, combo->currentText().isEmpty() ? QVariant() : QVariant(combo->currentText()));
    };
    if (combo->lineEdit())
        connect(combo->lineEdit(), &QLineEdit::editingFinished, this, commit);
    connect(combo, &QComboBox::activated, this, commit);
}

void THFieldBinder::bind(QDateEdit *edit, const QString &key)
{
    m_bindings.append({edit, key});
    connect(edit, &QDateEdit::editingFinished, this, [this, edit, key] {
        if (m_loading)
            return;
        const QList<THManagedObject *> objects = m_selection ? m_selection() : QList<THManagedObject *>();
        if (objects.isEmpty() || objects.first()->valueForKey(key).toDateTime().date() == edit->date())
            return;
        setValue(key, QDateTime(edit->date(), QTime(12, 0)));
    });
}

void THFieldBinder::bind(QPlainTextEdit *edit, const QString &key)
{
    m_bindings.append({edit, key});
    edit->installEventFilter(this);
}

void THFieldBinder::bind(QCheckBox *box, const QString &key)
{
    m_bindings.append({box, key});
    connect(box, &QCheckBox::clicked, this, [this, key](bool on) {
        if (!m_loading)
            setValue(key, on);
    });
}

bool THFieldBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && !m_loading)
        if (auto *edit = qobject_cast<QPlainTextEdit *>(watched); edit && edit->document()->isModified()) {
            edit->document()->setModified(false);
            for (const Binding &b : std::as_const(m_bindings))
                if (b.field == edit)
                    setValue(b.key, edit->toPlainText());
        }
    return QObject::eventFilter(watched, event);
}

void THFieldBinder::reload()
{
    m_loading = true;
    const QList<THManagedObject *> objects = m_selection ? m_selection() : QList<THManagedObject *>();
    THManagedObject *object = objects.isEmpty() ? nullptr : objects.first();
    for (const Binding &b : std::as_const(m_bindings)) {
        const QVariant value = object ? object->valueForKey(b.key) : QVariant();
        if (auto *w = qobject_cast<QWidget *>(b.field))
            w->setEnabled(object != nullptr);
        if (auto *edit = qobject_cast<QLineEdit *>(b.field)) {
            edit->setText(value.toString());
            edit->setModified(false);
        } else if (auto *combo = qobject_cast<QComboBox *>(b.field)) {
            combo->setCurrentText(value.toString());
        } else if (auto *date = qobject_cast<QDateEdit *>(b.field)) {
            date->setDate(value.toDateTime().isValid() ? value.toDateTime().date() : date->minimumDate());
        } else if (auto *text = qobject_cast<QPlainTextEdit *>(b.field)) {
            text->setPlainText(value.toString());
            text->document()->setModified(false);
        } else if (auto *box = qobject_cast<QCheckBox *>(b.field)) {
            box->setChecked(value.toBool());
        }
    }
    m_loading = false;
}
