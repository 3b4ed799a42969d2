#pragma once

#include "views/catalogue/photos/THViewControllerPhotoBrowser.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QList>
#include <memory>

class QMenu;
class THDiveImage;

// The Photos tab: the photo grid of the edited dives' photos. Dropped files go to the dive list
// (the delegate), reordering numbers the photos' positions, deleting asks first (the files go
// once the deletion can no longer be undone), and the context menu offers "Identifty Critters"
// and "Delete Selected".
class THInspectorPhotosTab : public QObject, public THInspectorTab, public THViewControllerPhotoBrowserDelegate {
    Q_OBJECT
public:
    explicit THInspectorPhotosTab(THViewControllerInspector *inspector);
    ~THInspectorPhotosTab() override;

    QWidget *page() override;
    // The edited dives' photos in the dive list's order.
    void refresh() override;
    THViewControllerPhotoBrowser *photoBrowser() const { return m_browser.get(); }
    void setImages(const QList<THDiveImage *> &images);

    // Deletes the grid's selected photos after confirmation (one undo step; saved).
    bool deleteSelectedImages();
    // The selected photos to the identification panel (nothing without a selection or a panel).
    void identifyCritters();
    // The grid's context menu (owned by the caller).
    QMenu *contextMenu();

    // THViewControllerPhotoBrowserDelegate
    bool photoBrowserDidRightClickImage(THViewControllerPhotoBrowser *browser, THDiveImage *image,
                                        const QPoint &globalPos) override;
    bool photoBrowserDidPressDelete(THViewControllerPhotoBrowser *browser) override;
    bool photoBrowserDidDropImages(THViewControllerPhotoBrowser *browser, const QList<QUrl> &urls, int index) override;
    bool photoBrowserDidRearrangeImages(THViewControllerPhotoBrowser *browser) override;

private:
    bool save();

    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    std::unique_ptr<THViewControllerPhotoBrowser> m_browser;
};
