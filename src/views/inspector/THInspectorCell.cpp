/*
 * Builds the table row widget and the small name popup of the inspector. A row starts with both
 * buttons hidden, and refreshSelectionButtonsForTable carries the table's selection into the rows'
 * remove buttons. The popup's frame is made on first use by view(), which the accessors and
 * popup() call before they touch a child widget. A click or Return ends in create(), which hands
 * over to the delegate, while hiding the frame by whatever way is reported as closed through the
 * event filter.
 */
#include "THInspectorCell.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

THInspectorCell::THInspectorCell(const QString &identifier, QWidget *parent) : QWidget(parent)
{
    setObjectName(identifier);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_image = new QLabel;
    m_image->setObjectName(QStringLiteral("imageView"));
    m_image->setFixedSize(40, 40);
    m_image->setScaledContents(true);
    layout->addWidget(m_image);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    m_line1 = new QLabel;
    m_line1->setObjectName(QStringLiteral("textFieldLine1"));
    m_line2 = new QLabel;
    m_line2->setObjectName(QStringLiteral("textFieldLine2"));
    m_line2->setForegroundRole(QPalette::PlaceholderText);
    QFont small = m_line2->font();
    // The second line is set at 85 percent of the label's size, so 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_line2->setFont(small);
    lines->addWidget(m_line1);
    lines->addWidget(m_line2);
    layout->addLayout(lines, 1);
    m_create = new QToolButton;
    m_create->setObjectName(QStringLiteral("buttonCreate"));
    m_create->setText(QStringLiteral("+"));
    m_remove = new QToolButton;
    m_remove->setObjectName(QStringLiteral("buttonRemove"));
    m_remove->setText(QStringLiteral("\u2212"));
    layout->addWidget(m_create);
    layout->addWidget(m_remove);
    prepareForReuse();
}

void THInspectorCell::setLines(const QString &line1, const QString &line2)
{
    m_line1->setText(line1);
    m_line2->setText(line2);
    // Only a null text hides the line; an empty text that is not null keeps it visible and blank.
    m_line2->setVisible(!line2.isNull());
}

void THInspectorCell::setImage(const QPixmap &pixmap)
{
    m_image->setPixmap(pixmap);
    m_image->setVisible(!pixmap.isNull());
}

void THInspectorCell::setSelected(bool selected)
{
    m_selected = selected;
    m_remove->setVisible(selected);
}

void THInspectorCell::prepareForReuse()
{
    m_selected = false;
    m_remove->setVisible(false);
    m_create->setVisible(false);
}

void refreshSelectionButtonsForTable(QAbstractItemView *table)
{
    if (!table || !table->model())
        return;
    QItemSelectionModel *selection = table->selectionModel();
    // Covers top-level rows only. A row without a THInspectorCell in column 0 gives null in the
    // cast and is passed over; without a selection model the cells count as not selected.
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        auto *cell = qobject_cast<THInspectorCell *>(table->indexWidget(table->model()->index(row, 0)));
        if (cell)
            cell->setSelected(selection && selection->isRowSelected(row, {}));
    }
}

THViewControllerTextField::THViewControllerTextField(QObject *parent) : QObject(parent) {}

THViewControllerTextField::~THViewControllerTextField()
{
    // The frame is made without a parent, so nothing else deletes it.
    delete m_view;
}

QFrame *THViewControllerTextField::view()
{
    if (m_view)
        return m_view;
    m_view = new QFrame(nullptr, Qt::Popup);
    m_view->setObjectName(QStringLiteral("THViewControllerTextField"));
    m_view->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(m_view);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("textField"));
    m_field->setMinimumWidth(180);
    m_button = new QPushButton;
    m_button->setObjectName(QStringLiteral("button"));
    m_button->setDefault(true);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] { create(); });
    // A default button answers Return only inside a QDialog, so the field's own signal is
    // connected too.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { create(); });
    m_view->installEventFilter(this);
    return m_view;
}

QLineEdit *THViewControllerTextField::textField()
{
    view();
    return m_field;
}

QPushButton *THViewControllerTextField::button()
{
    view();
    return m_button;
}

void THViewControllerTextField::viewDidAppear()
{
    view();
    m_field->setPlaceholderText(m_placeholder);
    m_button->setText(m_buttonName);
}

void THViewControllerTextField::popup(QWidget *anchor)
{
    view();
    m_field->clear();
    viewDidAppear();
    // The size depends on the button's title, so this comes after viewDidAppear has set it.
    m_view->adjustSize();
    // The popup's top left corner goes to the anchor's bottom left: an anchor 24 high at (100,
    // 200) gives (100, 224). Without an anchor the position is left as it is.
    if (anchor)
        m_view->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    m_view->show();
    m_field->setFocus();
}

void THViewControllerTextField::close()
{
    if (m_view && m_view->isVisible())
        m_view->hide();
}

bool THViewControllerTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Watching the hide event catches both close() and a click outside. The event is only observed
    // and still reaches the frame.
    if (watched == m_view && event->type() == QEvent::Hide)
        Q_EMIT closed();
    return QObject::eventFilter(watched, event);
}

bool THViewControllerTextField::isShown() const
{
    return m_view && m_view->isVisible();
}

// Does not hide the popup; that is left to the delegate, which can read the text through
// textField(). The delegate is not owned, so it must be unset before it is destroyed.
void THViewControllerTextField::create()
{
    if (m_delegate)
        m_delegate->controllerClickedActionButton(this);
}
