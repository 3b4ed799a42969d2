#pragma once

// The search field's and the smart-logbook sheet's parts of THWindowController: the editor the
// sheet holds, as the window sees it, and the state the THWindowController+Search*.cpp sources
// share.

#include "app/THSearchFoldedTexts.h"
#include "app/THWindowController.h"
#include "model/THStoreWorkerPool.h"
#include "platform/store/THPredicate.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

class QDialog;
class QScrollArea;

// The smart-logbook editor: rows of criteria making one predicate over dives. The views make
// it (the window only knows this face of it).
class THWindowController::PredicateEditor : public QWidget {
public:
    using QWidget::QWidget;

    // The predicate of the rows (null when there are none).
    virtual THPredicatePtr objectValue() const = 0;
    // Shows a stored predicate as rows; null removes every row.
    virtual void setObjectValue(const THPredicatePtr &predicate) = 0;
    // Every row, compound rows included.
    virtual int numberOfRows() const = 0;
    virtual int rowHeight() const = 0;
    // Appends one criterion row.
    virtual void addRow() = 0;

    // Called whenever rows are added or removed (set by the window).
    std::function<void()> rowsChanged;
};

struct THWindowController::Search {
    // The search waits for the event loop: a newer keystroke replaces a filter not yet run.
    QTimer filterTimer;
    // The text last typed (a field emptied by the program drops a pending filter).
    QString typedText;
    // The dive search last run: its filter, fields, words and the chosen entry's predicate. A
    // search whose words only grow these checks the dives it listed, not the whole logbook.
    THPredicatePtr lastFilter;
    QStringList lastFields;
    QStringList lastWords;
    THPredicatePtr lastEntryPredicate;
    // Raised by every change of the logbook: a dive listed by the last search may no longer
    // match its words (its site renamed), so a search whose words only shrink checks every dive
    // again after one.
    quint64 changes = 0;
    quint64 lastChanges = 0;
    // The searched texts of each dive, folded as the search compares them (case and diacritics
    // off), kept across searches: a key that must judge every dive (the first one, one after a
    // deletion) compares folded texts only. Read for every dive at once from the store (a query
    // per field): for a long list by a worker from the moment the list is shown (and again
    // after they were dropped, once the field takes focus or a key needs them), for a short one
    // by the first key or focus itself; a dive the window holds unsaved changes for is read from
    // its object. A key typed while the worker reads lists the matches among the first dives
    // read (the label saying the search goes on) and runs whole when every text is in, without
    // holding the window meanwhile.
    // A change of the logbook drops the texts of the dives it changed, or all of them when a
    // site, diver, buddy, tag or type changed.
    THSearchFoldedTexts folded;
    // The texts of the blocks of dives the worker has read so far (while it reads), which share
    // their texts with those it hands over at the end; and what lists the matches among them.
    THSearchFoldedTexts partial;
    std::function<void()> showPartialMatches;
    // The last key of the dives whose texts partial was handed (the read goes in ascending keys),
    // and a count raised whenever partial is emptied.
    qint64 partialThrough = std::numeric_limits<qint64>::min();
    quint64 partialEpoch = 0;
    // The list of matches so far shown: the filter it was set with, what it searched for, and
    // the dives it judged (those up to through, of partial as it was at epoch). A block read
    // after it is judged alone, its matches taking their places among those listed.
    struct PartialList {
        THPredicatePtr filter;
        QString text;
        QStringList fields;
        THPredicatePtr entryPredicate;
        quint64 epoch = 0;
        qint64 through = 0;
    };
    PartialList partialList;
    // Empties partial (its texts freed through its disposer).
    void clearPartial()
    {
        partial.clear();
        partialThrough = std::numeric_limits<qint64>::min();
        ++partialEpoch;
    }
    int foldedObserver = 0;
    int savedObserver = 0; // other contexts' saves
    // Drops every dive's texts (a site renamed...) and stops the read that was to bring them.
    void dropAllTexts();
    QTimer prepareTimer; // one turn of the folding ahead per timeout
    THStoreWorkerPool workers{1}; // the store's reads of the texts; cancelled and waited for first
    ~Search();

    QPointer<QDialog> panel;
    QScrollArea *editorScroll = nullptr;
    PredicateEditor *editor = nullptr;
    // The smart logbook being edited (empty while a new one is made).
    QString editingPredicateUuid;
    // The number of editor rows the panel is sized for.
    qint64 previousOutlineViewRowCount = 2;
};
