#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QKeyEvent;
class THPreviewPanel;
class THPreviewPanelDataSource;

// A view's hold on the application's one preview panel (the stand-in for Quick Look): the space
// bar toggles the panel through the application's delegate with the view's items, and while the
// panel shows them the view "controls" it — it may move the panel to another item, reload it,
// and see the keys pressed in it — until the panel is hidden.
class THPreviewPanelControl : public QObject {
    Q_OBJECT
public:
    explicit THPreviewPanelControl(QObject *parent = nullptr);
    ~THPreviewPanelControl() override;

    // Shows the panel with the items of source (a THPreviewPanelDataSource), or hides it when it
    // is shown. True when the panel is now shown and controlled.
    bool toggle(QObject *source);
    bool inControl() const { return m_panel != nullptr; }
    // The panel while in control, else null.
    THPreviewPanel *panel() const { return m_panel; }
    // Gives the panel the source's items again (while in control).
    void reload(const THPreviewPanelDataSource *source);
    // Keys pressed or released in the panel while in control are offered here first; true
    // means handled (the panel does not see it).
    std::function<bool(QKeyEvent *event)> keyFilter;

Q_SIGNALS:
    void controlBegan();
    void controlEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void end();

    QPointer<THPreviewPanel> m_panel;
};
