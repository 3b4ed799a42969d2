// The dive list's export and print commands: file exports of the selected dives, the CSV options
// panel, the printouts shown in the print view, and the running totals of dive time the PDF
// reports print.

#include "views/dives/THViewControllerDives.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THCSVExporter.h"
#include "interchange/THExporterDan.h"
#include "interchange/THPDFExporterDives.h"
#include "interchange/THPDFExporterSummary.h"
#include "interchange/THUDCFExporter.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLExporter.h"
#include "model/THDive.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "platform/THError.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "views/dives/THRunningTotals.h"

#include <QPointer>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Settings key for the folder of the file chosen last. exportSelectedToFile writes it and
// startingFolder reads it back for the next file dialog.
const QString defaultSaveDirectoryKey = QStringLiteral("defaultSaveDirectory");

// An unset or empty setting, as before the first export, falls back to the home directory.
QString startingFolder()
{
    const QString folder = THSettings::shared().stringValue(defaultSaveDirectoryKey);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

// The ids keep the order of the given dives, so the order the caller chose is the order the
// exporter receives.
QList<THManagedObjectID> idsOf(const QList<THManagedObject *> &dives)
{
    QList<THManagedObjectID> ids;
    ids.reserve(dives.size());
    for (THManagedObject *dive : dives)
        ids << dive->objectID();
    return ids;
}

// The running totals the printed dives show (all listed dives' without printed), worked out by
// the report on its own thread: every listed dive counts towards them, only the printed ones'
// entries are made. Taken once the window has saved, so that the store holds every listed dive
// as the list shows it; reading them all on the window's thread held it a tenth of a second and
// more in a long logbook.
THPDFExporter::DurationsSource totalsOfPrinted(THArrayController *list, const QList<THManagedObject *> *printed)
{
    // The keys are copied here, on the caller's thread, so that the returned function carries
    // plain integers and touches neither the array controller nor a managed object when it runs
    // later. Without a list controller the vector stays empty.
    std::vector<qint64> listed;
    if (list) {
        listed.reserve(size_t(list->arrangedObjects().size()));
        for (THManagedObject *dive : list->arrangedObjects())
            listed.push_back(dive->primaryKey());
    }
    // The optional keeps two cases apart: a null printed leaves it unset and forKeys gets a null
    // pointer, meaning no restriction, while an empty printed list gives an empty set. With 100
    // dives listed and 3 printed, listed holds 100 keys and wanted holds 3.
    std::optional<QSet<qint64>> wanted;
    if (printed) {
        wanted.emplace();
        for (THManagedObject *dive : *printed)
            wanted->insert(dive->primaryKey());
    }
    // Both collections are moved into the function, so the pointer to the set stays valid for the
    // whole forKeys call, long after this method has returned.
    return [listed = std::move(listed), wanted = std::move(wanted)](THManagedObjectContext &context) {
        return THRunningTotals::forKeys(&context, listed, wanted ? &*wanted : nullptr);
    };
}

}

