// The import sheet: brands and models from the model list, the import mode, and the backend
// table that turns a model's backend key into an importer (or a file import).

#include "THWindowController.h"

#include "app/THImporterFactory.h"
#include "download/THImportMode.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities+Interface.h"

#include <QAction>
#include <QCollator>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The brand popup's handler and showImportWindow write this key, and importBrandChanged reads the
// brand from here rather than from the popup. It must therefore be stored before the model rows
// are rebuilt.
const QString brandKey = QStringLiteral("import.brand");
const QString modelKey = QStringLiteral("import.model");
// The computer (or file format) the last download ran with. The sheet's brand and model keys above
// follow its popups, which the sheet fills with its first row when nothing was chosen, so they do
// not say which computer was last downloaded from.
const QString lastBrandKey = QStringLiteral("import.lastBrand");
// Written together with the brand key in performImportWithBackend and only useful as a pair:
// lastDownloadedComputer ignores both when either one is empty.
const QString lastModelKey = QStringLiteral("import.lastModel");
// Holds a mode's key taken from the popup's item data, not the localized title, so the choice
// survives a change of language.
const QString modeKey = QStringLiteral("import.mode");

// True when the key names a row that downloads from a dive computer (not a file format).
bool isDeviceBackend(const QString &key)
{
    // A key without a row also gives false, so false alone does not prove a file format.
    // importLast tests for an empty backend separately for this reason.
    const QList<THWindowController::Backend> &table = THWindowController::backendTable();
    const auto row = std::find_if(table.begin(), table.end(), [&](const auto &b) { return b.key == key; });
    return row != table.end() && row->fileOperation.isEmpty();
}

// The model list shipped with the application: brand -> [{"model", "backend"}].
QVariantMap loadModelList()
{
    QFile file(QStringLiteral(":/models.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        THLog(QStringLiteral("[Import] The model list cannot be read"));
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse failure yields a null document, so this one test covers broken JSON as well as valid
    // JSON whose top level is something other than an object. Either way the caller gets an empty
    // map.
    if (!document.isObject()) {
        THLog(QStringLiteral("[Import] The model list is not valid: %1").arg(error.errorString()));
        return {};
    }
    return document.object().toVariantMap();
}

}

// ---- Model list ----------------------------------------------------------------------------

const QVariantMap &THWindowController::readModelPropertyList()
{
    // The flag, not the content of the map, records that loading was tried. After a failed read
    // the empty map stays cached, the resource is not read again, and brands() returns no names.
    if (!m_modelInformationLoaded) {
        m_cachedModelInformation = loadModelList();
        m_modelInformationLoaded = true;
    }
    return m_cachedModelInformation;
}

// Setting the flag here keeps a later readModelPropertyList from loading the built-in list over
// these models. The popups are not refilled, and performImport looks names up by row number, so
// showImportWindow has to run before the sheet's rows match the new list.
void THWindowController::setCachedModelInformation(const QVariantMap &models)
{
    m_cachedModelInformation = models;
    m_modelInformationLoaded = true;
}

QStringList THWindowController::brands()
{
    // The map hands out its keys in case-sensitive code order, which would put "aqua" after
    // "Zeagle"; the collator sorts them as a reader expects. The order has to be repeatable,
    // because performImport calls this again and uses the popup's row as an index into the result.
    QStringList names = readModelPropertyList().keys();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return names;
}

// Models keep the order of the list. An unknown brand gives an empty result, and an entry without
// a "model" still adds an empty string, so row numbers stay in step with the entries.
QStringList THWindowController::modelsForVendor(const QString &brand)
{
    QStringList models;
    const QVariantList entries = readModelPropertyList().value(brand).toList();
    for (const QVariant &entry : entries)
        models.append(entry.toMap().value(QStringLiteral("model")).toString());
    return models;
}

// Brand and model must match exactly, including case, and the first matching entry wins. An
// unknown brand, an unknown model and an entry without a "backend" all give an empty string, which
// callers take as no backend.
QString THWindowController::backendForVendor(const QString &brand, const QString &model)
{
    const QVariantList entries = readModelPropertyList().value(brand).toList();
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("model")).toString() == model)
            return map.value(QStringLiteral("backend")).toString();
    }
    return {};
}

