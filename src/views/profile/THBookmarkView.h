#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

class QLabel;
class QLineEdit;
class THEvent;

// The content of an event icon's bubble: the event's name in one field (editable for events the
// user may name, fixed for gas switches), or a photo with the names of its critters over its
// bottom edge.
//
// Editing writes every change into the event's `detail` at once, in the event's context, without
// saving. However many keystrokes it takes, the renaming is one undo step, recorded when the
// editing ends (finishEditing, also when the view goes).
class THBookmarkView : public QWidget {
    Q_OBJECT
public:
    explicit THBookmarkView(QWidget *parent = nullptr);
    ~THBookmarkView() override;

    THEvent *event() const { return m_event; }
    void setEvent(THEvent *event);

    // A 200 x 17 field showing text, editable or not.
    void showText(const QString &text, bool editable);
    // The photo at size (1 point inside the view), the caption over its bottom when not empty.
    void showPhoto(const QImage &photo, const QSize &size, const QString &caption);

    QLineEdit *textField() const { return m_field; }
    QLabel *imageView() const { return m_image; }
    QLabel *captionLabel() const { return m_caption; }

    // The field's text became text: the event's detail follows.
    void controlTextDidChange(const QString &text);
    // Ends an editing: the renaming becomes one undo step.
    void finishEditing();

private:
    THEvent *m_event = nullptr;
    QLineEdit *m_field = nullptr;
    QLabel *m_image = nullptr;
    QLabel *m_caption = nullptr;
    // The detail before the first keystroke of the editing under way.
    bool m_editing = false;
    QVariant m_originalDetail;
};