// The host of one export job: it forwards every report to the dive list and keeps its exporter
// until that job's own completion has been handled, so a later command never drops a running
// job's exporter.
class THDivesExportJob : public QObject, public THExportHost {
public:
    // The list is the QObject parent, which lets stopExportJobs find the job among the children
    // and gives a job that never completes an owner. The exporter is shared with the list's
    // m_exporter.
    THDivesExportJob(THViewControllerDives *list, std::shared_ptr<THExporter> exporter)
        : QObject(list), m_list(list), m_exporter(std::move(exporter))
    {
    }
    // A job let go before its completion (the list is going) stops and is waited for, and
    // reports nothing more to the list.
    ~THDivesExportJob() override
    {
        // Runs after a normal completion too, through the deleteLater in done. m_exporter is
        // released after this body, so the exporter is still alive while it is waited for.
        if (m_exporter)
            m_exporter->stopAndWait();
    }
    // Progress and error reports pass straight through and leave the job in place; the completions
    // below go through done, which also ends the job.
    void didStartExporting() override { m_list->didStartExporting(); }
    void updateProgressBar(const QString &text) override { m_list->updateProgressBar(text); }
    void loadPrintView(const QString &path) override { m_list->loadPrintView(path); }
    void showExportError(const QString &title, const QString &message) override
    {
        m_list->showExportError(title, message);
    }
    // Each completion hands done the pointer to its own host method, so the list receives the same
    // message with the same count and outcome.
    void xmlDidFinishExporting(quint64 n, THExportOutcome o) override
    {
        done(&THExportHost::xmlDidFinishExporting, n, o);
    }
    void udcfDidFinishExporting(quint64 n, THExportOutcome o) override
    {
        done(&THExportHost::udcfDidFinishExporting, n, o);
    }
    void csvDidFinishExporting(quint64 n, THExportOutcome o) override
    {
        done(&THExportHost::csvDidFinishExporting, n, o);
    }
    void uddfDidFinishExporting(quint64 n, THExportOutcome o) override
    {
        done(&THExportHost::uddfDidFinishExporting, n, o);
    }
    void danDidFinishExporting(quint64 n, THExportOutcome o) override
    {
        done(&THExportHost::danDidFinishExporting, n, o);
    }
    void pdfDidFinishExporting(quint64 n, THExportOutcome o) override
    {
        done(&THExportHost::pdfDidFinishExporting, n, o);
    }

private:
    // The member pointer names a virtual method of THExportHost, so the call lands in the list's
    // override. An XML job that wrote 3 dives calls xmlDidFinishExporting(3, Written) on the list,
    // which goes on to finishExport, and only then is the job marked for deletion.
    void done(void (THExportHost::*completion)(quint64, THExportOutcome), quint64 count, THExportOutcome outcome)
    {
        (static_cast<THExportHost *>(m_list)->*completion)(count, outcome);
        // Let go once the exporter's own call has returned.
        deleteLater();
    }
    THViewControllerDives *m_list;
    std::shared_ptr<THExporter> m_exporter;
};

// Deletes every job that is still a child, and each destructor waits for its exporter. Children
// left over would be deleted by QObject's own destructor, when the derived part of the list they
// report to is already gone.
void THViewControllerDives::stopExportJobs()
{
    // Waiting for one job delivers events, which may let another go meanwhile.
    QList<QPointer<THDivesExportJob>> jobs;
    // The jobs are gathered before any is deleted, because deleting a child changes children().
    // The job class has no Q_OBJECT macro, so dynamic_cast is used to recognise it rather than
    // qobject_cast.
    for (QObject *child : children())
        if (auto *job = dynamic_cast<THDivesExportJob *>(child))
            jobs.append(job);
    // A QPointer turns null when its job has gone in the meantime, and deleting null does nothing.
    for (const QPointer<THDivesExportJob> &job : std::as_const(jobs))
        delete job.data();
}

void THViewControllerDives::installExportMenu()
{
    THWindowController *wc = windowController();
    // A filled m_exportActions means the menus exist, so a repeated call adds no second set.
    // Without a window or file menu nothing is marked as done, and a later call can still install
    // them.
    if (!wc || !wc->fileMenu() || !m_exportActions.isEmpty())
        return;
    QMenu *file = wc->fileMenu();
    // Stays null when the file menu has no quit action; Qt then appends the new entries at the end
    // instead of inserting them before it.
    QAction *before = nullptr;
    for (QAction *item : file->actions())
        if (item->objectName() == QStringLiteral("actionQuit"))
            before = item;

    auto *exportMenu = new QMenu(THLocalized(QStringLiteral("MenuExport")), file);
    exportMenu->setObjectName(QStringLiteral("menuExport"));
    // The command string becomes both the object name and the key in m_exportActions.
    // validateExportActions compares those keys, so renaming printBlankLog or printSummary here
    // means changing it there as well. The title is a localization key, not the text shown.
    auto add = [this](QMenu *menu, const char *command, const char *title, void (THViewControllerDives::*slot)()) {
        auto *item = new QAction(THLocalized(QString::fromLatin1(title)), menu);
        item->setObjectName(QString::fromLatin1(command));
        connect(item, &QAction::triggered, this, slot);
        menu->addAction(item);
        m_exportActions.insert(QString::fromLatin1(command), item);
        return item;
    };
    add(exportMenu, "exportXML", "MenuExportXML", &THViewControllerDives::exportXML);
    add(exportMenu, "exportUDCF", "MenuExportUDCF", &THViewControllerDives::exportUDCF);
    add(exportMenu, "exportUDDF", "MenuExportUDDF", &THViewControllerDives::exportUDDF);
    add(exportMenu, "exportSelectedAsCSVFile", "MenuExportCSV", &THViewControllerDives::exportSelectedAsCSVFile);
    add(exportMenu, "exportDAN", "MenuExportDAN", &THViewControllerDives::exportDAN);
    add(exportMenu, "exportPDF", "MenuExportPDF", &THViewControllerDives::exportPDF);

    auto *printMenu = new QMenu(THLocalized(QStringLiteral("MenuPrint")), file);
    printMenu->setObjectName(QStringLiteral("menuPrint"));
    add(printMenu, "printData", "MenuPrintData", &THViewControllerDives::printData);
    add(printMenu, "printSummary", "MenuPrintSummary", &THViewControllerDives::printSummary);
    add(printMenu, "printBlankLog", "MenuPrintBlankLog", &THViewControllerDives::printBlankLog);

    // Each insertion goes directly before the same action, so the calls run in the order the
    // entries appear: Export, Print, then the separator.
    QAction *exportItem = file->insertMenu(before, exportMenu);
    exportItem->setObjectName(QStringLiteral("menuExportItem"));
    QAction *printItem = file->insertMenu(before, printMenu);
    printItem->setObjectName(QStringLiteral("menuPrintItem"));
    file->insertSeparator(before);
    for (QMenu *menu : {file, exportMenu, printMenu})
        connect(menu, &QMenu::aboutToShow, this, &THViewControllerDives::validateExportActions);
    // Sets the first state at once; the connections above only act when a menu is about to open.
    validateExportActions();
}

