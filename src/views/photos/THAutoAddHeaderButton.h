#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class THAutoAddHeaderButton;

class THAutoAddHeaderButtonDelegate {
public:
    virtual ~THAutoAddHeaderButtonDelegate() = default;
    virtual void buttonWasClicked(THAutoAddHeaderButton *button) = 0;
};

// One filter button above the auto-add result list: an icon, "<title> (<count>)", a rounded
// border, filled when selected. A mouse release on it, or Space or Return while it has the
// keyboard, tells the delegate.
class THAutoAddHeaderButton : public QWidget {
    Q_OBJECT
public:
    explicit THAutoAddHeaderButton(QWidget *parent = nullptr);

    void setIcon(const QImage &icon);
    const QImage &icon() const { return m_icon; }
    QString baseTitle() const { return m_baseTitle; }
    void setBaseTitle(const QString &title);
    unsigned long count() const { return m_count; }
    void setCount(unsigned long count);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    THAutoAddHeaderButtonDelegate *delegate() const { return m_delegate; }
    void setDelegate(THAutoAddHeaderButtonDelegate *delegate) { m_delegate = delegate; }
    // "%@ (%lu)" filled in.
    QString text() const;

    QSize sizeHint() const override { return {150, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QImage m_icon;
    QString m_baseTitle;
    unsigned long m_count = 0;
    bool m_selected = false;
    THAutoAddHeaderButtonDelegate *m_delegate = nullptr;
};
