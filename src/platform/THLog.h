#pragma once

#include <QString>
#include <functional>

// The one logging function. Lines are free text that start with a bracketed area tag
// ("[Core] ...", "[Parser] ..."); there are no levels.
void THLog(const QString &line);

namespace THLogging {
// Replaces where log lines go (stderr by default); tests use it to read what was logged.
// Passing an empty function restores stderr. Returns the previous sink.
using Sink = std::function<void(const QString &)>;
Sink setSink(Sink sink);
}
