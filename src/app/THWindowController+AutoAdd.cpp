// Adding photos to dives by their time: the window gathers the photo files and folders, a diver
// and the camera clock's offset, then runs the auto-add window as a sheet.

#include "THWindowController.h"

#include "app/THAutoAddWindow.h"
#include "app/THWindowControllerShell.h"
#include "model/THDiver.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "model/THEntityKeys.h"

#include <QCollator>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <memory>

namespace {

const QString imageDirectoryKey = QStringLiteral("defaultImageDirectory");

QLineEdit *offsetField(const QString &name)
{
    auto *field = new QLineEdit(QStringLiteral("0"));
    field->setObjectName(name);
    field->setValidator(new QIntValidator(-99999, 99999, field));
    field->setMaximumWidth(60);
    return field;
}

}

bool THWindowController::canAutoAddImages() const
{
    return THAutoAddWindow::maker() != nullptr;
}

void THWindowController::setIsAutoAdding(bool adding)
{
    m_shell->isAutoAdding = adding;
}

bool THWindowController::isAutoAdding() const
{
    return m_shell->isAutoAdding;
}

QDialog *THWindowController::autoAdder() const
{
    return m_autoAdder.data();
}

qint64 THWindowController::autoAddOffset(const QString &hours, const QString &minutes, const QString &seconds)
{
    return qint64(hours.trimmed().toInt()) * 3600 + qint64(minutes.trimmed().toInt()) * 60 + seconds.trimmed().toInt();
}

void THWindowController::autoAddImages()
{
    const THAutoAddWindow::Maker *maker = THAutoAddWindow::maker();
    THManagedObjectContext *context = managedObjectContext();
    if (!maker || !context || m_autoAdder)
        return;
    // The auto-add window works on a saved store.
    context->processPendingChanges();
    saveAction();

    // The divers by display name (localised, case-insensitive), after "All Divers".
    QList<THManagedObject *> divers = context->executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(divers.begin(), divers.end(), [&collator](THManagedObject *a, THManagedObject *b) {
        return collator.compare(a->valueForKey(THDiverKeys::displayName).toString(),
                                b->valueForKey(THDiverKeys::displayName).toString())
               < 0;
    });
    QList<THManagedObjectID> diverIDs;
    for (THManagedObject *diver : std::as_const(divers))
        diverIDs.append(diver->objectID());

    // The accessory: the diver popup and the offset fields. The panel may take it into its own
    // window (and delete it with that), so its choices are kept as they are made.
    struct Choice {
        int diver = 0;
        QString hours, minutes, seconds;
    };
    auto choice = std::make_shared<Choice>();
    QPointer<QWidget> accessory = new QWidget;
    accessory->setObjectName(QStringLiteral("autoAddAccessoryView"));
    auto *form = new QFormLayout(accessory);
    auto *popup = new QComboBox;
    popup->setObjectName(QStringLiteral("autoAddAccessoryDiver"));
    popup->addItem(QStringLiteral("All Divers"));
    for (THManagedObject *diver : std::as_const(divers))
        popup->addItem(diver->valueForKey(THDiverKeys::displayName).toString());
    popup->setCurrentIndex(0);
    connect(popup, &QComboBox::currentIndexChanged, popup, [choice](int index) { choice->diver = index; });
    form->addRow(THLocalized(QStringLiteral("AutoAddDiver")), popup);
    auto *offset = new QHBoxLayout;
    for (const auto &[name, unit, text] :
         {std::tuple{"autoAddAccessoryViewHours", "AutoAddHours", &Choice::hours},
          std::tuple{"autoAddAccessoryViewMinutes", "AutoAddMinutes", &Choice::minutes},
          std::tuple{"autoAddAccessoryViewSeconds", "AutoAddSeconds", &Choice::seconds}}) {
        QLineEdit *field = offsetField(QString::fromLatin1(name));
        connect(field, &QLineEdit::textChanged, field,
                [choice, member = text](const QString &value) { (*choice).*member = value; });
        offset->addWidget(field);
        offset->addWidget(new QLabel(THLocalized(QString::fromLatin1(unit))));
    }
    offset->addStretch(1);
    form->addRow(THLocalized(QStringLiteral("AutoAddOffset")), offset);

    QStringList types;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        types.append(QString::fromLatin1(format).toLower());
    types.removeDuplicates();
    const QStringList paths = THUtilities::getFilenamesWithTitle(
        THLocalized(QStringLiteral("AutoAddPanelTitle")), THLocalized(QStringLiteral("AutoAddPanelMessage")),
        THSettings::shared().stringValue(imageDirectoryKey), types, accessory.data());
    if (accessory && !accessory->parent())
        delete accessory.data();
    if (paths.isEmpty())
        return;

    THAutoAddWindow::Request request;
    request.context = context;
    request.paths = paths;
    request.offset = autoAddOffset(choice->hours, choice->minutes, choice->seconds);
    const QFileInfo first(paths.first());
    THSettings::shared().setValue(imageDirectoryKey, first.isDir() ? first.absoluteFilePath() : first.absolutePath());
    if (choice->diver > 0 && choice->diver - 1 < diverIDs.size())
        request.filterDiver = context->objectWithID(diverIDs.at(choice->diver - 1));

    QDialog *sheet = (*maker)(request, window());
    if (!sheet)
        return;
    m_autoAdder = sheet;
    setIsAutoAdding(true);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        m_autoAdder = nullptr;
        setIsAutoAdding(false);
        sheet->deleteLater();
    });
    sheet->open();
}
