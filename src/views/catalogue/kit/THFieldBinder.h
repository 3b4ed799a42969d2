#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;
class THManagedObject;
class THManagedObjectContext;

// Binds the fields of a catalogue edit panel to keys of the objects selected in its view: reload
// shows the first selected object's values; a field the diver changed sets its key on every
// selected object as one undo step.
//
// Only what the diver changed is written. A field whose value is still the one reload showed
// writes nothing when it loses the focus, so moving through a panel with the keyboard or the
// mouse leaves the logbook as it was, whichever objects are selected. A written value goes only
// to the objects that do not hold it already; when none is left, no undo step is recorded.
//
// A date field shows an absent date as an empty field (its minimum date stands for "no date");
// choosing that minimum again clears the date.
class THFieldBinder : public QObject {
    Q_OBJECT
public:
    using Selection = std::function<QList<THManagedObject *>()>;
    // How a binding reads and writes an object, where the plain key is not the shown value (a
    // weight in the diver's units, say). Either may be left empty for the key's own value.
    struct Access {
        std::function<QVariant(THManagedObject *)> get;
        std::function<void(THManagedObject *, const QVariant &)> set;
    };
    THFieldBinder(Selection selection, std::function<THManagedObjectContext *()> context, QObject *parent = nullptr);

    // name: the undo step's name (empty: "Edit").
    void bind(QLineEdit *edit, const QString &key, const QString &name = QString());
    // An editable box commits typed text when it loses the focus, a chosen entry at once; a
    // box that is not editable stores the chosen entry's text.
    void bind(QComboBox *combo, const QString &key, const QString &name = QString());
    void bind(QDateEdit *edit, const QString &key, const QString &name = QString());
    void bind(QPlainTextEdit *edit, const QString &key, const QString &name = QString());
    void bind(QCheckBox *box, const QString &key, const QString &name = QString());
    void bind(QDoubleSpinBox *box, const QString &key, const QString &name = QString(), Access access = {});
    void bind(QSpinBox *box, const QString &key, const QString &name = QString(), Access access = {});
    // Shows the selection's values (and disables the fields without a selection).
    void reload();
    bool isLoading() const { return m_loading; }
    // Sets key on every selected object that does not hold value already, as one undo step named
    // name ("Edit" when empty). True when anything was written.
    bool setValue(const QString &key, const QVariant &value, const QString &name = QString());

    // The text a date field shows for "no date".
    static QString noDateText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Kind { Line, Combo, Date, Text, Check, Double, Integer };
    struct Binding {
        Kind kind;
        QWidget *field;
        QString key;
        QString name;
        Access access;
        QVariant shown; // the value reload showed, as the field holds it
    };
    Binding *find(const QWidget *field);
    QVariant read(const Binding &binding, THManagedObject *object) const;
    // The field's value in the form reload compares it with.
    QVariant fieldValue(const Binding &binding) const;
    // The stored form of a field value (an empty text or no date: absent).
    QVariant storedValue(const Binding &binding, const QVariant &value) const;
    // Writes the field's value when it differs from what was shown (or always, for an explicit
    // choice), to the objects that differ.
    void commit(Binding &binding, bool explicitChoice);
    bool write(const Binding &binding, const QVariant &value);
    // Runs set on each object as one undo step named name ("Edit" when empty); false for none,
    // or when the store refused a part of it (THEditStep: taken back whole, the diver told).
    bool writeEach(const QList<THManagedObject *> &objects, const QString &name,
                   const std::function<void(THManagedObject *)> &set);

    Selection m_selection;
    std::function<THManagedObjectContext *()> m_context;
    QList<Binding> m_bindings;
    bool m_loading = false;
};
