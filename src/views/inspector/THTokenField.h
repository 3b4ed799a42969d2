#pragma once

#include <QLineEdit>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

class QCompleter;
class QHBoxLayout;
class QMenu;
class QStringListModel;
class QToolButton;
class THManagedObject;

// Tokens as chips in a row, followed by a line edit for a new one. Typing offers completions;
// Return or a comma turns the text into a token. A chip's × removes it; a right click on a chip
// opens the token menu when there is one.
class THTokenField : public QWidget {
    Q_OBJECT
public:
    explicit THTokenField(const QString &identifier, QWidget *parent = nullptr);

    QString identifier() const { return objectName(); }
    // The tokens shown (objects with a name).
    void setTokens(const QList<THManagedObject *> &tokens);
    QList<THManagedObject *> tokens() const { return m_tokens; }
    QStringList tokenTitles() const;
    // Shown in the line edit when the edited dives differ.
    void setPlaceholder(const QString &text);
    QLineEdit *lineEdit() const { return m_edit; }
    QCompleter *completer() const { return m_completer; }
    // Completions for the typed text.
    void setCompletionProvider(std::function<QStringList(const QString &)> provider)
    {
        m_provider = std::move(provider);
    }
    // The token menu for an object (null: none).
    void setMenuProvider(std::function<QMenu *(THManagedObject *)> provider) { m_menuProvider = std::move(provider); }
    // Turns the typed text into a token (as Return does); false when there was none.
    bool commitText();
    // The chip of a token (tests and keyboard use).
    QToolButton *chipFor(THManagedObject *token) const;
    // The menu a right click on the chip opens (null when the field has none).
    QMenu *menuForToken(THManagedObject *token);

Q_SIGNALS:
    void tokenTyped(const QString &text);
    void tokenRemoved(THManagedObject *token);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildChips();
    void updateCompletions(const QString &text);

    // The key the tokens keep their names under (by the kind the identifier names).
    QString m_nameKey;
    QList<THManagedObject *> m_tokens;
    QList<QToolButton *> m_chips;
    QHBoxLayout *m_chipLayout = nullptr;
    QLineEdit *m_edit = nullptr;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_completions = nullptr;
    std::function<QStringList(const QString &)> m_provider;
    std::function<QMenu *(THManagedObject *)> m_menuProvider;
};
