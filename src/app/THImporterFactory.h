#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class THImporter;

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

    // Registers the importers of wired, USB-HID and raw-USB dive computers
    // (THImporterFactory+Download.cpp).
    static void registerDownloadImporters();
    // Registers the importers of Bluetooth dive computers and Shearwater files
    // (THImporterFactory+Bluetooth.cpp).
    static void registerBluetoothImporters();
    // Registers the importers of other programs' logbooks and files (THImporterFactory+Foreign.cpp).
    static void registerForeignImporters();
};
