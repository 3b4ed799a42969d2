#pragma once

// The application's appearance, as the views and the colour palette ask for it.
namespace THUtilities {

// True when the application shows the dark appearance: its palette's window colour is dark
// (lightness below the middle). False when there is no graphical application (tools, tests
// without a GUI application). Asked on the main thread at each call; never cached.
bool isDarkMode();

}