// Sets every action from three conditions. With five dives listed and none selected, printSummary
// and printBlankLog are enabled and the rest are disabled; while another content view is shown,
// all are disabled. The commands still test their own selection or list when they run.
void THViewControllerDives::validateExportActions()
{
    THWindowController *wc = windowController();
    // Without a window controller the list counts as shown, so the actions then depend on its
    // dives alone.
    const bool shown = !wc || wc->currentViewController() == this;
    const bool selected = shown && !selectedDives().isEmpty();
    const bool listed = shown && divesController() && !divesController()->arrangedObjects().isEmpty();
    for (auto it = m_exportActions.cbegin(); it != m_exportActions.cend(); ++it) {
        bool enabled = selected;
        if (it.key() == QStringLiteral("printBlankLog"))
            enabled = shown;
        else if (it.key() == QStringLiteral("printSummary"))
            enabled = listed;
        it.value()->setEnabled(enabled);
    }
}

// Reads the selection by row so that the output follows the list from top to bottom, whatever
// order the indexes come in: rows 7, 2 and 5 give the dives at 2, 5 and 7. A row outside the
// arranged dives is skipped, so with six dives listed row 7 is dropped.
QList<THManagedObject *> THViewControllerDives::selectedDivesInListOrder() const
{
    THArrayController *dives = divesController();
    if (!dives)
        return {};
    QList<int> rows = dives->selectionIndexes();
    std::sort(rows.begin(), rows.end());
    QList<THManagedObject *> ordered;
    const QList<THManagedObject *> &arranged = dives->arrangedObjects();
    for (int row : rows)
        if (row >= 0 && row < arranged.size())
            ordered << arranged.at(row);
    return ordered;
}

namespace {

// Saves the logbook before a job takes dives over: every dive handed over then has a permanent id
// the job's own context can fetch, and the output holds every edit. A failed save stops the job,
// since it would otherwise leave out the unsaved dives without a word; the window shows the error.
bool saveBeforeHandingOver(THWindowController *window, THManagedObjectContext *context)
{
    // Nothing to save counts as success, and so does a missing context, so the caller carries on.
    if (!context || !context->hasChanges())
        return true;
    if (window)
        return window->saveAction();
    // Without a window there is nobody to show the error to, so it goes to the log and the caller
    // gets false.
    THError error;
    if (context->save(&error))
        return true;
    THLog(QStringLiteral("Save Failed: %1").arg(error.toString()));
    return false;
}

}

