#pragma once

#include "THAutoAddHeaderButton.h"
#include "THAutoAddResult.h"
#include "THAutoAddScanner.h"

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QStringList>
#include <QMutex>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QThread;
class QTimer;
class THAutoAddTableModel;
class THManagedObject;
class THManagedObjectContext;

// The window of an automatic adding of photos, shown as a sheet of the main window: four filter
// buttons (All, Added, Replaced, Skipped with their counts) over the list of every image file
// with its thumbnail, its outcome and where it went. The scan starts when the window is set up
// (windowDidLoad) and runs on a worker with its own context, whose save is merged into the main
// context; rows arrive as the files are done. Cancel stops after the file in hand and keeps what
// was done; Close is enabled at the end.
class THViewControllerAutoAdd : public QDialog, public THAutoAddHeaderButtonDelegate {
    Q_OBJECT
public:
    explicit THViewControllerAutoAdd(QWidget *parent = nullptr);
    // Stops the scan (after the file in hand) and waits for it.
    ~THViewControllerAutoAdd() override;

    // Inputs, set before windowDidLoad.
    void setPaths(const QStringList &paths) { m_paths = paths; }
    const QStringList &paths() const { return m_paths; }
    void setOffset(qint64 seconds) { m_offset = seconds; }
    qint64 offset() const { return m_offset; }
    void setFilterDiver(THManagedObject *diver) { m_filterDiver = diver; }
    THManagedObject *filterDiver() const { return m_filterDiver; }
    void setManagedObjectContext(THManagedObjectContext *context) { m_context = context; }
    THManagedObjectContext *managedObjectContext() const { return m_context; }
    // Stands in for the scan context's save (tests make it fail).
    void setSaver(THAutoAddScanner::Saver saver) { m_saver = std::move(saver); }

    // Builds the window and starts the scan (once).
    void windowDidLoad();
    bool isScanning() const { return m_scanning; }
    void cancelScan();

    // Results in arrival order and the ones the selected filter shows (indexes into images).
    const QList<THAutoAddResult> &images() const { return m_images; }
    const QList<int> &filteredImages() const { return m_filtered; }
    unsigned long totalAdded() const { return m_totalAdded; }
    unsigned long totalReplaced() const { return m_totalReplaced; }
    unsigned long totalSkipped() const { return m_totalSkipped; }
    QSize thumbnailSize() const { return m_thumbnailSize; }

    // Files a result (GUI thread): counters, list, one table row when the filter shows it.
    void addImage(const THAutoAddResult &result);
    void updateFilteredImages();
    void updateStatus();
    void finishedScanning(const QString &saveError = QString());
    void buttonWasClicked(THAutoAddHeaderButton *button) override;

    // The three text lines under the file name of a result, as the details column shows them.
    struct Details {
        QString filename;
        QString line1, line2, line3;
        bool critterLine = false;
    };
    Details detailsForRow(int row) const;
    // The critters of a result: their display names joined by ", " (the icon leads the line).
    QString critterStringForRow(const THAutoAddResult &result) const;
    // The status column's image name for a status.
    static QString statusIconName(unsigned status);

    THAutoAddHeaderButton *buttonAll() const { return m_buttonAll; }
    THAutoAddHeaderButton *buttonAdded() const { return m_buttonAdded; }
    THAutoAddHeaderButton *buttonReplaced() const { return m_buttonReplaced; }
    THAutoAddHeaderButton *buttonSkipped() const { return m_buttonSkipped; }
    QTableView *tableView() const { return m_table; }
    QPushButton *buttonClose() const { return m_buttonClose; }
    QPushButton *buttonCancel() const { return m_buttonCancel; }
    QProgressBar *progressBar() const { return m_progress; }
    QString saveError() const { return m_saveError; }

    // The Close button: ends the sheet with code 1.
    void close();

Q_SIGNALS:
    void resultFiled(int index);
    void scanFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setThumbnail(int index, const QImage &thumbnail);
    bool passesFilter(const THAutoAddResult &result) const;

    QStringList m_paths;
    qint64 m_offset = 0;
    THManagedObject *m_filterDiver = nullptr;
    THManagedObjectContext *m_context = nullptr;
    THAutoAddScanner::Saver m_saver;

    QList<THAutoAddResult> m_images;
    QList<int> m_filtered;
    QLocale m_dateFormatter;
    unsigned long m_totalAdded = 0;
    unsigned long m_totalReplaced = 0;
    unsigned long m_totalSkipped = 0;
    QSize m_thumbnailSize;
    QString m_saveError;

    // What the scan reports waits here until the GUI thread takes it in, a few milliseconds' worth
    // per turn, so a burst of results never holds the window up.
    void post(std::function<void()> work);
    void drainInbox();
    QMutex m_inboxMutex;
    std::deque<std::function<void()>> m_inbox;
    QTimer *m_inboxTimer = nullptr;
    std::optional<std::pair<int, int>> m_pendingProgress;

    bool m_loaded = false;
    bool m_scanning = false;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_cancel{false};

    THAutoAddHeaderButton *m_buttonAll = nullptr;
    THAutoAddHeaderButton *m_buttonAdded = nullptr;
    THAutoAddHeaderButton *m_buttonReplaced = nullptr;
    THAutoAddHeaderButton *m_buttonSkipped = nullptr;
    THAutoAddHeaderButton *m_selectedButton = nullptr;
    QTableView *m_table = nullptr;
    THAutoAddTableModel *m_model = nullptr;
    QPushButton *m_buttonClose = nullptr;
    QPushButton *m_buttonCancel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_progressLabel = nullptr;

    friend class THAutoAddTableModel;
};
