// Printing from the dive list as a diver does it: File › Print › Selected Dives makes the printout
// and shows it in the print preview, whose Print button goes through the print dialog to a
// printer; here the printer writes a PDF file, whose pages are read back.
#include "app/THShellTestSupport.h"
#include "app/THViewControllerPrint.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "samples/THUtilities+Samples.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

using THShellTest::Logbook;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

struct PrintingWindow {
    PrintingWindow()
        : window([](Logbook &l) {
              THManagedObject *diver = l.diver(QStringLiteral("Ana"), QStringLiteral("Reef"));
              for (int i = 1; i <= 3; ++i) {
                  THManagedObject *dive = l.dive({{QStringLiteral("diveNumber"), i},
                                                  {QStringLiteral("totalDuration"), 1800 + 300 * i},
                                                  {QStringLiteral("maxDepth"), 12.5 + i}});
                  static_cast<THDive *>(dive)->setDate(QDateTime(QDate(2024, 5, i), QTime(10, 0), Qt::UTC));
                  dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
              }
          })
    {
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    }
    ~PrintingWindow() { THViewControllerPrint::setPrinterChooser({}); }

    // The File menu's Print › Selected Dives item.
    QAction *printSelectedDives() const
    {
        QMenu *print = window.wc->fileMenu()->findChild<QMenu *>(QStringLiteral("menuPrint"));
        if (!print)
            return nullptr;
        for (QAction *item : print->actions())
            if (item->objectName() == QLatin1String("printData"))
                return item;
        return nullptr;
    }
    THViewControllerPrint *preview() const
    {
        return dynamic_cast<THViewControllerPrint *>(window.wc->currentViewController());
    }

    THAppTest::SettingsGuard settings{
        {QStringLiteral("pdfExportIncludePhotosPage"), QStringLiteral("pdfExportIncludeNotesPage")}};
    Window window;
    THViewControllerDives *dives = nullptr;
};

bool hasInk(const QImage &image)
{
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (qGray(image.pixel(x, y)) < 128)
                return true;
    return false;
}

}

TEST(PrintPreview, SelectedDivesReachThePrinterThroughThePrintDialog)
{
    PrintingWindow f;
    ASSERT_NE(f.dives, nullptr);
    THAppTest::ScriptedInterfaceHost host;
    QTemporaryDir folder;
    const QString printed = folder.filePath(QStringLiteral("printed.pdf"));
    int asked = 0;
    QString printTo = printed;
    bool answer = true;
    THViewControllerPrint::setPrinterChooser([&](QPrinter &printer, QWidget *) {
        ++asked;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printTo);
        return answer;
    });

    QList<int> two;
    for (int i = 0; i < f.dives->divesController()->count(); ++i)
        if (f.dives->divesController()->arrangedObjects()[i]->valueForKey(QStringLiteral("diveNumber")).toInt() != 2)
            two << i;
    f.dives->divesController()->setSelectionIndexes(two);
    QAction *item = f.printSelectedDives();
    ASSERT_NE(item, nullptr);
    f.dives->validateExportActions();
    ASSERT_TRUE(item->isEnabled());
    item->trigger();

    // The printout opens in the preview, with its Print button ready.
    ASSERT_TRUE(waitFor([&] { return f.preview() && f.preview()->document(); }, 30000));
    THViewControllerPrint *preview = f.preview();
    const int pages = preview->document()->pageCount();
    ASSERT_GE(pages, 2) << "a page at least for each of the two dives";
    ASSERT_NE(preview->printButton(), nullptr);
    EXPECT_TRUE(preview->printButton()->isEnabled());
    EXPECT_EQ(preview->printButton()->shortcut(), QKeySequence(QKeySequence::Print));

    preview->printButton()->click();
    EXPECT_EQ(asked, 1);
    QPdfDocument out;
    ASSERT_EQ(out.load(printed), QPdfDocument::Error::None);
    EXPECT_EQ(out.pageCount(), pages);
    for (int page = 0; page < out.pageCount(); ++page) {
        SCOPED_TRACE(page);
        const QSizeF size = out.pagePointSize(page);
        EXPECT_GT(size.width(), 500);
        EXPECT_GT(size.height(), 500);
        EXPECT_TRUE(hasInk(out.render(page, QSize(300, 420)))) << "the page is printed, not blank";
    }
    EXPECT_EQ(f.window.wc->statusText(), THLocalized(QStringLiteral("PrintSent")).arg(pages));
    EXPECT_TRUE(host.alerts.isEmpty());

    // Cancelled in the dialog: nothing is printed.
    answer = false;
    printTo = folder.filePath(QStringLiteral("cancelled.pdf"));
    preview->printButton()->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(QFileInfo::exists(printTo));
    EXPECT_TRUE(host.alerts.isEmpty());

    // A printer that cannot be started (here a file in a missing folder) is reported, not passed
    // off as printed.
    answer = true;
    printTo = folder.filePath(QStringLiteral("missing/folder/out.pdf"));
    {
        THTest::AllowQtWarnings painterRefused; // Qt says so as well
        preview->printButton()->click();
    }
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts.first().informativeText, THLocalized(QStringLiteral("PrintFailed")));
}

