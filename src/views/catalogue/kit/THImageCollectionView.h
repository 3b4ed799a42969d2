#pragma once

#include "app/THPreviewPanel.h"

#include <QListView>

class THImageCollectionView;
class THPreviewPanelControl;

// What the owner of an image grid hears from its keys.
class THImageCollectionViewDelegate {
public:
    virtual ~THImageCollectionViewDelegate() = default;
    // Delete or Backspace was pressed in the grid. False when the delegate does not answer it
    // (the key then goes on to the grid).
    virtual bool deleteKeyPressed(THImageCollectionView *grid) { return false; }
};

// A grid of pictures whose space bar shows them in the preview panel (the items come from its
// preview source) and whose delete keys go to its delegate; every other key moves through the
// grid as usual.
class THImageCollectionView : public QListView, public THPreviewPanelDataSource {
    Q_OBJECT
public:
    explicit THImageCollectionView(QWidget *parent = nullptr);

    THImageCollectionViewDelegate *gridDelegate() const { return m_gridDelegate; }
    void setGridDelegate(THImageCollectionViewDelegate *delegate) { m_gridDelegate = delegate; }
    void setPreviewSource(const THPreviewPanelDataSource *source) { m_previewSource = source; }

    int numberOfPreviewItemsInPreviewPanel() const override;
    THQuickLookItem previewItemAtIndex(int index) const override;
    // The grid's hold on the preview panel (the space bar toggles it with the grid's items).
    THPreviewPanelControl *previewControl() const { return m_preview; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    THImageCollectionViewDelegate *m_gridDelegate = nullptr;
    const THPreviewPanelDataSource *m_previewSource = nullptr;
    THPreviewPanelControl *m_preview = nullptr;
};
