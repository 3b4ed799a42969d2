// The application tests run without the content views (they live in a layer above the shell), so
// the window would find no maker for a kind it loads. Before every test, each kind that no test
// registered gets a plain controller: an empty page that answers nothing, as a view without
// operations does. A test that registers its own maker replaces it for its run.

#include "app/THViewController.h"

#include <gtest/gtest.h>

namespace {

class StandInViews : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        using ViewKind = THViewController::Kind;
        for (ViewKind kind : {ViewKind::Dives, ViewKind::Gear, ViewKind::Sites, ViewKind::Certifications,
                              ViewKind::Critters, ViewKind::Divers, ViewKind::PhoneSync})
            if (!THViewController::hasMaker(kind))
                THViewController::registerMaker(kind, [] { return std::make_unique<THViewController>(); });
    }
};

[[maybe_unused]] const bool standInsListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StandInViews);
    return true;
}();

}
