#pragma once

#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THUtilities+Store.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include <gtest/gtest.h>
#include <memory>

namespace THTest {

// A window on its own connection to the logbook file, which waits for a file another program
// holds only briefly (50 ms) before its read fails.
inline std::unique_ptr<THWindowController> quickToGiveUp(const THPersistentStoreCoordinatorPtr &coordinator)
{
    auto own = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    QVariantMap options = THUtilities::storeOptions();
    options.insert(THStoreOption::BusyTimeout, 50);
    THError error;
    EXPECT_TRUE(own->addPersistentStore(coordinator->storePath(), options, &error)) << error.toString().toStdString();
    return std::make_unique<THWindowController>(nullptr, own);
}

} // namespace THTest
