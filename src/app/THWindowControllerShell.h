#pragma once

// The state of the main window's source list, content area and toolbar controls: the private
// part of THWindowController that its THWindowController+Content and +SourceList sources share.

#include "app/THArrayController.h"
#include "app/THBaseNode.h"
#include "app/THViewController.h"
#include "app/THWindowController.h"

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>
#include <map>
#include <memory>

class QButtonGroup;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class THBonusWindow;
class THSourceListModel;
class THSourceListView;

struct THWindowController::Shell {
    // Content views, one per kind once shown.
    std::map<THViewController::Kind, std::unique_ptr<THViewController>> controllers;
    QStackedWidget *content = nullptr;
    std::unique_ptr<THArrayController> dives;
    std::unique_ptr<THArrayController> divers;
    std::unique_ptr<THArrayController> sites;

    // Toolbar controls and the status area.
    QButtonGroup *segments = nullptr;
    QToolButton *segmentButtons[3] = {nullptr, nullptr, nullptr};
    QToolButton *infoButton = nullptr;
    QToolButton *actionButton = nullptr;
    QToolButton *searchMenuButton = nullptr;
    QLineEdit *searchField = nullptr;
    QMenu *searchMenu = nullptr;
    QPointer<THBonusWindow> bonusWindow;

    // Source list.
    THSourceListView *outlineView = nullptr;
    THSourceListModel *model = nullptr;
    THNodePtr selection;
    // The view's selection is being brought in line with `selection`.
    int syncingView = 0;
    // Collapsed sections are being restored (not a change to store).
    int restoringExpansion = 0;
    qint64 diveLogSortMax = 0;
    bool buildingOutlineView = false;
    // Selections made to find where the next node goes are not the user's choice.
    int selectingInternally = 0;
    bool editingNewPredicateTitle = false;
    bool isAutoAdding = false;
    QTimer rebuildTimer;
    QVariantMap rebuildFlags;
    QHash<QString, QIcon> iconCache;
    QSet<QString> templateIconKeys;
    QList<THNodePtr> dragNodes;

    // Badge counts: their own pool, so that the window can wait for them when it goes.
    QThreadPool badgePool;
    int badgeJobsRunning = 0;
    quint64 badgeRequests = 0;
    // The counts wait for a save being written in the background (they are taken again later).
    bool badgesDeferred = false;
};
