#pragma once

#include "views/dives/THTableView.h"

#include <QTableView>

// A table whose Backspace and Delete keys go to its delegate with the selected row (-1 with
// nothing selected) and go no further; every other key is handled as usual.
class THTableViewDelete : public QTableView {
    Q_OBJECT
public:
    explicit THTableViewDelete(QWidget *parent = nullptr) : QTableView(parent) {}
    THTableViewDeleteDelegate *deleteDelegate() const { return m_delegate; }
    void setDeleteDelegate(THTableViewDeleteDelegate *delegate) { m_delegate = delegate; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    THTableViewDeleteDelegate *m_delegate = nullptr;
};