// The common path of all file exports: check the selection, ask for a path, save, collect the ids,
// then create and start the exporter. make runs after the save, so it may read permanent keys.
// start casts the exporter back without a check, so both functions must name the same class.
void THViewControllerDives::exportSelectedToFile(
    const QString &extension, const QString &message, const std::function<std::shared_ptr<THExporter>()> &make,
    const std::function<bool(THExporter &, const QString &, const QList<THManagedObjectID> &)> &start)
{
    if (selectedDives().isEmpty())
        return;
    // An empty path ends the command before a setting is changed or the logbook is saved.
    const QString path = THUtilities::getTargetFilenameWithExtension(extension, startingFolder(), message);
    if (path.isEmpty())
        return;
    // Stores the folder without the file name: for /home/a/dives.xml it keeps /home/a. This
    // happens before the save, so the folder is remembered even when the save fails.
    THSettings::shared().setValue(defaultSaveDirectoryKey, QFileInfo(path).absolutePath());
    if (!saveBeforeHandingOver(windowController(), managedObjectContext()))
        return;
    // The selection is read here, after the file dialog and the save, so the ids are those of the
    // dives selected now.
    const QList<THManagedObjectID> ids = idsOf(selectedDivesInListOrder());
    std::shared_ptr<THExporter> exporter = make();
    m_exporter = exporter;
    // The job must be in place before start, since the exporter's reports go to it. It is not kept
    // in a variable, because its parent and its own completion see to its deletion.
    exporter->setController(new THDivesExportJob(this, exporter));
    if (THWindowController *wc = windowController())
        exporter->setPsc(wc->persistentStoreCoordinator());
    start(*exporter, path, ids);
}

// The pattern of the exports below: an extension, a message, a function that makes the exporter
// and one that starts it. The cast holds because the function before it made exactly this class.
void THViewControllerDives::exportXML()
{
    exportSelectedToFile(
        QStringLiteral("xml"), THLocalized(QStringLiteral("SaveFilenameMessage")),
        [] { return std::make_shared<THXMLExporter>(); },
        [](THExporter &e, const QString &path, const QList<THManagedObjectID> &ids) {
            return static_cast<THXMLExporter &>(e).exportXMLWithFilename(path, ids);
        });
}

void THViewControllerDives::exportUDCF()
{
    exportSelectedToFile(
        QStringLiteral("udcf"), THLocalized(QStringLiteral("SaveFilenameMessage")),
        [] { return std::make_shared<THUDCFExporter>(); },
        [](THExporter &e, const QString &path, const QList<THManagedObjectID> &ids) {
            return static_cast<THUDCFExporter &>(e).exportUDCFWithFilename(path, ids);
        });
}

void THViewControllerDives::exportUDDF()
{
    exportSelectedToFile(
        QStringLiteral("uddf"), THLocalized(QStringLiteral("SaveFilenameMessage")),
        [] { return std::make_shared<THUDDFExporter>(); },
        [](THExporter &e, const QString &path, const QList<THManagedObjectID> &ids) {
            return static_cast<THUDDFExporter &>(e).exportUDDFWithFilename(path, ids);
        });
}

void THViewControllerDives::exportDAN()
{
    exportSelectedToFile(
        QStringLiteral("zip"), THLocalized(QStringLiteral("SaveFilenameMessageDAN")),
        [] { return std::make_shared<THExporterDan>(); },
        [](THExporter &e, const QString &path, const QList<THManagedObjectID> &ids) {
            return static_cast<THExporterDan &>(e).exportWithFilename(path, ids);
        });
}

void THViewControllerDives::exportPDF()
{
    exportSelectedToFile(
        QStringLiteral("pdf"), THLocalized(QStringLiteral("SaveFilenameMessage")),
        [this] {
            // Built inside the factory because the keys for the totals must be read after the save
            // that exportSelectedToFile does. The selected dives are the printed ones, while every
            // listed dive counts towards the totals.
            auto pdf = std::make_shared<THPDFExporterDives>();
            const QList<THManagedObject *> printed = selectedDivesInListOrder();
            pdf->setDurationsSource(totalsOfPrinted(divesController(), &printed));
            return pdf;
        },
        [](THExporter &e, const QString &path, const QList<THManagedObjectID> &ids) {
            return static_cast<THPDFExporterDives &>(e).exportPDFWithFilename(path, ids);
        });
}

