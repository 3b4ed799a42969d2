#pragma once

#include "app/THQuickLookItem.h"

#include <QDialog>
#include <QList>

class QLabel;

// What the preview panel shows: the photo views and image wells that the space bar previews
// offer their items through it.
class THPreviewPanelDataSource {
public:
    virtual ~THPreviewPanelDataSource() = default;
    virtual int numberOfPreviewItemsInPreviewPanel() const = 0;
    virtual THQuickLookItem previewItemAtIndex(int index) const = 0;
};

// The preview panel: a window beside the main window that shows one file of its data source at
// a time, a picture scaled to fit or, for any other file, its name and size. The arrow keys go
// through the items; the space bar and Escape close it. Pictures are read with the bounded image
// reader, so a damaged or huge file shows a note instead of taking the memory.
class THPreviewPanel : public QDialog {
    Q_OBJECT
public:
    explicit THPreviewPanel(QWidget *parent = nullptr);

    // Takes the source's items as they are now (none for a null source) and shows the first.
    void setDataSource(const THPreviewPanelDataSource *source);
    int itemCount() const { return int(m_items.size()); }
    int currentIndex() const { return m_index; }
    void setCurrentIndex(int index);
    // The title shown for the current item, and whether it is shown as a picture.
    QString currentTitle() const;
    bool showsPicture() const { return m_showsPicture; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showCurrent();
    void fitPicture();

    QList<THQuickLookItem> m_items;
    int m_index = -1;
    bool m_showsPicture = false;
    QImage m_picture;
    QLabel *m_view = nullptr;
    QLabel *m_caption = nullptr;
};
