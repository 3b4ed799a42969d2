/*
 * Shows a list of objects as removable chips beside a line edit that takes new names. The field
 * does not change its own tokens on user input: it emits tokenTyped or tokenRemoved, and the chips
 * change only when the owner calls setTokens. Typed text passes through updateCompletions to the
 * provider, and both the confirming keys and a picked completion end in commitText. The tokens are
 * plain pointers that must stay alive while they are shown.
 */
#include "platform/THLocalization.h"
#include "THTokenField.h"

#include "THInspectorCompletion.h"
#include "platform/store/THManagedObject.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QStringListModel>
#include <QToolButton>

// The identifier serves twice: it becomes the object name and selects the key under which the
// tokens' names are read.
THTokenField::THTokenField(const QString &identifier, QWidget *parent)
    : QWidget(parent),
      m_nameKey(THInspectorCompletion::nameKeyForKind(THInspectorCompletion::tokenKindForIdentifier(identifier)))
{
    setObjectName(identifier);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_chipLayout = new QHBoxLayout;
    m_chipLayout->setSpacing(3);
    layout->addLayout(m_chipLayout);
    m_edit = new QLineEdit;
    m_edit->setObjectName(identifier + QStringLiteral("Edit"));
    m_edit->setMinimumWidth(80);
    layout->addWidget(m_edit, 1);
    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_edit->setCompleter(m_completer);
    // The filter sees Return, comma and Backspace before the line edit handles them.
    m_edit->installEventFilter(this);
    // textEdited reports only the user's typing, so the setText and clear calls made here do not
    // start a new lookup.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) { updateCompletions(text); });
    // The signal also exists with a model index, so the text form is selected explicitly. A picked
    // completion is announced by tokenTyped like any typed name.
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &text) {
        m_edit->setText(text);
        commitText();
    });
    setFocusProxy(m_edit);
}

void THTokenField::setTokens(const QList<THManagedObject *> &tokens)
{
    m_tokens = tokens;
    // Sorted by name in the user's locale; tokens with equal names keep the order they were given
    // in.
    std::stable_sort(m_tokens.begin(), m_tokens.end(), [this](THManagedObject *a, THManagedObject *b) {
        return a->valueForKey(m_nameKey).toString().localeAwareCompare(b->valueForKey(m_nameKey).toString()) < 0;
    });
    rebuildChips();
}

QStringList THTokenField::tokenTitles() const
{
    QStringList titles;
    for (THManagedObject *token : m_tokens)
        titles << token->valueForKey(m_nameKey).toString();
    return titles;
}

void THTokenField::setPlaceholder(const QString &text)
{
    m_edit->setPlaceholderText(text);
}

bool THTokenField::commitText()
{
    const QString text = m_edit->text().trimmed();
    // Cleared before the signal, so a slot finds the field empty. Text of only spaces is cleared
    // too, but sends nothing and gives false.
    m_edit->clear();
    if (text.isEmpty())
        return false;
    Q_EMIT tokenTyped(text);
    return true;
}

QToolButton *THTokenField::chipFor(THManagedObject *token) const
{
    // m_chips follows the order of m_tokens, so one index serves both. A token that is not shown
    // gives null.
    const int index = m_tokens.indexOf(token);
    return index >= 0 && index < m_chips.size() ? m_chips.at(index) : nullptr;
}

QMenu *THTokenField::menuForToken(THManagedObject *token)
{
    return m_menuProvider ? m_menuProvider(token) : nullptr;
}

void THTokenField::rebuildChips()
{
    qDeleteAll(m_chips);
    m_chips.clear();
    for (THManagedObject *token : std::as_const(m_tokens)) {
        auto *chip = new QToolButton;
        chip->setObjectName(QStringLiteral("tokenChip"));
        chip->setText(token->valueForKey(m_nameKey).toString() + QStringLiteral("  \u00D7"));
        chip->setToolTip(THLocalized(QStringLiteral("Remove")));
        chip->setAutoRaise(false);
        chip->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid palette(mid); border-radius: 8px;"
                                           " padding: 1px 6px; background: palette(alternate-base); }"));
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        // The chip only reports the click; the token stays in m_tokens until setTokens is called
        // again.
        connect(chip, &QToolButton::clicked, this, [this, token] { Q_EMIT tokenRemoved(token); });
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, token](const QPoint &at) {
            if (QMenu *menu = menuForToken(token)) {
                // The menu deletes itself on closing, so the provider must return a new one for
                // each request. popup() returns at once, which rules out deleting it here.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(chip->mapToGlobal(at));
            }
        });
        m_chipLayout->addWidget(chip);
        m_chips.append(chip);
    }
}

void THTokenField::updateCompletions(const QString &text)
{
    const QString typed = text.trimmed();
    // Blank text or a missing provider empties the list, so old completions are not offered again.
    m_completions->setStringList(typed.isEmpty() || !m_provider ? QStringList() : m_provider(typed));
    if (!typed.isEmpty() && m_completions->rowCount() > 0)
        m_completer->complete();
}

bool THTokenField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool popupShown = m_completer->popup() && m_completer->popup()->isVisible();
        // While the completion popup is open, Return is left to it so that the highlighted entry
        // can be picked.
        if (!popupShown
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Comma)) {
            commitText();
            // The key is consumed even if the text was blank, so a comma is not typed into the
            // field.
            return true;
        }
        // Backspace in an empty field removes the last token.
        if (key->key() == Qt::Key_Backspace && m_edit->text().isEmpty() && !m_tokens.isEmpty()) {
            // Tokens are sorted by name, so this is the last by name, not the one added most
            // recently: after "Bob" and then "Anna", Backspace reports Bob.
            Q_EMIT tokenRemoved(m_tokens.last());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
