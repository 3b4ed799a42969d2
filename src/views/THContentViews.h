#pragma once

// The content views of the main window register here, once at start-up and before the window is
// made, the makers through which the window creates them (THViewController::registerMaker).
namespace THContentViews {
void registerContentViews();
}