// Builds the panel on first use and afterwards only refreshes and shows it. The export itself
// starts from the panel's accepted signal, in exportCSVWithFields.
void THViewControllerDives::exportSelectedAsCSVFile()
{
    if (selectedDives().isEmpty())
        return;
    if (!m_csvPanel) {
        m_csvPanel = new QDialog(view()->window());
        m_csvPanel->setObjectName(QStringLiteral("csvPanel"));
        m_csvPanel->setWindowTitle(THLocalized(QStringLiteral("CSVPanelTitle")));
        auto *layout = new QVBoxLayout(m_csvPanel);
        auto *grid = new QGridLayout;
        // This exporter writes nothing; it is made for its key map, which gives each column's
        // settings key and label.
        const THCSVExporter columns;
        int index = 0;
        // Rounds up so that the boxes fit in at most four grid columns. With 30 keys it is (30 +
        // 3) / 4 = 8 rows, and index 9 lands in row 1, column 1. With no keys it is 0, but then
        // the loop that divides by it does not run.
        const int perColumn = (int(columns.keyMap().size()) + 3) / 4;
        for (auto it = columns.keyMap().cbegin(); it != columns.keyMap().cend(); ++it, ++index) {
            auto *box = new QCheckBox(it.value(), m_csvPanel);
            const QString key = it.key();
            // The object name doubles as the settings key; the refresh loop further down relies on
            // it to find each box's value.
            box->setObjectName(key);
            box->setChecked(THSettings::shared().boolValue(key));
            // Connected after the first setChecked, so filling in the box writes nothing back.
            // Every later toggle is stored at once, which means that Cancel closes the panel but
            // keeps the ticks.
            connect(box, &QCheckBox::toggled, m_csvPanel, [key](bool on) { THSettings::shared().setValue(key, on); });
            grid->addWidget(box, index % perColumn, index / perColumn);
        }
        layout->addLayout(grid);
        auto *buttons = new QDialogButtonBox(m_csvPanel);
        QPushButton *exportButton =
            buttons->addButton(THLocalized(QStringLiteral("CSVPanelExport")), QDialogButtonBox::AcceptRole);
        exportButton->setObjectName(QStringLiteral("csvExportButton"));
        buttons->addButton(QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &THViewControllerDives::exportCSVWithFields);
        connect(buttons, &QDialogButtonBox::rejected, m_csvPanel, &QDialog::hide);
        layout->addWidget(buttons);
    }
    // The boxes follow settings changed elsewhere since the panel was last open.
    for (QCheckBox *box : m_csvPanel->findChildren<QCheckBox *>())
        box->setChecked(THSettings::shared().boolValue(box->objectName()));
    // The panel is shown without blocking, so this call returns at once and the user can go on
    // using the list behind it.
    m_csvPanel->show();
    m_csvPanel->raise();
    m_csvPanel->activateWindow();
}

// The selection may have changed while the panel was open, so exportSelectedToFile checks and
// reads it anew. The panel is hidden first, so that it does not stand beside the file dialog.
void THViewControllerDives::exportCSVWithFields()
{
    if (m_csvPanel)
        m_csvPanel->hide();
    exportSelectedToFile(
        QStringLiteral("csv"), THLocalized(QStringLiteral("SaveFilenameMessage")),
        [] { return std::make_shared<THCSVExporter>(); },
        [](THExporter &e, const QString &path, const QList<THManagedObjectID> &ids) {
            return static_cast<THCSVExporter &>(e).exportCSVWithFilename(path, ids);
        });
}

QString THViewControllerDives::newPrintoutPath()
{
    // Each printout has a folder of its own, so a new one never overwrites the file a running job
    // writes or the print view shows. The folders go when the dive list does.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/Thalvon-print-XXXXXX"));
    if (!folder.isValid())
        return QDir::temp().filePath(QStringLiteral("Thalvon-Dives.pdf"));
    // QTemporaryDir would otherwise delete the folder when this local object goes out of scope,
    // before the exporter has written to it. The path is recorded in m_printoutFolders instead.
    folder.setAutoRemove(false);
    m_printoutFolders << folder.path();
    return QDir(folder.path()).filePath(QStringLiteral("Thalvon-Dives.pdf"));
}

// The common end of the three print commands. It does not save, so a caller that hands over dives
// must have done so already. The exporter has to be a THPDFExporter, since the cast is not
// checked.
void THViewControllerDives::startPrintout(std::shared_ptr<THExporter> exporter, const QList<THManagedObjectID> &ids)
{
    auto *pdf = static_cast<THPDFExporter *>(exporter.get());
    m_exporter = exporter;
    exporter->setController(new THDivesExportJob(this, exporter));
    if (THWindowController *wc = windowController())
        exporter->setPsc(wc->persistentStoreCoordinator());
    pdf->setNotify(true);
    pdf->exportPDFWithFilename(newPrintoutPath(), ids);
}

