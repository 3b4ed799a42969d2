#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// One pane of the preferences window. The preferences controller shows the pane's view below
// its toolbar, whose item for the pane carries the title and the image; the view's size hint
// decides the window's size while the pane is shown. A pane is owned by the preferences
// controller once it is handed over (setModules); its view lives as long as the pane.
class PWPreferencesModule : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The view goes with the pane, wherever the window put it.
    ~PWPreferencesModule() override { delete m_view; }

    // The toolbar item's label and the window's title while the pane is shown.
    virtual QString title() const = 0;
    // The pane's unique name: its toolbar item's name and the value remembered as the last
    // shown pane.
    virtual QString identifier() const = 0;
    virtual QIcon image() const = 0;
    // The pane's content, made on first use.
    QWidget *view()
    {
        if (!m_view)
            m_view = makeView();
        return m_view;
    }
    // Sent just before the pane is shown.
    virtual void willBeDisplayed() {}

protected:
    // Makes the pane's content (called once, by view()).
    virtual QWidget *makeView() = 0;

private:
    QPointer<QWidget> m_view;
};
