#include "THContentViews.h"

#include "app/THViewController.h"

namespace THContentViews {

void registerContentViews()
{
    // Each content view adds its maker here as it is built; a kind without one shows a page
    // saying so.
}

}