// This order is the row order of the mode popup. importModes translates the same list, so title i
// always belongs to key i.
QStringList THWindowController::importModeKeys()
{
    return {THImportModes::keyForMode(THImportMode::AllDives), THImportModes::keyForMode(THImportMode::CheckAll),
            THImportModes::keyForMode(THImportMode::OnlyNewDives)};
}

QStringList THWindowController::importModes() const
{
    QStringList titles;
    for (const QString &key : importModeKeys())
        titles.append(THLocalized(key));
    return titles;
}

// ---- The sheet -----------------------------------------------------------------------------

void THWindowController::buildImportPanel()
{
    // The sheet is built once and then reused, so its rows are refilled by showImportWindow on
    // each opening. m_importPanel is set last, after the popups and connections exist.
    if (m_importPanel)
        return;
    // The main window owns the dialog. The popups and buttons are created without a parent and
    // pass to the dialog when their layouts are added to its own layout.
    auto *panel = new QDialog(m_window.get());
    panel->setObjectName(QStringLiteral("importPanel"));
    panel->setWindowTitle(THLocalized(QStringLiteral("ImportPanelTitle")));
    panel->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(panel);
    auto *form = new QFormLayout;
    m_importBrands = new QComboBox;
    m_importModels = new QComboBox;
    m_importMode = new QComboBox;
    const QStringList keys = importModeKeys();
    const QStringList titles = importModes();
    for (qsizetype i = 0; i < keys.size(); ++i)
        m_importMode->addItem(titles.at(i), keys.at(i));
    form->addRow(THLocalized(QStringLiteral("ImportBrand")), m_importBrands);
    form->addRow(THLocalized(QStringLiteral("ImportModel")), m_importModels);
    form->addRow(THLocalized(QStringLiteral("ImportMode")), m_importMode);
    layout->addLayout(form);
    // The bottom strip of the sheet holds its buttons.
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 22, 0, 0);
    auto *cancel = new QPushButton(THLocalized(QStringLiteral("Cancel")));
    auto *download = new QPushButton(THLocalized(QStringLiteral("Download")));
    download->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(download);
    layout->addLayout(buttons);

    // The popups are bound to the settings: a choice is stored before its action runs.
    connect(m_importBrands, &QComboBox::activated, this, [this](int) {
        // QComboBox::activated fires only when the user picks a row, not when code calls
        // setCurrentIndex. Filling the popups in showImportWindow and importBrandChanged therefore
        // does not run these handlers or overwrite the settings through them.
        THSettings::shared().setValue(brandKey, m_importBrands->currentText());
        importBrandChanged();
    });
    connect(m_importModels, &QComboBox::activated, this,
            [this](int) { THSettings::shared().setValue(modelKey, m_importModels->currentText()); });
    connect(m_importMode, &QComboBox::activated, this,
            [this](int) { THSettings::shared().setValue(modeKey, m_importMode->currentData().toString()); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelImportWindow(); });
    connect(download, &QPushButton::clicked, this, [this] { performImport(); });
    // Escape and the close button arrive here with the dialog already hidden, so
    // cancelImportWindow then only reactivates the main window. Its own hide() does not emit
    // rejected, so the two cannot call each other in a loop.
    connect(panel, &QDialog::rejected, this, [this] { cancelImportWindow(); });
    m_importPanel = panel;
}

// The order matters: the sheet must exist, a brand must be stored, and only then can
// importBrandChanged fill the models, since it reads the stored brand.
void THWindowController::showImportWindow()
{
    buildImportPanel();
    THSettings &settings = THSettings::shared();
    const QStringList brandNames = brands();
    if (settings.stringValue(brandKey).isEmpty() && !brandNames.isEmpty())
        settings.setValue(brandKey, brandNames.first());

    m_importBrands->clear();
    m_importBrands->addItems(brandNames);
    // A stored brand that is no longer in the list gives -1, so no row is selected.
    // importBrandChanged then finds no models for it, and performImport returns without doing
    // anything until a brand is picked.
    m_importBrands->setCurrentIndex(int(brandNames.indexOf(settings.stringValue(brandKey))));

    // The stored mode is its key; a title stored by an older version is still understood, and
    // the sheet shows the mode the importers will apply.
    const int mode = m_importMode->findData(THImportModes::keyForMode(THImportModes::currentMode()));
    m_importMode->setCurrentIndex(mode);

    importBrandChanged();
    // open() returns at once instead of waiting for an answer; what the user does next arrives
    // through the button and rejected connections.
    m_importPanel->open();
}

