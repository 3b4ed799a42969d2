#pragma once

#include "app/THPreviewPanel.h"
#include "app/THQuickLookItem.h"
#include "platform/THError.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QMimeData;
class THImageView;
class THManagedObject;
class THPreviewPanelControl;

// What the owner of an image well hears from it.
class THImageViewDelegate {
public:
    virtual ~THImageViewDelegate() = default;
    // The well was double-clicked. False when the delegate does not answer it.
    virtual bool imageViewDoubleClicked(THImageView *well) { return false; }
};

// The image well of the catalogue's edit panels: it shows the picture of the objects selected in
// its kind's view and changes it. A picture pasted into the well or dropped on it (a picture file
// or picture data) is stored for the selected objects (changeImageWithPasteboard); Delete or
// Backspace removes their picture (deleteKeyPressed); the space bar shows the picture in the
// preview panel; a double click goes to the delegate. Each kind's well overrides the three
// operations that know its objects; the base only logs.
//
// storePicture and removePicture do the work the kinds share: the new picture is written as a
// new file before the old one is given up, the old file is removed only once the change is saved
// (not when it was undone before), and the change of all selected objects is one undo step.
class THImageView : public QWidget, public THPreviewPanelDataSource {
    Q_OBJECT
public:
    explicit THImageView(QWidget *parent = nullptr);
    ~THImageView() override;

    // The picture shown (null: none).
    const QImage &image() const { return m_image; }
    void setImage(const QImage &image);
    // Shows the picture in the file, read off the GUI thread; none for an empty path. A later
    // call or setImage wins over a read still on its way.
    void setImageFromFile(const QString &path);
    // True while a picture asked for by setImageFromFile is on its way.
    bool isLoadingImage() const { return !m_loadingPath.isEmpty(); }

    THImageViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(THImageViewDelegate *delegate) { m_delegate = delegate; }

    // ---- What each kind's well does ------------------------------------------------------------
    virtual void deleteKeyPressed();
    virtual void changeImageWithPasteboard(const QMimeData *pasteboard);
    // The preview item of the well's picture (an item without a URL when there is none).
    virtual THQuickLookItem previewPanelItemAtIndex(int index);

    // Pastes the clipboard's picture (changeImageWithPasteboard with the clipboard).
    void paste();

    // Writes the pasteboard's picture as a new file in folder named baseName: the first picture
    // file among its files is copied there with its own extension; otherwise picture data is
    // written as a JPEG of the best quality ("jpg"). The full path, or empty (with *error) when
    // the pasteboard has no picture, the file is not a picture the image reader reads, its
    // extension is not one of a picture format, or the copy or write fails; nothing is left
    // behind then.
    static QString createFileAtPath(const QString &folder, const QString &baseName, const QMimeData *pasteboard,
                                    THError *error = nullptr);

    // ---- Preview panel --------------------------------------------------------------------------
    // Shows the picture in the preview panel, or hides the panel.
    void togglePreviewPanel();
    // The panel while the well controls it (else null) and the item it shows.
    THPreviewPanel *previewPanel() const;
    const THQuickLookItem &previewItem() const { return m_previewItem; }
    void setPreviewItem(const THQuickLookItem &item) { m_previewItem = item; }
    int numberOfPreviewItemsInPreviewPanel() const override { return 1; }
    THQuickLookItem previewItemAtIndex(int index) const override;

    QSize sizeHint() const override { return {200, 150}; }

    // The name storePicture gives new files: "%1" (the default) is a new unique identifier;
    // "%1_front" adds a suffix.
    void setFileNameFormat(const QString &format) { m_fileNameFormat = format; }

protected:
    // The work the kinds' wells share. storePicture: for each object in turn a new file in
    // folder from the pasteboard (a new unique name), which the object's key then names; the
    // object's old file (unless another object of its entity names it too) goes once the change
    // is saved; hashKey, when given, receives the MD5 of the picture's logbook PNG; after runs
    // for each changed object with the picture. Stops at the first object for which no picture
    // could be made. One undo step named actionName. The picture, shown in the well; null when
    // nothing changed.
    QImage storePicture(const QList<THManagedObject *> &objects, const QString &key, const QString &folder,
                        const QMimeData *pasteboard, const QString &hashKey = QString(),
                        const std::function<void(THManagedObject *, const QImage &)> &after = {});
    // Takes the picture of each object away (its file goes once the change is saved), as one
    // undo step; the number of objects that had one.
    int removePicture(const QList<THManagedObject *> &objects, const QString &key, const QString &folder);

    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    static bool canTakePasteboard(const QMimeData *mime);

    QImage m_image;
    QString m_fileNameFormat = QStringLiteral("%1");
    QString m_loadingPath;
    THImageViewDelegate *m_delegate = nullptr;
    mutable THQuickLookItem m_previewItem;
    THPreviewPanelControl *m_preview = nullptr;
};

// The rounded well of the sites, gear, groups, critters and certification cards: the picture
// fitted into the well (enlarged or reduced, proportions kept) inside a rounded frame, or its
// empty text ("DragImageHere") when there is none.
class THStyledImageView : public THImageView {
    Q_OBJECT
public:
    explicit THStyledImageView(QWidget *parent = nullptr);
    QString emptyText() const { return m_emptyText; }
    void setEmptyText(const QString &text);
    // Where the picture is drawn in a well of size for a picture of imageSize.
    static QRectF pictureRect(const QSizeF &bounds, const QSizeF &imageSize);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_emptyText;
};
