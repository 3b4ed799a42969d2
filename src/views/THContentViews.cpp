#include "THContentViews.h"

#include "app/THViewController.h"
#include "views/dives/THViewControllerDives.h"
#include "views/statistics/THLineGraph.h"

namespace THContentViews {

void registerContentViews()
{
    // Each content view adds its maker here as it is built; a kind without one shows a page
    // saying so.
    THViewController::registerMaker(THViewController::Kind::Dives,
                                    [] { return std::make_unique<THViewControllerDives>(); });
    // The PDF reports draw their profile graphs with the statistics line graph.
    THLineGraph::installForReports();
}

}
