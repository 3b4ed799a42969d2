#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class THManagedObject;
class THManagedObjectContext;

// Binds the fields of a catalogue edit panel to keys of the objects selected in its view: reload
// shows the first selected object's values; a committed field (editing finished, a date chosen,
// the notes left) sets its key on every selected object as one undo step.
class THFieldBinder : public QObject {
    Q_OBJECT
public:
    using Selection = std::function<QList<THManagedObject *>()>;
    THFieldBinder(Selection selection, std::function<THManagedObjectContext *()> context, QObject *parent = nullptr);

    void bind(QLineEdit *edit, const QString &key);
    void bind(QComboBox *editableCombo, const QString &key);
    void bind(QDateEdit *edit, const QString &key);
    void bind(QPlainTextEdit *edit, const QString &key);
    void bind(QCheckBox *box, const QString &key);
    // Shows the selection's values (and disables the fields without a selection).
    void reload();
    bool isLoading() const { return m_loading; }
    // Sets key on every selected object as one undo step named name.
    void setValue(const QString &key, const QVariant &value, const QString &name = QString());

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding {
        QObject *field;
        QString key;
    };
    Selection m_selection;
    std::function<THManagedObjectContext *()> m_context;
    QList<Binding> m_bindings;
    bool m_loading = false;
};
