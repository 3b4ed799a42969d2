#pragma once

#include <QFrame>
#include <QWidget>

class QAbstractItemView;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The row of the inspector's gear, critter and tank tables: a picture, two lines of text, and a
// remove button shown while the row is selected and a create button shown only in the critter
// create row.
class THInspectorCell : public QWidget {
    Q_OBJECT
public:
    explicit THInspectorCell(const QString &identifier, QWidget *parent = nullptr);

    QString identifier() const { return objectName(); }
    QLabel *imageView() const { return m_image; }
    QLabel *textFieldLine1() const { return m_line1; }
    QLabel *textFieldLine2() const { return m_line2; }
    QToolButton *buttonRemove() const { return m_remove; }
    QToolButton *buttonCreate() const { return m_create; }

    void setLines(const QString &line1, const QString &line2);
    void setImage(const QPixmap &pixmap);
    // Shows the remove button when selected, hides it otherwise.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // A reused cell starts with neither button.
    void prepareForReuse();

private:
    QLabel *m_image = nullptr;
    QLabel *m_line1 = nullptr;
    QLabel *m_line2 = nullptr;
    QToolButton *m_remove = nullptr;
    QToolButton *m_create = nullptr;
    bool m_selected = false;
};

// Every cell widget of the table's first column follows its row's selection (the remove button
// shows on selected rows). Cells not made yet are left alone.
void refreshSelectionButtonsForTable(QAbstractItemView *table);

class THViewControllerTextField;

// Receives the text-field popup's button press.
class THViewControllerTextFieldDelegate {
public:
    virtual ~THViewControllerTextFieldDelegate() = default;
    virtual void controllerClickedActionButton(THViewControllerTextField *controller) = 0;
};

// A small popup with one text field and one button, asking for a name. The placeholder and the
// button's title may be set before the popup is shown; Return presses the button.
class THViewControllerTextField : public QObject {
    Q_OBJECT
public:
    explicit THViewControllerTextField(QObject *parent = nullptr);
    ~THViewControllerTextField() override;

    QString placeholderText() const { return m_placeholder; }
    void setPlaceholderText(const QString &text) { m_placeholder = text; }
    QString buttonName() const { return m_buttonName; }
    void setButtonName(const QString &name) { m_buttonName = name; }
    void setDelegate(THViewControllerTextFieldDelegate *delegate) { m_delegate = delegate; }

    // The popup's view (made on first use).
    QFrame *view();
    QLineEdit *textField();
    QPushButton *button();
    // Applies the placeholder and the button title (done each time the popup is shown).
    void viewDidAppear();
    // Shows the popup below anchor (closes when the user clicks outside it).
    void popup(QWidget *anchor);
    void close();
    bool isShown() const;
    // The button's action: tells the delegate.
    void create();

Q_SIGNALS:
    // The popup was hidden (closed by the button's user or a click outside).
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFrame *m_view = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_button = nullptr;
    QString m_placeholder;
    QString m_buttonName;
    THViewControllerTextFieldDelegate *m_delegate = nullptr;
};
