#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QStringListModel;
class QWidget;
class THDive;
class THManagedObjectContext;

// Ties plain controls to the edited dives: a control shows the value the dives have in common,
// or the "Multiple values" placeholder when they differ, and a committed edit is written to
// every edited dive as one undo step. With no dive the controls are empty and disabled.
class THInspectorBinding : public QObject {
    Q_OBJECT
public:
    // A dive's value as the control shows it (a text for line edits and combo boxes, a
    // QDateTime for date fields); an invalid QVariant reads as empty.
    using Reader = std::function<QVariant(THDive *)>;
    // Writes the control's value into a dive; false when the value cannot be taken (the
    // control then shows the dives' values again and nothing is written).
    using Writer = std::function<bool(THDive *, const QVariant &)>;

    explicit THInspectorBinding(QObject *parent = nullptr);

    void setContext(THManagedObjectContext *context) { m_context = context; }
    // A line edit; a completion identifier (a Dive attribute name) makes it offer the values
    // used in other dives while the diver types.
    void bindLineEdit(QLineEdit *edit, Reader read, Writer write, const QString &completionKey = {});
    // A combo box of texts; the entries are asked for at every refresh.
    void bindComboBox(QComboBox *box, std::function<QStringList()> entries, Reader read, Writer write);
    void bindDateTime(QDateTimeEdit *edit, Reader read, Writer write);

    void setDives(const QList<THDive *> &dives);
    const QList<THDive *> &dives() const { return m_dives; }
    // Shows the dives' values again in every control, except a line edit the diver is typing in
    // (changed and not yet committed), which keeps the typed text.
    void refresh();
    // Writes the edit in progress (a line edit changed and not yet committed).
    void commitEditing();

    // The value every dive has, or an invalid QVariant with *multiple set when they differ.
    static QVariant commonValue(const QList<THDive *> &dives, const Reader &read, bool *multiple);
    static QString multipleValuesText();

Q_SIGNALS:
    // A control's value was written into the dives.
    void committed(QWidget *control);

private:
    struct Control {
        enum Kind { Line, Combo, DateTime } kind;
        QWidget *widget = nullptr;
        Reader read;
        Writer write;
        std::function<QStringList()> entries;
        QString completionKey;
        QStringListModel *completions = nullptr;
        QVariant shown;
        bool multiple = false;
    };
    void show(Control &control);
    void commit(Control &control, const QVariant &value);
    Control *find(QWidget *widget);

    THManagedObjectContext *m_context = nullptr;
    QList<THDive *> m_dives;
    QList<Control> m_controls;
    bool m_showing = false;
};
