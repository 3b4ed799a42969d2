/*
 * Edits a search predicate as a tree of row widgets and turns the tree back into a predicate.
 * setObjectValue takes a predicate apart: claim() looks for a row definition that reproduces a
 * part exactly, compound parts become groups, and what neither fits is kept whole in a row of its
 * own. objectValue goes the other way through Row::predicate, reading the widgets as they stand.
 * The rows share one static list of definitions, which supplies the left pop-up, the operators and
 * the kind of value field. Changes to the tree are followed by changed(), which lays the rows out
 * again and calls rowsChanged.
 */
#include "THPredicateEditor.h"

#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/store/THCompoundPredicate.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

namespace {

using CP = THComparisonPredicate;
using Op = CP::OperatorType;
using Kind = THPredicateRowTemplate::Kind;
using ValueKind = THPredicateEditor::ValueKind;
using Definition = THPredicateEditor::RowDefinition;
using CompoundType = THCompoundPredicate::Type;

constexpr int kIndent = 24;
constexpr int kStandardValueWidth = 150;
constexpr int kUnitWidth = 50;
constexpr int kUnitHeight = 20;

const QList<Op> numberOperators{CP::LessThan, CP::LessThanOrEqualTo, CP::GreaterThan, CP::GreaterThanOrEqualTo,
                                CP::EqualTo,  CP::NotEqualTo};
// An operator list limits more than the pop-up: claim() turns down a predicate whose operator is
// not in it, so a tank number compared with "less than or equal" does not become a tank row.
const QList<Op> tankNumberOperators{CP::LessThan, CP::GreaterThan, CP::EqualTo, CP::NotEqualTo};
const QList<Op> textOperators{CP::Contains, CP::BeginsWith, CP::EndsWith, CP::EqualTo, CP::NotEqualTo};

// Dates read "before" and "after" where numbers read "less than" and "greater than". The other
// operators leave the first switch and get the common titles, so "is" has the same title for
// dates, numbers and texts.
QString operatorTitle(Op type, ValueKind value)
{
    if (value == ValueKind::Date) {
        switch (type) {
        case CP::LessThan:
            return THLocalized(QStringLiteral("PredicateBefore"));
        case CP::GreaterThan:
            return THLocalized(QStringLiteral("PredicateAfter"));
        default:
            break;
        }
    }
    switch (type) {
    case CP::LessThan:
        return THLocalized(QStringLiteral("PredicateLessThan"));
    case CP::LessThanOrEqualTo:
        return THLocalized(QStringLiteral("PredicateLessThanOrEqual"));
    case CP::GreaterThan:
        return THLocalized(QStringLiteral("PredicateGreaterThan"));
    case CP::GreaterThanOrEqualTo:
        return THLocalized(QStringLiteral("PredicateGreaterThanOrEqual"));
    case CP::EqualTo:
        return THLocalized(QStringLiteral("PredicateIs"));
    case CP::NotEqualTo:
        return THLocalized(QStringLiteral("PredicateIsNot"));
    case CP::BeginsWith:
        return THLocalized(QStringLiteral("PredicateBeginsWith"));
    case CP::EndsWith:
        return THLocalized(QStringLiteral("PredicateEndsWith"));
    case CP::Contains:
        return THLocalized(QStringLiteral("PredicateContains"));
    case CP::Matches:
        return THLocalized(QStringLiteral("PredicateMatches"));
    default:
        return CP::operatorText(type);
    }
}

// The key path is read on a dive, except for the tank, gas and double-tank kinds, whose key is read
// on a dive's tanks, gases or tank rows (the row template puts the path to them in front).
Definition define(const char *title, const QString &key, Kind kind, const QList<Op> &operators, ValueKind value,
                  int options = 0)
{
    // Key and operators go into both the template and the definition. The template matches and
    // builds predicates with them; the definition's copies fill the pop-up and let claim() check
    // what the template returns.
    return Definition{QString::fromLatin1(title), key,
                      std::make_shared<THPredicateRowTemplate>(kind, QStringList{key}, operators, CP::Direct, options),
                      operators, value};
}

// The row template, among all rows, that gives the predicate back unchanged with the highest
// score; its definition and row.
struct Claim {
    // Points into the static list of rowDefinitions(), so it stays valid after claim() has
    // returned.
    const Definition *definition = nullptr;
    THPredicateRow row;
};

// An empty result means that no row can show the predicate; the callers then treat it as a group
// or keep it whole.
std::optional<Claim> claim(const THPredicatePtr &predicate)
{
    std::optional<Claim> best;
    double bestScore = 0;
    for (const Definition &definition : THPredicateEditor::rowDefinitions()) {
        const double score = definition.rowTemplate->matchForPredicate(predicate);
        // A score of 0 is no match, and on a tie the earlier definition stays: of three usable
        // rows scoring 0.5, 1 and 1, the second wins. bestScore rises only after all checks below
        // have passed, so a high score that fails them does not block a lower one further down.
        if (score <= bestScore)
            continue;
        const std::optional<THPredicateRow> row = definition.rowTemplate->rowForPredicate(predicate);
        // The row must belong to this definition's key and use an operator its pop-up offers;
        // otherwise makeCriterion() could not select it.
        if (!row || row->keyPath != definition.keyPath || !definition.operators.contains(row->operatorType))
            continue;
        // A template may claim more than its rows store (the double-tank row claims any text
        // that names the flag); only a row that stores exactly this predicate shows it.
        const THPredicatePtr again = definition.rowTemplate->predicateForRow(*row);
        if (!again || !again->isEqual(*predicate))
            continue;
        best = Claim{&definition, *row};
        bestScore = score;
    }
    return best;
}

// Gives null for a null predicate as well as for one that is not a compound. The result is a bare
// pointer, usable only while the predicate it came from is held.
const THCompoundPredicate *asCompound(const THPredicatePtr &predicate)
{
    return dynamic_cast<const THCompoundPredicate *>(predicate.get());
}

QString numberText(double value, bool singlePrecision)
{
    // Values the row took in single precision show as typed (15.3, not 15.3000001907).
    return singlePrecision ? QString::number(float(value)) : QString::number(value, 'g', 15);
}

}