// A blank log takes no dives from the store, so it needs no selection, no save and no totals, and
// the id list is empty.
void THViewControllerDives::printBlankLog()
{
    auto pdf = std::make_shared<THPDFExporterDives>();
    pdf->setCreateBlank(true);
    startPrintout(pdf, {});
}

void THViewControllerDives::printData()
{
    if (selectedDives().isEmpty())
        return;
    if (!saveBeforeHandingOver(windowController(), managedObjectContext()))
        return;
    // One list serves both the totals and the ids, so the dives with a totals entry are exactly
    // the dives printed.
    const QList<THManagedObject *> printed = selectedDivesInListOrder();
    auto pdf = std::make_shared<THPDFExporterDives>();
    pdf->setDurationsSource(totalsOfPrinted(divesController(), &printed));
    startPrintout(pdf, idsOf(printed));
}

// Works on the whole list as arranged, not on the selection. The null argument leaves the totals
// unrestricted, so each listed dive can have its entry.
void THViewControllerDives::printSummary()
{
    if (!divesController() || divesController()->arrangedObjects().isEmpty())
        return;
    if (!saveBeforeHandingOver(windowController(), managedObjectContext()))
        return;
    auto pdf = std::make_shared<THPDFExporterSummary>();
    pdf->setDurationsSource(totalsOfPrinted(divesController(), nullptr));
    startPrintout(pdf, idsOf(divesController()->arrangedObjects()));
}

// Works the totals out directly, on the caller's thread and from the list's own objects, whereas
// totalsOfPrinted hands out a function to be run later from keys.
QHash<QString, QVariantMap> THViewControllerDives::runningTotalsForDivers() const
{
    if (!divesController())
        return {};
    return THRunningTotals::forDives(managedObjectContext(), divesController()->arrangedObjects());
}

// Turns an outcome into status text for all export kinds. The two names are localization keys, for
// one dive and for several.
void THViewControllerDives::finishExport(quint64 count, THExportOutcome outcome, const char *one, const char *several)
{
    QString text;
    switch (outcome) {
    case THExportOutcome::Written:
        // Counts of 0 and 1 take the first text, which gets no number; from 2 on the count is put
        // into the second text's placeholder.
        text = count < 2 ? THLocalized(QString::fromLatin1(one)) : THLocalized(QString::fromLatin1(several)).arg(count);
        break;
    case THExportOutcome::Failed:
        text = THLocalized(QStringLiteral("ExportFailed"));
        break;
    case THExportOutcome::Cancelled:
        text = THLocalized(QStringLiteral("ExportCancelled"));
        break;
    }
    // The progress indicator is stopped for every outcome, so a failed or cancelled job does not
    // leave it running.
    if (THWindowController *wc = windowController()) {
        wc->updateStatusBarLabelWithString(text);
        wc->stopProgressIndicator();
    }
    // A desktop notification is posted for written output alone; the other outcomes change just
    // the status bar here.
    if (outcome == THExportOutcome::Written)
        THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ExportComplete")), text);
}

void THViewControllerDives::xmlDidFinishExporting(quint64 count, THExportOutcome outcome)
{
    finishExport(count, outcome, "XMLExportCompleteOne", "XMLExportComplete");
}

void THViewControllerDives::udcfDidFinishExporting(quint64 count, THExportOutcome outcome)
{
    finishExport(count, outcome, "UDCFExportCompleteOne", "UDCFExportComplete");
}

void THViewControllerDives::csvDidFinishExporting(quint64 count, THExportOutcome outcome)
{
    finishExport(count, outcome, "CSVExportCompleteOne", "CSVExportComplete");
}

void THViewControllerDives::uddfDidFinishExporting(quint64 count, THExportOutcome outcome)
{
    finishExport(count, outcome, "UDDFExportCompleteOne", "UDDFExportComplete");
}

void THViewControllerDives::danDidFinishExporting(quint64 count, THExportOutcome outcome)
{
    finishExport(count, outcome, "DANExportCompleteOne", "DANExportComplete");
}

void THViewControllerDives::pdfDidFinishExporting(quint64 count, THExportOutcome outcome)
{
    finishExport(count, outcome, "PDFExportCompleteOne", "PDFExportComplete");
}
