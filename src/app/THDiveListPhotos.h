#pragma once

#include <QString>
#include <functional>

class THViewController;

// The dive list's photo operations that opening and dropping files use: adding photo files to
// the selected dives and refreshing the list's photos afterwards. The dive list registers them
// when it can add photos (at start-up, like the content view makers); until then the window
// tells the user that photos cannot be added yet. The dive list controller is handed in (it may
// be null while no dive list was made).
namespace THDiveListPhotos {

struct Operations {
    // A photo file, or with recursive off the photo files directly inside a folder, added to every
    // selected dive.
    std::function<void(THViewController *diveList, const QString &path, bool recursive)> addImagesWithPath;
    // An image file (a dropped picture written to a temporary file) added to every selected dive.
    std::function<void(THViewController *diveList, const QString &path)> addTemporaryImageToSelectedDives;
    // The list's photos shown afresh, once after a batch of additions.
    std::function<void(THViewController *diveList)> updateDatasource;
};

void registerOperations(Operations operations);
void unregisterOperations();
// The registered operations; null when none are.
const Operations *operations();

}
