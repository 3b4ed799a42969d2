#pragma once

#include "THImageView.h"

#include <QList>
#include <QString>
#include <functional>
#include <utility>

class THError;
class THManagedObject;

// The picture well of a catalogue edit panel: the picture of the objects selected in the panel's
// view, each object's file named by its imageKey in the kind's folder (hashKey, when not empty,
// receives the MD5 of the file's logbook picture). Delete takes the selected objects' pictures
// away; a pasted or dropped picture goes to each of them; the preview shows the first one's.
class THSelectionImageView : public THStyledImageView {
    Q_OBJECT
public:
    using Selection = std::function<QList<THManagedObject *>()>;
    using Folder = QString (*)(THError *);

    THSelectionImageView(Selection selection, Folder pictureFolder, QString imageKey, QString hashKey,
                         QWidget *parent = nullptr);

    void deleteKeyPressed() override;
    void changeImageWithPasteboard(const QMimeData *pasteboard) override;
    THQuickLookItem previewPanelItemAtIndex(int index) override;

protected:
    QList<THManagedObject *> selection() const { return m_selection(); }
    QString folder() const { return m_folder(nullptr); }
    // The picture file the preview shows for object and its title there; an empty path when the
    // object (of another kind, or without a picture) has none.
    virtual std::pair<QString, QString> previewOf(THManagedObject *object) const = 0;

private:
    Selection m_selection;
    Folder m_folder;
    QString m_imageKey;
    QString m_hashKey;
};