// Built on the first call and then shared. The position of a definition is also its index in a
// row's left pop-up, which Row::definition() relies on. The title is the key by which
// setLeftTitle() finds an entry, so it has to be unique, and it is also what the template gets
// when asked for a unit or a number format.
const QList<THPredicateEditor::RowDefinition> &THPredicateEditor::rowDefinitions()
{
    // Only the Standard rows get these options, which make their text comparison ignore case and
    // accents.
    constexpr int cd = CP::CaseInsensitive | CP::DiacriticInsensitive;
    static const QList<Definition> definitions{
        define("Max Depth", THDiveKeys::displayMaxDepth, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Average Depth", THDiveKeys::displayAverageDepth, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Total Duration", THDiveKeys::totalDurationMinutes, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Air Start", THDiveKeys::displayAirStart, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Air End", THDiveKeys::displayAirEnd, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Air Used", THDiveKeys::displayAirUsed, Kind::Labelled, numberOperators, ValueKind::Number),
        define("SAC Rate", THDiveKeys::sacRate, Kind::Labelled, numberOperators, ValueKind::Number),
        define("RMV Rate", THDiveKeys::rmvRate, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Temp High", THDiveKeys::displayTempHigh, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Temp Low", THDiveKeys::displayTempLow, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Temp Air", THDiveKeys::displayAirTemp, Kind::Labelled, numberOperators, ValueKind::Number),
        define("Year", THDiveKeys::year, Kind::LongerNumber, numberOperators, ValueKind::Number),
        define("Date", THDiveKeys::date, Kind::Date, {CP::EqualTo, CP::LessThan, CP::GreaterThan}, ValueKind::Date),
        define("Tank Size", THTankKeys::size, Kind::TankNumber, tankNumberOperators, ValueKind::Number),
        define("Working Pressure", THTankKeys::workingPressure, Kind::TankNumber, tankNumberOperators,
               ValueKind::Number),
        define("Tank Name", THTankKeys::name, Kind::Tank, textOperators, ValueKind::Text),
        define("Oxygen", THGasKeys::oxygen, Kind::Gas, tankNumberOperators, ValueKind::Number),
        define("Helium", THGasKeys::helium, Kind::Gas, tankNumberOperators, ValueKind::Number),
        define("Supply Type", THDiveKeys::relationshipTanksAndGases + u'.' + THTankAndGasKeys::supplyType,
               Kind::SupplyType, {CP::EqualTo, CP::NotEqualTo}, ValueKind::Text),
        define("Double Tank", THTankAndGasKeys::isDouble, Kind::Bool, {CP::EqualTo}, ValueKind::YesNo),
        define("Dive Type", THDiveKeys::relationshipDiveTypes + u'.' + THDiveTypeKeys::name, Kind::ToMany,
               textOperators, ValueKind::Text),
        define("Tag", THDiveKeys::relationshipTags + u'.' + THTagKeys::name, Kind::ToMany, textOperators,
               ValueKind::Text),
        define("Buddy", THDiveKeys::relationshipBuddies + u'.' + THBuddyKeys::name, Kind::ToMany, textOperators,
               ValueKind::Text),
        define("Country", THDiveKeys::relationshipDiveSite + u'.' + THDiveSiteKeys::country, Kind::Standard,
               textOperators, ValueKind::Text, cd),
        define("Site Name", THDiveKeys::relationshipDiveSite + u'.' + THDiveSiteKeys::name, Kind::Standard,
               textOperators, ValueKind::Text, cd),
        define("Site Location", THDiveKeys::relationshipDiveSite + u'.' + THDiveSiteKeys::location, Kind::Standard,
               textOperators, ValueKind::Text, cd),
        define("Diver", THDiveKeys::relationshipDiver + u'.' + THDiverKeys::displayName, Kind::Standard, textOperators,
               ValueKind::Text, cd),
        define("Boat", THDiveKeys::boatName, Kind::Standard, textOperators, ValueKind::Text, cd),
        define("Computer", THDiveKeys::computer, Kind::Standard, textOperators, ValueKind::Text, cd),
        define("Dive Operator", THDiveKeys::diveOperator, Kind::Standard, textOperators, ValueKind::Text, cd),
        define("Dive Master", THDiveKeys::diveMaster, Kind::Standard, textOperators, ValueKind::Text, cd),
        define("Notes", THDiveKeys::notes, Kind::Standard, textOperators, ValueKind::Text, cd),
    };
    return definitions;
}

// ---- The editor ----------------------------------------------------------------------------------

THPredicateEditor::THPredicateEditor(QWidget *parent) : THWindowController::PredicateEditor(parent)
{
    setObjectName(QStringLiteral("predicateEditor"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(4, 4, 4, 4);
    m_layout->setSpacing(0);
    // The stretch stays the last item for good: relayout() takes out everything above it and
    // inserts the rows there again.
    m_layout->addStretch(1);
}

THPredicateEditor::~THPredicateEditor() = default;

int THPredicateEditor::rowHeight() const
{
    return kRowHeight;
}

// Walks the tree depth first, each row before its children, which is the order on screen. The root
// counts as a row, so a single criterion gives two; without a root the list is empty.
QList<THPredicateEditor::Row *> THPredicateEditor::rows() const
{
    QList<Row *> out;
    std::function<void(Row *)> walk = [&](Row *row) {
        out << row;
        for (Row *child : row->children())
            walk(child);
    };
    if (m_root)
        walk(m_root);
    return out;
}

int THPredicateEditor::numberOfRows() const
{
    return int(rows().size());
}

// Null both without a root and when none of the rows yields a predicate.
THPredicatePtr THPredicateEditor::objectValue() const
{
    return m_root ? m_root->predicate() : nullptr;
}

// The first call makes the root group together with one criterion, later calls append to the
// root's children.
void THPredicateEditor::addRow()
{
    if (!m_root) {
        m_root = new Row(this, Row::Kind::Compound, nullptr);
        makeCriterion(m_root, 0, nullptr);
    } else {
        makeCriterion(m_root, int(m_root->children().size()), nullptr);
    }
    changed();
}

void THPredicateEditor::setObjectValue(const THPredicatePtr &predicate)
{
    // rows() starts at m_root, so the pointer is cleared only after the last walk. deleteLater()
    // keeps the rows alive until control is back in the event loop, which allows the second walk
    // after the root has been marked. Hiding them first takes them off the screen at once.
    if (m_root) {
        for (Row *row : rows())
            row->hide();
        m_root->deleteLater();
        for (Row *row : rows())
            row->deleteLater();
        m_root = nullptr;
    }
    if (predicate) {
        m_root = new Row(this, Row::Kind::Compound, nullptr);
        // A compound that a single row can reproduce is not taken apart; it becomes one criterion
        // below the root, like a plain comparison.
        const THCompoundPredicate *compound = claim(predicate) ? nullptr : asCompound(predicate);
        QList<THPredicatePtr> parts;
        if (!compound) {
            parts << predicate;
        } else if (compound->compoundPredicateType() == THCompoundPredicate::Not) {
            // "None of": NOT of the OR of the rows (or of the one row).
            m_root->setCompoundType(Row::None);
            const THPredicatePtr inner = compound->subpredicates().value(0);
            // Row::predicate() writes "none" over several rows as NOT (a OR b) and over one row as
            // NOT a, and both are undone here. NOT (a OR b) gives two rows under "none"; NOT (a
            // AND b) gives one nested "all" group under it. An OR that one row can show by itself
            // is not split.
            const THCompoundPredicate *either = claim(inner) ? nullptr : asCompound(inner);
            if (either && either->compoundPredicateType() == THCompoundPredicate::Or)
                parts = either->subpredicates();
            else
                parts << inner;
        } else {
            m_root->setCompoundType(compound->compoundPredicateType() == THCompoundPredicate::Or ? Row::Any : Row::All);
            parts = compound->subpredicates();
        }
        for (const THPredicatePtr &part : std::as_const(parts))
            rowsFromPredicate(m_root, int(m_root->children().size()), part);
    }
    changed();
}

// Adds what one part needs below parent, calling itself for the parts of a compound, and returns
// the row made. The claim comes first, so a compound that one row can show does not turn into a
// group. With a AND (b OR c), the root set to "all" gets a row for a and an "any" group holding b
// and c.
THPredicateEditor::Row *THPredicateEditor::rowsFromPredicate(Row *parent, int index, const THPredicatePtr &predicate)
{
    if (claim(predicate))
        return makeCriterion(parent, index, predicate);
    const THCompoundPredicate *compound = asCompound(predicate);
    if (!compound) {
        // No row can edit this predicate, so the object itself is kept and objectValue() returns
        // it unchanged among the others.
        Row *kept = new Row(this, Row::Kind::Unclaimed, parent);
        kept->setKeptPredicate(predicate);
        parent->children().insert(index, kept);
        return kept;
    }
    Row *group = new Row(this, Row::Kind::Compound, parent);
    parent->children().insert(index, group);
    QList<THPredicatePtr> parts = compound->subpredicates();
    if (compound->compoundPredicateType() == THCompoundPredicate::Not) {
        group->setCompoundType(Row::None);
        const THPredicatePtr inner = parts.value(0);
        const THCompoundPredicate *either = claim(inner) ? nullptr : asCompound(inner);
        // The same unfolding of NOT as for the root in setObjectValue(); both have to stay in step
        // with what Row::predicate() builds.
        parts = either && either->compoundPredicateType() == THCompoundPredicate::Or ? either->subpredicates()
                                                                                     : QList<THPredicatePtr>{inner};
    } else {
        group->setCompoundType(compound->compoundPredicateType() == THCompoundPredicate::Or ? Row::Any : Row::All);
    }
    for (const THPredicatePtr &part : std::as_const(parts))
        rowsFromPredicate(group, int(group->children().size()), part);
    return group;
}

// With a null predicate the row keeps the state its constructor gave it: the first definition, its
// first operator and a fresh value field.
THPredicateEditor::Row *THPredicateEditor::makeCriterion(Row *parent, int index, const THPredicatePtr &predicate)
{
    Row *row = new Row(this, Row::Kind::Criterion, parent);
    parent->children().insert(index, row);
    if (const std::optional<Claim> found = predicate ? claim(predicate) : std::nullopt) {
        // The title has to come first. Selecting another definition runs buildCriterionFields(),
        // which refills the operators and replaces the value field, so an operator or value set
        // earlier would be lost.
        row->setLeftTitle(found->definition->title);
        row->setOperatorType(found->row.operatorType);
        row->setValue(found->row.value);
    }
    return row;
}

THPredicateEditor::Row *THPredicateEditor::addCriterionAfter(Row *row)
{
    if (!row)
        return nullptr;
    // On a group the new row becomes the first child, on any other row the next sibling. A row
    // that is not a group has a parent, because the root is made as a group.
    Row *made = row->kind() == Row::Kind::Compound
                    ? makeCriterion(row, 0, nullptr)
                    : makeCriterion(row->parentRow(), int(row->parentRow()->children().indexOf(row)) + 1, nullptr);
    changed();
    // The focus is set after changed(), when relayout() has placed and shown the new row.
    made->leftPopUp()->setFocus();
    return made;
}

THPredicateEditor::Row *THPredicateEditor::addCompoundAfter(Row *row)
{
    if (!row)
        return nullptr;
    Row *parent = row->kind() == Row::Kind::Compound ? row : row->parentRow();
    const int index = row->kind() == Row::Kind::Compound ? 0 : int(parent->children().indexOf(row)) + 1;
    Row *group = new Row(this, Row::Kind::Compound, parent);
    parent->children().insert(index, group);
    // A new group starts with one criterion, since a group without rows yields no predicate and
    // would have nothing to edit.
    makeCriterion(group, 0, nullptr);
    changed();
    return group;
}

void THPredicateEditor::removeRow(Row *row)
{
    if (!row || row == m_root)
        return;
    Row *parent = row->parentRow();
    // The last criterion of the editor stays; a nested group that loses its last row goes too.
    if (parent == m_root && parent->children().size() == 1)
        return;
    // The rows of a group are child widgets of the editor, not of the group, so deleting the
    // group's widget would leave them behind; each one is dropped by hand. deleteLater() is needed
    // because the call can come from the remove button of the very row that goes, and that button
    // must outlive its own click.
    std::function<void(Row *)> drop = [&](Row *r) {
        for (Row *child : r->children())
            drop(child);
        r->hide();
        r->deleteLater();
    };
    // Taken out of the tree before it is dropped, so that rows() and relayout() no longer reach a
    // row waiting for deletion.
    parent->children().removeAll(row);
    drop(row);
    if (parent != m_root && parent->children().isEmpty()) {
        removeRow(parent);
        return;
    }
    changed();
}

void THPredicateEditor::relayout()
{
    // The rows in tree order, above the stretch.
    // The layout hands over the items it gives back; deleting one leaves its row alone.
    while (m_layout->count() > 1)
        delete m_layout->takeAt(0);
    int at = 0;
    const QList<Row *> all = rows();
    for (Row *row : all) {
        // The nesting shows only through the left margin: 0 for the root, 24 for its children, 48
        // for the rows of a group below it.
        row->setContentsMargins(row->depth() * kIndent, 1, 4, 1);
        m_layout->insertWidget(at++, row);
        // A widget made under a parent that is already on screen starts hidden, so new rows need
        // this call.
        row->show();
        // The button is disabled in the two cases in which removeRow() returns at once: the root,
        // and the only child of the root.
        if (row->removeButton())
            row->removeButton()->setEnabled(row != m_root
                                            && !(row->parentRow() == m_root && m_root->children().size() == 1));
    }
    // The 8 is the layout's top and bottom margin of 4 each; there is no spacing between rows, so
    // three rows need 3 * kRowHeight + 8.
    setMinimumHeight(int(all.size()) * kRowHeight + 8);
}

// The layout comes first, so the callback finds the rows in their new places. The callback may be
// unset.
void THPredicateEditor::changed()
{
    relayout();
    if (rowsChanged)
        rowsChanged();
}

// ---- Rows ----------------------------------------------------------------------------------------

THPredicateEditor::Row::Row(THPredicateEditor *editor, Kind kind, Row *parent)
    : QWidget(editor), m_editor(editor), m_kind(kind), m_parent(parent)
{
    // Each row is a child widget of the editor, whatever its depth. The tree exists only in
    // m_parent and m_children, and the code that makes a row has to insert it into its parent's
    // children itself.
    setFixedHeight(kRowHeight);
    m_fields = new QHBoxLayout(this);
    // The row's own margins give its indentation; the controls fill its height.
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setSpacing(6);
    auto button = [this](const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(THLocalized(tip));
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoRaise(false);
        return b;
    };
    switch (kind) {
    case Kind::Compound: {
        setObjectName(QStringLiteral("predicateCompoundRow"));
        m_compound = new QComboBox(this);
        // The order of the entries has to match the CompoundType values, because compoundType()
        // and setCompoundType() cast between the value and the pop-up index.
        m_compound->addItems({THLocalized(QStringLiteral("PredicateAll")), THLocalized(QStringLiteral("PredicateAny")),
                              THLocalized(QStringLiteral("PredicateNone"))});
        m_fields->addWidget(m_compound);
        m_fields->addWidget(new QLabel(THLocalized(QStringLiteral("PredicateOfTheFollowing")), this));
        break;
    }
    case Kind::Criterion:
        setObjectName(QStringLiteral("predicateCriterionRow"));
        m_left = new QComboBox(this);
        // The untranslated title goes along as item data, so setLeftTitle() finds an entry
        // whatever the language on screen.
        for (const RowDefinition &definition : rowDefinitions())
            m_left->addItem(THLocalized(definition.title), definition.title);
        m_operator = new QComboBox(this);
        m_unit = new QLabel(this);
        m_unit->setFixedSize(kUnitWidth, kUnitHeight);
        m_unit->setTextInteractionFlags(Qt::NoTextInteraction);
        m_fields->addWidget(m_left);
        m_fields->addWidget(m_operator);
        // Connected only after the pop-up has been filled: adding the first item already changes
        // the current index, at a time when m_operator and m_unit do not exist yet. The direct
        // call then builds the fields for that first entry.
        connect(m_left, &QComboBox::currentIndexChanged, this, [this] { buildCriterionFields(); });
        buildCriterionFields();
        break;
    case Kind::Unclaimed:
        setObjectName(QStringLiteral("predicateKeptRow"));
        m_kept = new QLabel(this);
        m_kept->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_fields->addWidget(m_kept, 1);
        break;
    }
    m_fields->addStretch(1);
    if (kind != Kind::Unclaimed) {
        m_add = button(QStringLiteral("+"), QStringLiteral("PredicateAddRow"));
        m_addGroup = button(QStringLiteral("…"), QStringLiteral("PredicateAddGroup"));
        m_fields->addWidget(m_add);
        m_fields->addWidget(m_addGroup);
        connect(m_add, &QToolButton::clicked, this, [this] { m_editor->addCriterionAfter(this); });
        connect(m_addGroup, &QToolButton::clicked, this, [this] { m_editor->addCompoundAfter(this); });
    }
    m_remove = button(QStringLiteral("−"), QStringLiteral("PredicateRemoveRow"));
    m_fields->addWidget(m_remove);
    connect(m_remove, &QToolButton::clicked, this, [this] { m_editor->removeRow(this); });
}

int THPredicateEditor::Row::depth() const
{
    int d = 0;
    for (const Row *r = m_parent; r; r = r->m_parent)
        ++d;
    return d;
}

THPredicateEditor::Row::CompoundType THPredicateEditor::Row::compoundType() const
{
    // A row without the pop-up answers "all".
    return m_compound ? CompoundType(m_compound->currentIndex()) : All;
}

void THPredicateEditor::Row::setCompoundType(CompoundType type)
{
    if (m_compound)
        m_compound->setCurrentIndex(int(type));
}

// Uses the pop-up index as the index into rowDefinitions(). Null means that the row is no
// criterion or that nothing is selected, and the callers then leave the fields alone or give no
// value.
const THPredicateEditor::RowDefinition *THPredicateEditor::Row::definition() const
{
    if (!m_left)
        return nullptr;
    const int index = m_left->currentIndex();
    return index >= 0 && index < rowDefinitions().size() ? &rowDefinitions().at(index) : nullptr;
}

void THPredicateEditor::Row::setLeftTitle(const QString &title)
{
    if (m_left)
        m_left->setCurrentIndex(m_left->findData(title));
}

// Rebuilds what depends on the chosen definition. The operator falls back to the first in the new
// list, and what was typed is dropped with the old value field.
void THPredicateEditor::Row::buildCriterionFields()
{
    const RowDefinition *def = definition();
    if (!def)
        return;
    m_operator->clear();
    for (Op type : def->operators)
        m_operator->addItem(operatorTitle(type, def->valueKind), int(type));

    // The constructor's call finds no value field yet; later calls replace the old one, as its
    // widget type may differ.
    if (m_value) {
        m_fields->removeWidget(m_value);
        m_value->deleteLater();
    }
    // The unit label is reused, not remade. It leaves the layout here so that the positions used
    // below count from the two pop-ups alone.
    m_fields->removeWidget(m_unit);
    const THPredicateRowTemplate &rowTemplate = *def->rowTemplate;
    switch (def->valueKind) {
    case ValueKind::Date: {
        auto *date = new QDateEdit(QDate::currentDate(), this);
        date->setCalendarPopup(true);
        m_value = date;
        break;
    }
    case ValueKind::YesNo: {
        auto *choice = new QComboBox(this);
        // The item data stays untranslated: value() returns it and setValue() searches for it,
        // while only the visible text follows the language.
        choice->addItem(THLocalized(QStringLiteral("Yes")), QStringLiteral("Yes"));
        choice->addItem(THLocalized(QStringLiteral("No")), QStringLiteral("No"));
        m_value = choice;
        break;
    }
    case ValueKind::Number:
    case ValueKind::Text: {
        auto *field = new QLineEdit(this);
        if (def->valueKind == ValueKind::Number) {
            if (rowTemplate.usesPlainNumberFormat(def->title)) {
                // A year is typed and shown without a grouping separator.
                field->setValidator(new QIntValidator(0, 9999, field));
            } else {
                auto *validator = new QDoubleValidator(field);
                // The C locale fixes the point as the decimal sign, and value() reads the text
                // with the same locale. With the system's locale here, a typed 15,3 could be
                // accepted and then fail to convert.
                validator->setLocale(QLocale::c());
                validator->setNotation(QDoubleValidator::StandardNotation);
                field->setValidator(validator);
            }
        }
        m_value = field;
        break;
    }
    }
    m_value->setObjectName(QStringLiteral("predicateValue"));
    const int width = rowTemplate.valueFieldWidth();
    // A width of 0 or less from the template means it asks for none of its own.
    m_value->setFixedWidth(width > 0 ? width : kStandardValueWidth);
    // The pop-ups hold positions 0 and 1, so the value goes to 2 and the unit to 3, ahead of the
    // stretch and the buttons once the constructor has added those.
    m_fields->insertWidget(2, m_value);
    // The unit label is picked again whenever the row is rebuilt, so a change of units shows.
    if (rowTemplate.hasUnitLabel()) {
        m_unit->setText(rowTemplate.unitLabelForString(def->title));
        m_fields->insertWidget(3, m_unit);
        m_unit->show();
    } else {
        m_unit->clear();
        m_unit->hide();
    }
    // The value field is new after each rebuild and would otherwise join the end of the tab chain,
    // behind the buttons.
    setTabOrder(m_left, m_operator);
    setTabOrder(m_operator, m_value);
}

THComparisonPredicate::OperatorType THPredicateEditor::Row::operatorType() const
{
    // The item data holds the operator's number, as the position in the pop-up differs between the
    // operator lists.
    return m_operator ? Op(m_operator->currentData().toInt()) : CP::EqualTo;
}

void THPredicateEditor::Row::setOperatorType(THComparisonPredicate::OperatorType type)
{
    if (m_operator)
        m_operator->setCurrentIndex(m_operator->findData(int(type)));
}

QVariant THPredicateEditor::Row::value() const
{
    const RowDefinition *def = definition();
    if (!def || !m_value)
        return {};
    // The casts rely on buildCriterionFields() having made the widget for this same definition, so
    // both switches have to treat a value kind alike.
    switch (def->valueKind) {
    case ValueKind::Date:
        // A date is the start of the chosen day in local time. setValue() converts to local time
        // before it takes the day, so the same day comes back.
        return static_cast<QDateEdit *>(m_value)->date().startOfDay();
    case ValueKind::YesNo:
        return static_cast<QComboBox *>(m_value)->currentData().toString();
    case ValueKind::Number: {
        const QString text = static_cast<QLineEdit *>(m_value)->text().trimmed();
        // Years are passed as whole numbers, other numbers as doubles. An empty field counts as 0
        // either way.
        if (def->rowTemplate->usesPlainNumberFormat(def->title))
            return text.toLongLong();
        return QLocale::c().toDouble(text);
    }
    case ValueKind::Text:
        return static_cast<QLineEdit *>(m_value)->text();
    }
    return {};
}

void THPredicateEditor::Row::setValue(const QVariant &value)
{
    const RowDefinition *def = definition();
    if (!def || !m_value)
        return;
    switch (def->valueKind) {
    case ValueKind::Date:
        static_cast<QDateEdit *>(m_value)->setDate(value.toDateTime().toLocalTime().date());
        break;
    case ValueKind::YesNo: {
        auto *choice = static_cast<QComboBox *>(m_value);
        // findData() gives -1 for anything but "Yes" and "No"; max() turns that into index 0, so
        // such a value shows as "Yes".
        choice->setCurrentIndex(std::max(0, choice->findData(value.toString())));
        break;
    }
    case ValueKind::Number: {
        // Tank and gas numbers count as single precision and are written in numberText()'s short
        // form.
        const bool single = def->rowTemplate->kind() == THPredicateRowTemplate::Kind::TankNumber
                            || def->rowTemplate->kind() == THPredicateRowTemplate::Kind::Gas;
        static_cast<QLineEdit *>(m_value)->setText(def->rowTemplate->usesPlainNumberFormat(def->title)
                                                       ? QString::number(value.toLongLong())
                                                       : numberText(value.toDouble(), single));
        break;
    }
    case ValueKind::Text:
        static_cast<QLineEdit *>(m_value)->setText(value.toString());
        break;
    }
}

// Goes by the widget that is there, not by the definition: a line edit takes the text as it is, a
// choice looks for it among its untranslated data, and a date expects year-month-day. Without a
// value field all three casts give null and nothing happens.
void THPredicateEditor::Row::setValueText(const QString &text)
{
    if (auto *field = qobject_cast<QLineEdit *>(m_value))
        field->setText(text);
    else if (auto *choice = qobject_cast<QComboBox *>(m_value))
        choice->setCurrentIndex(std::max(0, choice->findData(text)));
    else if (auto *date = qobject_cast<QDateEdit *>(m_value))
        date->setDate(QDate::fromString(text, Qt::ISODate));
}

QString THPredicateEditor::Row::unitText() const
{
    // isHidden() is true only when the label itself was hidden. isVisible() would also be false
    // while the editor is not on screen, and the unit would then read as empty.
    return m_unit && !m_unit->isHidden() ? m_unit->text() : QString();
}

// The label is only for reading; predicate() returns the stored object, not something parsed from
// this text.
void THPredicateEditor::Row::setKeptPredicate(const THPredicatePtr &predicate)
{
    m_keptPredicate = predicate;
    if (m_kept)
        m_kept->setText(predicate ? predicate->predicateFormat() : QString());
}

THPredicatePtr THPredicateEditor::Row::predicate() const
{
    switch (m_kind) {
    case Kind::Unclaimed:
        return m_keptPredicate;
    case Kind::Criterion: {
        const RowDefinition *def = definition();
        if (!def)
            return nullptr;
        return def->rowTemplate->predicateForRow(THPredicateRow{def->keyPath, operatorType(), value()});
    }
    case Kind::Compound: {
        QList<THPredicatePtr> parts;
        // Rows that yield nothing are left out, and a group with no parts left yields null itself,
        // so an empty group vanishes from its parent's predicate.
        for (const Row *child : m_children)
            if (THPredicatePtr part = child->predicate())
                parts << part;
        if (parts.isEmpty())
            return nullptr;
        switch (compoundType()) {
        case None:
            return THCompoundPredicate::notPredicateWithSubpredicate(
                parts.size() == 1 ? parts.first() : THCompoundPredicate::orPredicateWithSubpredicates(parts));
        case Any:
            // A single part is returned without a compound around it. An "all" group holding a and
            // an "any" group with only b therefore gives a AND b, which setObjectValue() shows as
            // two rows side by side, without the inner group.
            return parts.size() == 1 ? parts.first() : THCompoundPredicate::orPredicateWithSubpredicates(parts);
        case All:
            return parts.size() == 1 ? parts.first() : THCompoundPredicate::andPredicateWithSubpredicates(parts);
        }
    }
    }
    return nullptr;
}
