#pragma once

#include <QString>

// Whether a file just copied from the cloud holds a whole picture. JPEG and PNG files are
// walked segment by segment (chunk by chunk) to their end marker, with their dimensions read
// from the frame (header) on the way, so a file cut short is refused without decoding every
// pixel of a large photo. A large file whose header is sound and whose last bytes are its end
// marker is taken as whole without reading between (a copy cut short does not end in one);
// otherwise the whole file is walked. Other formats are decoded. Every length is checked against the
// file's size, and the image reader's allocation limit bounds what a hostile header can ask
// for.
namespace THImageFileCheck {
bool isWholeImage(const QString &path, QString *reason = nullptr);
}