// Shared by the Cancel button, the dialog's rejected signal and performImport, which uses it to
// put the sheet away before a download. It leaves the stored brand, model and mode as they are.
void THWindowController::cancelImportWindow()
{
    if (m_importPanel && m_importPanel->isVisible())
        m_importPanel->hide();
    // Without a window manager nobody else gives the keyboard back to the main window.
    if (m_window->isVisible())
        m_window->activateWindow();
}

void THWindowController::importBrandChanged()
{
    // The popups are created together with the sheet, so a call before the first opening has to
    // build it.
    if (!m_importModels)
        buildImportPanel();
    THSettings &settings = THSettings::shared();
    const QStringList models = modelsForVendor(settings.stringValue(brandKey));
    m_importModels->clear();
    m_importModels->addItems(models);

    const QString remembered = settings.stringValue(modelKey);
    int index =
        remembered.isEmpty() ? 0 : m_importModels->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 when the remembered model does not belong to this brand, and that falls
    // back to the first row. For example, a model remembered as the third of its brand gives 2 and
    // is kept; after switching to a brand that lacks it, -1 becomes 0.
    if (index < 1)
        index = 0;
    m_importModels->setCurrentIndex(models.isEmpty() ? -1 : index);
    // Writes the row actually shown back to the settings, so a model of the previous brand does
    // not linger beside the new one. A brand without models leaves the remembered model untouched.
    if (!models.isEmpty() && index < models.size())
        settings.setValue(modelKey, models.at(index));
}

// Turns the selected rows back into names by indexing freshly made lists, which works because the
// popups were filled from the same functions. An index of -1, meaning no selection or no sheet
// yet, ends the call silently.
void THWindowController::performImport()
{
    const QStringList brandNames = brands();
    const int brandIndex = m_importBrands ? m_importBrands->currentIndex() : -1;
    if (brandIndex < 0 || brandIndex >= brandNames.size())
        return;
    const QString brand = brandNames.at(brandIndex);
    const QStringList models = modelsForVendor(brand);
    const int modelIndex = m_importModels->currentIndex();
    if (modelIndex < 0 || modelIndex >= models.size())
        return;
    const QString model = models.at(modelIndex);
    // An empty backend is not stopped here; performImportWithBackend reports it to the user.
    const QString backend = backendForVendor(brand, model);

    THSettings &settings = THSettings::shared();
    // Only the model name is compared, so the question is tied to "Cobalt" under whichever brand
    // lists it.
    if (model == QLatin1String("Cobalt") && settings.boolValue(QStringLiteral("warnBeforeDownloadingCobalt"))) {
        THInterfaceHost::AlertAnswer answer;
        if (THInterfaceHost *host = THUtilities::interfaceHost()) {
            THInterfaceHost::Alert alert;
            alert.messageText = THLocalized(QStringLiteral("Download"));
            alert.informativeText = THLocalized(QStringLiteral("ConfirmDownload"));
            alert.buttons = QStringList{THLocalized(QStringLiteral("Cancel")), THLocalized(QStringLiteral("Download"))};
            alert.showsSuppressionBox = true;
            answer = host->runModalAlert(alert);
        }
        // Stored before the answer is examined, so ticking the suppression box counts even when
        // the user then cancels.
        settings.setValue(QStringLiteral("warnBeforeDownloadingCobalt"), !answer.suppressionChecked);
        // The answer is the index into the button list above: 0 is Cancel and 1 is Download.
        if (answer.button != 1)
            return; // cancelled (or no way to ask): the sheet stays open
    }
    if (m_importPanel && m_importPanel->isVisible())
        cancelImportWindow();
    performImportWithBackend(backend, brand, model);
}

// Returns either a complete pair or two empty strings, never half a pair, so importLast can test
// the brand alone to choose its message.
QPair<QString, QString> THWindowController::lastDownloadedComputer() const
{
    const THSettings &settings = THSettings::shared();
    QString brand = settings.stringValue(lastBrandKey);
    QString model = settings.stringValue(lastModelKey);
    if (brand.isEmpty() || model.isEmpty()) {
        // A logbook from before the last computer was kept: the newest of its recent downloads.
        const QVariantMap newest = settings.value(QStringLiteral("recentDownloads")).toList().value(0).toMap();
        // A missing or empty list of recent downloads yields an empty map here, so both names come
        // out empty and the check below returns the empty pair.
        brand = newest.value(QStringLiteral("manufacturer")).toString();
        model = newest.value(QStringLiteral("model")).toString();
    }
    if (brand.isEmpty() || model.isEmpty())
        return {};
    return {brand, model};
}

