#pragma once

#include "app/THViewController.h"

// Stands in for a content view whose controller this build does not have yet: its page names
// the view and says that it is not available; every message to it does nothing.
class THViewControllerNotBuilt : public THViewController {
    Q_OBJECT
public:
    explicit THViewControllerNotBuilt(Kind kind);
    // The localised name of the view the page stands for.
    static QString viewName(Kind kind);

protected:
    QWidget *loadView() override;

private:
    Kind m_standsFor;
};