// The printout goes to the printer as the report draws it: text and lines, not pictures of the
// pages. The printed pages hold the preview's words, the profile graph's axis titles among them
// (the graph is printed with its scale unless the diver turns it off), on paper of either
// orientation (pages turned to fit landscape paper).
TEST(PrintPreview, PrintedPagesCarryTheReportsTextAndTheGraphsScale)
{
    THAppTest::SettingsGuard labels{{QStringLiteral("preferencesExportGraphLabels")}};
    PrintingWindow f;
    ASSERT_NE(f.dives, nullptr);
    THAppTest::ScriptedInterfaceHost host;
    QTemporaryDir folder;
    QString printed;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    THViewControllerPrint::setPrinterChooser([&](QPrinter &printer, QWidget *) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        printer.setPageOrientation(orientation);
        return true;
    });
    // The dive has a profile (20 minutes down to 18 metres): its graph is drawn with its scale.
    auto *dive = static_cast<THDive *>(f.dives->divesController()->arrangedObjects().first());
    std::vector<THSample> samples(11);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].time = float(i * 120);
        samples[i].depth = i == 0 || i + 1 == samples.size() ? 0.0f : 18.0f;
    }
    dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
    ASSERT_TRUE(f.window.context()->save(nullptr));
    f.dives->divesController()->setSelectionIndexes({0});
    QAction *item = f.printSelectedDives();
    ASSERT_NE(item, nullptr);
    f.dives->validateExportActions();
    item->trigger();
    ASSERT_TRUE(waitFor([&] { return f.preview() && f.preview()->document(); }, 30000));
    THViewControllerPrint *preview = f.preview();
    ASSERT_NE(preview->report(), nullptr) << "the report that drew the file is kept for printing";
    // Compared without spaces: the text reader spaces the letters of turned text as it likes.
    const auto words = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };

    for (const QPageLayout::Orientation paper : {QPageLayout::Portrait, QPageLayout::Landscape}) {
        SCOPED_TRACE(int(paper));
        orientation = paper;
        printed = folder.filePath(QStringLiteral("printed%1.pdf").arg(int(paper)));
        preview->printButton()->click();
        EXPECT_TRUE(host.alerts.isEmpty());
        QPdfDocument out;
        ASSERT_EQ(out.load(printed), QPdfDocument::Error::None);
        ASSERT_EQ(out.pageCount(), preview->document()->pageCount());
        for (int page = 0; page < out.pageCount(); ++page) {
            SCOPED_TRACE(page);
            const QString text = words(out.getAllText(page).text());
            EXPECT_FALSE(text.isEmpty()) << "the page is printed as text";
            if (paper == QPageLayout::Portrait) {
                EXPECT_EQ(text, words(preview->document()->getAllText(page).text()));
            }
            const QSizeF size = out.pagePointSize(page);
            EXPECT_EQ(size.width() > size.height(), paper == QPageLayout::Landscape);
        }
        const QString first = out.getAllText(0).text();
        EXPECT_TRUE(first.contains(THLocalized(QStringLiteral("Time")))) << first.toStdString();
        EXPECT_TRUE(first.contains(THLocalized(QStringLiteral("Depth")))) << first.toStdString();
        // Lines and text, not a page-sized picture: the file stays small.
        EXPECT_LT(QFileInfo(printed).size(), 400 * 1024);
    }
}
