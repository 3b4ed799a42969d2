// Where the parts of the dive list that are built separately plug in: the profile graph and its
// feed, the photo views and the statistics pane (the inspector and the site menu are in
// THViewControllerDives+Inspector.cpp). Each hook does what the dive list
// itself needs and leaves a clear place for its part.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THSampleUtils+Dive.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "views/profile/THGraphView.h"
#include "views/profile/THProfileFeed.h"

#include <QScopedValueRollback>
#include <QTimer>

// The profile feed: what the graph shows for the selection. An empty list shows why there is
// nothing; nothing selected selects the first listed dive; one dive shows its samples with the
// values worked out from them (ascent, gas, consumption, freedive figures) and the scale tops;
// several dives a summary. The photos of the selection are refreshed on the next turn of the
// event loop, after the graph.
void THViewControllerDives::loadProfile()
{
    THArrayController *dives = divesController();
    if (!dives || m_loadingProfile)
        return;
    // Selecting the first dive below comes back here through the selection; once is enough.
    const QScopedValueRollback<bool> loading(m_loadingProfile, true);
    THGraphView *graph = m_graphView;
    if (dives->count() == 0) {
        m_profileSamples.reset();
        if (graph) {
            graph->setDive(nullptr);
            graph->setPoints(nullptr, {});
            graph->setEmptySubText(QString());
            const qint64 stored =
                managedObjectContext()
                    ? managedObjectContext()->countForFetchRequest(THFetchRequest(THDive::entityName()))
                    : 0;
            graph->setEmptyText(
                THLocalized(stored > 0 ? QStringLiteral("NoMatchingProfiles") : QStringLiteral("NoProfiles")));
        }
        QTimer::singleShot(0, this, [this] { updateDatasource(); });
        return;
    }
    if (dives->selectionIndexes().isEmpty())
        dives->setSelectionIndex(0);
    const QList<THManagedObject *> selected = dives->selectedObjects();
    auto *dive = selected.size() == 1 ? dynamic_cast<THDive *>(selected.first()) : nullptr;
    m_profileSamples = dive ? THSampleUtils::samplesForDive(dive) : THSampleList();
    if (graph) {
        if (dive) {
            graph->setDive(dive);
            THProfileFeed::Result feed;
            if (m_profileSamples && !m_profileSamples->empty()) {
                feed = THProfileFeed::compute(*m_profileSamples, THProfileFeed::input(*dive));
                graph->setBpmMax(feed.maxima.bpmMax);
                graph->setNdtMax(feed.maxima.ndtMax);
                graph->setRmvMax(feed.maxima.rmvMax);
                graph->setTtsMax(feed.maxima.ttsMax);
            }
            graph->setPoints(m_profileSamples, std::move(feed.values));
            graph->setEmptySubText(QString());
            if (!m_profileSamples || m_profileSamples->empty())
                graph->setEmptyText(THLocalized(QStringLiteral("NoData")));
        } else {
            const THProfileFeed::Summary summary =
                selected.isEmpty() ? THProfileFeed::Summary{THLocalized(QStringLiteral("NoDiveSelected")), QString()}
                                   : THProfileFeed::summaryForDives(selected);
            graph->setDive(nullptr);
            graph->setPoints(nullptr, {});
            graph->setEmptyText(summary.text);
            graph->setEmptySubText(summary.subText);
        }
        graph->update();
    }
    updateProfileMaxDepth();
    QTimer::singleShot(0, this, [this] { updateDatasource(); });
}

// The profile's place: the graph, whose failures show in the window.
QWidget *THViewControllerDives::makeProfilePage()
{
    m_graphView = new THGraphView;
    m_graphView->setObjectName(QStringLiteral("profilePage"));
    m_graphView->setErrorHandler([this](const QString &message) {
        if (windowController())
            windowController()->showError(message);
    });
    connect(&THSettings::shared(), &THSettings::valueChanged, this, [this](const QString &key, const QVariant &) {
        if (key == QLatin1String("THPreferenceNormaliseProfileDepths"))
            updateProfileMaxDepth();
    });
    return m_graphView;
}

// The profile graph places its event icons again after a tank row changed.
void THViewControllerDives::checkEvents()
{
    if (m_graphView)
        m_graphView->checkEvents();
}

// The windows attached to the profile graph close when another content view is shown.
void THViewControllerDives::removeWindows()
{
    if (m_graphView) {
        m_graphView->removeAttachedWindows();
        if (QWidget *schedule = m_graphView->decoPopover())
            schedule->close();
    }
}
