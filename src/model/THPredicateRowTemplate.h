#pragma once

#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THPredicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// One row of the smart-logbook editor as its controls show it: a left key path, an operator
// and a value, with the comparison's modifier and options.
struct THPredicateRow {
    QString keyPath;
    THComparisonPredicate::OperatorType operatorType = THComparisonPredicate::EqualTo;
    QVariant value;
    THComparisonPredicate::Modifier modifier = THComparisonPredicate::Direct;
    int options = 0;
};

// What a row template of the smart-logbook editor does with its rows, apart from the widgets:
// the predicate a row stores, whether a stored predicate belongs to the template, the row that
// shows it again, and the unit label and value-field width of the row. The editor's row widgets
// hold one of these.
//
// A template is configured with the left key paths and the operators it offers (empty lists
// accept any), and the modifier and options of its plain comparison. The kinds:
//
//   Standard      the plain comparison "k op v" with the template's modifier and options
//   TankNumber    (THTankNumberPredicateEditorRowTemplate) <, >, ==, != become
//                 "ANY relationshipTanksAndGases.relationshipTank.k op v", v in single precision
//   Gas           (THGasPredicateEditorRowTemplate) the same on relationshipGas; unit label "%"
//   Tank          (THTankPredicateRowTemplate) ==, != become "ANY relationshipTanksAndGases.
//                 relationshipTank.k op v"; MATCHES, BEGINSWITH, ENDSWITH, CONTAINS the same
//                 with [cd]
//   ToMany        (THToManyPredicateEditorRowTemplate) ==, != become "ANY k op[c] v"; MATCHES,
//                 BEGINSWITH, ENDSWITH, CONTAINS "ANY k op[cd] v"
//   SupplyType    (THSupplyTypePredicateEditorRowTemplate) ==, != become "ANY k op v"
//   Bool          (THBoolPredicateEditorRowTemplate) the tanks' double flag: "Yes" stores
//                 "ANY relationshipTanksAndGases.k == YES"; any other value stores "at least one
//                 tank has the flag absent or 0"
//   Date          (THDatePredicateEditorRowTemplate) on "date": == becomes the whole day
//                 (00:00:00 to 23:59:59 of the local calendar day), > after that day's end,
//                 < before its start
//   Labelled      (THLabelledPredicateEditorRowTemplate) plain; a unit label after a value
//                 field 50 wide
//   LongerNumber  (THLongerNumberPredicateEditorRowTemplate) plain; a value field 100 wide,
//                 without digit grouping for "Year"
//
// Operators a kind does not rewrite keep the plain comparison. Every kind recognises its own
// stored predicates again (rowForPredicate), so any row survives a save and a reopen.
class THPredicateRowTemplate {
public:
    enum class Kind { Standard, TankNumber, Gas, Tank, ToMany, SupplyType, Bool, Date, Labelled, LongerNumber };
    using OperatorType = THComparisonPredicate::OperatorType;
    using Modifier = THComparisonPredicate::Modifier;

    explicit THPredicateRowTemplate(Kind kind, QStringList leftKeyPaths = {}, QList<OperatorType> operators = {},
                                    Modifier modifier = THComparisonPredicate::Direct, int options = 0);

    Kind kind() const { return m_kind; }
    const QStringList &leftKeyPaths() const { return m_keyPaths; }
    const QList<OperatorType> &operators() const { return m_operators; }

    // The plain comparison of a row: its key path, operator and value with the template's
    // modifier and options. Null when the row has no key path.
    THPredicatePtr standardPredicateForRow(const THPredicateRow &row) const;

    // The predicate the row contributes to the smart logbook: the plain comparison rewritten
    // by the template's kind.
    THPredicatePtr predicateForRow(const THPredicateRow &row) const;

    // The rewrite alone: anything that is not a comparison of a key path with a constant comes
    // back unchanged, as do operators the kind does not rewrite.
    THPredicatePtr predicateWithSubpredicates(const THPredicatePtr &standard) const;

    // How strongly the template claims a stored predicate when a smart logbook is opened for
    // editing: 0 refuses. Bool claims every predicate whose text mentions "isDouble" and Date
    // every comparison with a date value and the AND of a >= and a <= date comparison, both
    // with the largest score; the other kinds claim, with standardMatchScore, the predicates
    // that one of their rows stores.
    double matchForPredicate(const THPredicatePtr &predicate) const;
    static constexpr double standardMatchScore = 0.5;

    // The row that shows a claimed predicate; none when the template does not claim it.
    std::optional<THPredicateRow> rowForPredicate(const THPredicatePtr &predicate) const;

    // The unit label after the value field for a row titled title: Labelled picks it by the
    // title and the setting "units" (empty for an unknown or empty title), Gas always "%";
    // other kinds show none (empty).
    QString unitLabelForString(const QString &title) const;
    bool hasUnitLabel() const { return m_kind == Kind::Labelled || m_kind == Kind::Gas; }

    // The width of the value field in points, or 0 to keep the standard width.
    int valueFieldWidth() const;

    // True when the value field shows plain numbers without grouping separators (the "Year"
    // row of LongerNumber).
    bool usesPlainNumberFormat(const QString &title) const;

private:
    bool offersKeyPath(const QString &keyPath) const;
    bool offersOperator(OperatorType type) const;
    // The key path prefix the kind puts before the row's key path (empty for none).
    QString keyPrefix() const;
    std::optional<THPredicateRow> rowOfComparison(const THComparisonPredicate &comparison) const;

    Kind m_kind;
    QStringList m_keyPaths;
    QList<OperatorType> m_operators;
    Modifier m_modifier;
    int m_options;
};
