#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class THImporter;

// How a file import hands its files to the importer: the importer's own input operation.
enum class THFileImportInput {
    Filename, // one path, as the importer's file name
    Filenames, // setFilenames: several paths
    Documents, // setDocuments: several paths
    Dm4Database, // setDm4Database: the path of a Suunto DM4 database
    Dm4Data, // setDm4Data: Suunto dive manager XML files
    XmlDocuments, // setXmlDocuments: XML files
};

// Makes importers by class name, for the import sheet's backend table. Each importer class
// registers its maker once when the application starts; a class that is not registered cannot
// be made and the sheet says so instead of starting a download. Used on the GUI thread.
class THImporterFactory {
public:
    using Maker = std::function<std::shared_ptr<THImporter>()>;

    // Adds or replaces the maker of a class.
    static void registerClass(const QString &className, Maker maker);
    // The same for an importer class made with its default constructor.
    template <typename Importer> static void registerClassOf(const char *className)
    {
        registerClass(QString::fromLatin1(className), [] { return std::make_shared<Importer>(); });
    }
    static void unregisterClass(const QString &className);
    static bool hasClass(const QString &className);
    static QStringList registeredClasses();
    // A new importer of the class, or null when the class is not registered.
    static std::shared_ptr<THImporter> make(const QString &className);

    // ---- File imports ----------------------------------------------------------------------
    // A file kind is imported by an importer class under an importer-type string. The window's
    // file imports start a kind only when its class is registered and reads that type, so a
    // reader that lands later starts working by registering both, without a change to the
    // window. The input setter hands the files over in the form the window names.
    using InputSetter = std::function<void(THImporter &, THFileImportInput, const QStringList &)>;
    static void registerFileType(const QString &className, const QString &importerType, InputSetter setter);
    // The same for an importer class whose input operations are found by their names:
    // setDocuments, setXmlDocuments, setDm4Database and setDm4Files (or setDm4Data) where the
    // class has them, else the base class's file name or file names.
    template <typename Importer> static void registerFileTypeOf(const char *className, const char *importerType)
    {
        registerFileType(QString::fromLatin1(className), QString::fromLatin1(importerType), &setInputOf<Importer>);
    }
    static void unregisterFileType(const QString &className, const QString &importerType);
    // The registered maker and input setter (empty when none; tests put them back after
    // replacing them).
    static Maker maker(const QString &className);
    static InputSetter inputSetter(const QString &className, const QString &importerType);
    // True when the class is registered and reads files of the importer type.
    static bool readsFileType(const QString &className, const QString &importerType);
    // A new importer of the class holding the files; null unless readsFileType.
    static std::shared_ptr<THImporter> makeForFiles(const QString &className, const QString &importerType,
                                                    THFileImportInput input, const QStringList &paths);
    // The base class's part of every input setter: one path as the file name, several as the
    // file names.
    static void setBaseInput(THImporter &importer, THFileImportInput input, const QStringList &paths);

    // Registers the importers of wired, USB-HID and raw-USB dive computers
    // (THImporterFactory+Download.cpp).
    static void registerDownloadImporters();
    // Registers the importers of Bluetooth dive computers and Shearwater files
    // (THImporterFactory+Bluetooth.cpp).
    static void registerBluetoothImporters();
    // Registers the importers of other programs' logbooks and files (THImporterFactory+Foreign.cpp).
    static void registerForeignImporters();

    // The input setter of registerFileTypeOf.
    template <typename Importer>
    static void setInputOf(THImporter &base, THFileImportInput input, const QStringList &paths)
    {
        auto *importer = dynamic_cast<Importer *>(&base);
        if (!importer) {
            setBaseInput(base, input, paths);
            return;
        }
        switch (input) {
        case THFileImportInput::Documents:
            if constexpr (requires { importer->setDocuments(paths); }) {
                importer->setDocuments(paths);
                return;
            }
            break;
        case THFileImportInput::XmlDocuments:
            if constexpr (requires { importer->setXmlDocuments(paths); }) {
                importer->setXmlDocuments(paths);
                return;
            } else if constexpr (requires { importer->setDocuments(paths); }) {
                importer->setDocuments(paths);
                return;
            }
            break;
        case THFileImportInput::Dm4Database:
            if constexpr (requires { importer->setDm4Database(paths.value(0)); }) {
                importer->setDm4Database(paths.value(0));
                return;
            }
            break;
        case THFileImportInput::Dm4Data:
            if constexpr (requires { importer->setDm4Files(paths); }) {
                importer->setDm4Files(paths);
                return;
            } else if constexpr (requires { importer->setDm4Data(paths); }) {
                importer->setDm4Data(paths);
                return;
            }
            break;
        case THFileImportInput::Filename:
        case THFileImportInput::Filenames:
            break;
        }
        setBaseInput(base, input, paths);
    }
};