void THWindowController::importLast()
{
    // While an import runs the command does nothing at all, which leaves the running import's
    // status text in place.
    if (m_isImporting)
        return;
    const auto [brand, model] = lastDownloadedComputer();
    const QString backend = backendForVendor(brand, model);
    // The command repeats a download from a dive computer, never a file import: a file format
    // remembered by an older version counts as no computer.
    const bool fileFormat = !backend.isEmpty() && !isDeviceBackend(backend);
    // Three cases part here. A device backend starts at once with the remembered names; a file
    // format or an empty pair asks for a first computer; a remembered pair with no backend in the
    // model list is named in the message as gone.
    if (!backend.isEmpty() && !fileFormat) {
        performImportWithBackend(backend, brand, model);
        return;
    }
    // No download has run yet (or its computer is no longer in the list): say so, then offer the
    // sheet to choose one, rather than repeating whatever row the sheet last showed.
    const QString message = brand.isEmpty() || fileFormat
                                ? THLocalized(QStringLiteral("NoLastDiveComputer"))
                                : THLocalized(QStringLiteral("LastDiveComputerGone")).arg(brand, model);
    setStatusText(message);
    // Without an interface host the status text is the only notice, and the sheet still opens.
    // With one, the sheet opens after the alert has been answered.
    if (THInterfaceHost *host = THUtilities::interfaceHost()) {
        THInterfaceHost::Alert alert;
        alert.messageText = THLocalized(QStringLiteral("ActionDownloadLast"));
        alert.informativeText = message;
        alert.buttons = QStringList{THLocalized(QStringLiteral("Ok"))};
        host->runModalAlert(alert);
    }
    showImportWindow();
}

// ---- Backend table -------------------------------------------------------------------------

const QList<THWindowController::Backend> &THWindowController::backendTable()
{
    // Built on the first call and unchanged afterwards, so references and iterators into it stay
    // valid for the rest of the run.
    static const QList<Backend> table = [] {
        // A device row leaves the file operation empty and a file row fills only its key and
        // operation. That empty or filled last field is what isDeviceBackend and
        // performImportWithBackend use to tell the two kinds apart.
        auto device = [](const char *key, const char *cls, const char *type) {
            return Backend{QString::fromLatin1(key), QString::fromLatin1(cls), QString::fromLatin1(type), QString()};
        };
        auto file = [](const char *key, const char *operation) {
            return Backend{QString::fromLatin1(key), QString(), QString(), QString::fromLatin1(operation)};
        };
        // Keys must equal the "backend" values of the model list and be unique, as the first match
        // is taken. Neither class nor type identifies a row by itself: "g2" and "meridian" share a
        // class but differ in type, while "g2" and "g2-ble" share a type but differ in class.
        return QList<Backend>{
            device("cobalt", "THImporter_Cobalt", "THImporterCobalt"),
            device("av1", "THImporter_AV1", "THImporterAV"),
            device("goa", "THImporter_CressiGoa", "THImporterGoa"),
            device("leonardo", "THImporter_Cressi", "THImporterLeonardo"),
            device("darwinair", "THImporter_Dacor", "THImporterDarwinAir"),
            device("dceu", "THImporter_TecDiving", "THImporterDCEU"),
            device("excursion", "THImporter_Deepsix", "THImporterDeepsix"),
            device("g2", "THImporter_G2", "THImporterScubaproG2"),
            device("g2-ble", "THImporter_G2BLE", "THImporterScubaproG2"),
            device("meridian", "THImporter_G2", "THImporterScubaproMeridian"),
            device("d9", "THImporter_Suunto", "THImporterD9"),
            device("d9tx", "THImporter_Suunto", "THImporterD9tx"),
            device("eonsteel", "THImporter_SuuntoEon", "THImporterEonSteel"),
            device("eonsteel-ble", "THImporter_SuuntoEonBLE", "THImporterEonSteel"),
            device("frog", "THImporter_OSTC", "THImporterFrog"),
            device("vyper", "THImporter_Suunto", "THImporterVyper"),
            device("vyper2", "THImporter_Suunto", "THImporterVyper2"),
            device("atom2", "THImporter_Pelagic", "THImporterAtom2"),
            device("atom2-ble", "THImporter_PelagicBLE", "THImporterAtom2BLE"),
            device("f10", "THImporter_Pelagic", "THImporterF10"),
            device("veo250", "THImporter_Pelagic", "THImporterVeo250"),
            device("vtpro", "THImporter_Pelagic", "THImporterVTPro"),
            device("nitekq", "THImporter_Diverite", "THImporterDiveRiteNitekQ"),
            device("idive", "THImporter_Divesystem", "THImporterDivesystemiDive"),
            device("ix3m", "THImporter_Divesystem", "THImporterDivesystemiX3M"),
            file("freedom", "importDivesoftFiles"),
            device("nemo", "THImporter_Mares", "THImporterNemo"),
            device("iconhd", "THImporter_Mares", "THImporterIconHD"),
            device("iconhdnet", "THImporter_Mares", "THImporterIconHDNetReady"),
            device("puck", "THImporter_Mares", "THImporterPuck"),
            device("nemo_wide", "THImporter_Mares", "THImporterNemoWide"),
            device("bluelink", "THImporter_MaresBluelink", "THImporterBluelink"),
            device("sensusultra", "THImporter_Reefnet", "THImporterReefnetSensusUltra"),
            device("spyder", "THImporter_Suunto", "THImporterSpyder"),
            device("ostc", "THImporter_OSTC", "THImporterOSTC"),
            device("ostc3", "THImporter_OSTC", "THImporterOSTC3"),
            device("n2ition3", "THImporter_Zeagle", "THImporterN2ition3"),
            file("divelog", "importDiveLogFile"),
            file("liquivision_lvd", "importLiquivisionLog"),
            file("thalvon_xml", "importThalvonXML"),
            file("oceanic_txt", "importOceanicTxt"),
            file("sdm", "importSDMDives"),
            file("dm4database", "importDM4Database"),
            device("predator", "THImporter_Shearwater", "THImporterShearwaterPredator"),
            device("petrel", "THImporter_Shearwater", "THImporterShearwaterPetrel"),
            device("petrel-ble", "THImporter_ShearwaterBLE", "THImporterShearwaterPetrelBLE"),
            file("shearwater", "importShearwaterFile"),
            file("udcf", "importUDCFDives"),
            file("uddf", "importUDDFDives"),
        };
    }();
    return table;
}

