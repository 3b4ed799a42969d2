#pragma once

#include "app/THWindowController+Search.h"
#include "model/THPredicateRowTemplate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The smart-logbook editor: rows of criteria under a compound row ("all", "any" or "none of the
// following are true"). Compound rows nest. A criterion row has a left pop-up naming what is
// compared, an operator pop-up, a value field and, for some, a unit label; each holds the row
// template of its left title, which makes the predicate the row stores and claims stored
// predicates back when a smart logbook is opened (the highest score wins). A stored part that
// no template gives back unchanged shows as a read-only row and is saved back as it was, so the
// editor never drops what it cannot show.
class THPredicateEditor : public THWindowController::PredicateEditor {
public:
    // What a criterion row can compare: its left title (a localisation key), the key path it
    // compares, the template, the operators offered and the kind of value field.
    enum class ValueKind { Text, Number, Date, YesNo };
    struct RowDefinition {
        QString title;
        QString keyPath;
        std::shared_ptr<const THPredicateRowTemplate> rowTemplate;
        QList<THComparisonPredicate::OperatorType> operators;
        ValueKind valueKind = ValueKind::Text;
    };
    static const QList<RowDefinition> &rowDefinitions();

    class Row;

    explicit THPredicateEditor(QWidget *parent = nullptr);
    ~THPredicateEditor() override;

    THPredicatePtr objectValue() const override;
    void setObjectValue(const THPredicatePtr &predicate) override;
    int numberOfRows() const override;
    int rowHeight() const override;
    void addRow() override;

    // The rows from top to bottom (the root compound row first).
    QList<Row *> rows() const;
    Row *root() const { return m_root; }
    // A criterion row after row (the first child of a compound row); a new nested compound
    // row with one criterion after row; removing a row and what it holds.
    Row *addCriterionAfter(Row *row);
    Row *addCompoundAfter(Row *row);
    void removeRow(Row *row);

    static constexpr int kRowHeight = 30;

private:
    Row *makeCriterion(Row *parent, int index, const THPredicatePtr &predicate);
    Row *rowsFromPredicate(Row *parent, int index, const THPredicatePtr &predicate);
    void relayout();
    void changed();

    QVBoxLayout *m_layout = nullptr;
    Row *m_root = nullptr;
};

class THPredicateEditor::Row : public QWidget {
public:
    enum class Kind { Compound, Criterion, Unclaimed };
    enum CompoundType { All = 0, Any = 1, None = 2 };

    Row(THPredicateEditor *editor, Kind kind, Row *parent);

    Kind kind() const { return m_kind; }
    Row *parentRow() const { return m_parent; }
    QList<Row *> &children() { return m_children; }
    int depth() const;

    // Compound rows.
    CompoundType compoundType() const;
    void setCompoundType(CompoundType type);

    // Criterion rows: the left title (its key), the operator and the value. Choosing a title
    // rebuilds the operator pop-up, the value field and the unit label.
    const RowDefinition *definition() const;
    void setLeftTitle(const QString &title);
    THComparisonPredicate::OperatorType operatorType() const;
    void setOperatorType(THComparisonPredicate::OperatorType type);
    QVariant value() const;
    void setValue(const QVariant &value);
    // The value field as the diver types it ("12", "Wreck", "Yes").
    void setValueText(const QString &text);
    QString unitText() const;
    QWidget *valueField() const { return m_value; }
    QComboBox *leftPopUp() const { return m_left; }
    QComboBox *operatorPopUp() const { return m_operator; }
    QToolButton *addButton() const { return m_add; }
    QToolButton *removeButton() const { return m_remove; }

    // Unclaimed rows keep the stored part.
    void setKeptPredicate(const THPredicatePtr &predicate);

    // The predicate of the row and what it holds (null for an empty compound).
    THPredicatePtr predicate() const;

private:
    void buildCriterionFields();
    THPredicateEditor *m_editor;
    Kind m_kind;
    Row *m_parent;
    QList<Row *> m_children;
    QComboBox *m_compound = nullptr;
    QComboBox *m_left = nullptr;
    QComboBox *m_operator = nullptr;
    QWidget *m_value = nullptr;
    QLabel *m_unit = nullptr;
    QLabel *m_kept = nullptr;
    THPredicatePtr m_keptPredicate;
    QToolButton *m_add = nullptr;
    QToolButton *m_addGroup = nullptr;
    QToolButton *m_remove = nullptr;
    class QHBoxLayout *m_fields = nullptr;
};
