#pragma once

#include <QElapsedTimer>
#include <QItemSelection>
#include <QList>
#include <QString>
#include <QTableView>
#include <functional>

class QTableView;

// What a table that passes the delete keys on tells its delegate: the table and its selected row
// (-1 with nothing selected).
class THTableViewDeleteDelegate {
public:
    virtual ~THTableViewDeleteDelegate() = default;
    virtual void deleteKeyPressed(QTableView *table, int row) = 0;
    virtual void tableViewPressedDeleteOnRow(QTableView *table, int row) {}
};

// A table that draws a message while it has no rows, and that watches the keys typed in it for
// the hidden sequence up, up, down, down, left, right, left, right, B, A (typed with less than 2
// seconds between keys), on which it calls the bonus handler. Keys are handled as usual in every
// case. With a delete delegate set, Backspace and Delete go to the delegate instead.
class THTableView : public QTableView {
    Q_OBJECT
public:
    explicit THTableView(QWidget *parent = nullptr);

    const QString &emptyMessage() const { return m_emptyMessage; }
    void setEmptyMessage(const QString &message);
    bool multipleObjects() const { return m_multipleObjects; }
    void setAllowsMultipleObjects(bool multiple);
    // The message drawn while the table is empty: emptyMessage, else "SelectOneDive" when
    // multipleObjects is set, else none.
    QString shownEmptyMessage() const;

    // Collects a key code (the platform's virtual key numbers: up 126, down 125, left 123, right
    // 124, B 11, A 0) pressed at `msecs`; true when the last ten form the sequence.
    bool collectKey(int keyCode, qint64 msecs);
    bool checkBonusKeySequence();
    static int virtualKeyCode(int qtKey);
    void setBonusHandler(std::function<void()> handler) { m_bonus = std::move(handler); }
    void setDeleteDelegate(THTableViewDeleteDelegate *delegate) { m_deleteDelegate = delegate; }
    // The selected row (the current one among the selected), -1 when none.
    int selectedRow() const;
    // Selects exactly these rows (whole rows, any order, repeats allowed). Neighbouring rows are
    // held as one range: the table and its header ask every range of a selection whether it holds
    // a row or a column, so thousands of selected rows must not become thousands of ranges.
    void selectRows(const QList<int> &rows);
    // The ranges that hold these rows of the model: one per run of neighbouring rows.
    static QItemSelection rowRanges(const QAbstractItemModel *model, QList<int> rows);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_emptyMessage;
    bool m_multipleObjects = false;
    QList<int> m_keys;
    qint64 m_lastKey = -1;
    QElapsedTimer m_clock;
    std::function<void()> m_bonus;
    THTableViewDeleteDelegate *m_deleteDelegate = nullptr;
};