void THWindowController::performImportWithBackend(const QString &backend, const QString &manufacturer,
                                                  const QString &model)
{
    // Every run starts on a clear status line: nothing of an earlier run's outcome stays.
    setStatusText(QString());
    const QList<Backend> &table = backendTable();
    const auto row = std::find_if(table.begin(), table.end(), [&](const Backend &b) { return b.key == backend; });
    // A model list entry whose key has no row ends here, before the last-computer settings are
    // written, so a bad entry cannot become the computer that importLast repeats.
    if (row == table.end() || backend.isEmpty()) {
        THLog(QStringLiteral("[Import] Invalid backend \"%1\" for %2 %3").arg(backend, manufacturer, model));
        if (THInterfaceHost *host = THUtilities::interfaceHost()) {
            THInterfaceHost::Alert alert;
            alert.messageText = THLocalized(QStringLiteral("InvalidBackend"));
            alert.informativeText = THLocalized(QStringLiteral("InvalidBackendMsg")).arg(backend);
            alert.buttons = QStringList{THLocalized(QStringLiteral("Ok"))};
            host->runModalAlert(alert);
        }
        return;
    }
    // File rows carry no importer class, so they must leave before startImporterOfClass. The
    // operation's name selects the import to run.
    if (!row->fileOperation.isEmpty()) {
        // A file import is not a download from a computer: the download-last command keeps
        // repeating the computer it repeated before.
        runFileImport(row->fileOperation, model);
        return;
    }
    // The computer this download runs with is the one the download-last command repeats.
    THSettings::shared().setValue(lastBrandKey, manufacturer);
    THSettings::shared().setValue(lastModelKey, model);
    // One importer slot: a second download never replaces the one that runs.
    if (m_isImporting) {
        THLog(QStringLiteral("[Import] An import is already running; %1 %2 was not started").arg(manufacturer, model));
        return;
    }
    // The row lives in the static table, so the reference passed on does not dangle when this
    // method returns.
    startImporterOfClass(*row, manufacturer, model);
}
