#pragma once

#include "download/THMemoryDump.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <thread>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The diagnostic dump sheet: the diver picks a computer and a port, Begin reads the computer's
// whole memory on a worker thread (THMemoryDump), and the archive of the memory and the device
// log can then be sent to support by e-mail or saved. Any number of dumps may be made; Cancel
// stops a running dump, or closes the sheet when none runs.
//
// The window is used on the GUI thread; the dump reports from its worker through queued calls.
class THWindowControllerDumper : public QDialog {
    Q_OBJECT
public:
    explicit THWindowControllerDumper(QWidget *parent = nullptr);
    ~THWindowControllerDumper() override;

    bool dumping() const { return m_dumping; }
    bool shouldCancel() const { return m_shouldCancel.load(); }
    // The last archive written; the Email and Save commands use it.
    const QString &dumpedFile() const { return m_dumpedFile; }

    // The sheet's start: idle, the interface enabled, the ports listed.
    void windowDidLoad();
    void populateSerialPorts();
    void setInterfaceStateEnabled(bool enabled);
    void beginDump();
    void cancel();
    void emailDump();
    void saveDump();

    // Where the dump is written: the private scratch folder unless a test gives another.
    void setOutputFolder(const QString &folder) { m_outputFolder = folder; }

    QLabel *textFieldStatus() const { return m_status; }
    QComboBox *comboBoxSerialPorts() const { return m_ports; }
    QComboBox *comboBoxComputers() const { return m_computers; }
    QPushButton *buttonBegin() const { return m_begin; }
    QPushButton *buttonCancel() const { return m_cancel; }
    QPushButton *buttonEmail() const { return m_email; }
    QPushButton *buttonSave() const { return m_save; }
    QProgressBar *progress() const { return m_progress; }

Q_SIGNALS:
    // A dump attempt ended and the interface is idle again.
    void dumpFinished();

private:
    void updateProgressStatus(const QString &text);
    void updateProgressWithValue(double value);
    void dumpCompletedWithResult(const THMemoryDump::Result &result);
    void joinWorker();

    QLabel *m_status = nullptr;
    QComboBox *m_ports = nullptr;
    QComboBox *m_computers = nullptr;
    QPushButton *m_begin = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_email = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_progress = nullptr;

    bool m_dumping = false;
    std::atomic<bool> m_shouldCancel{false};
    QString m_dumpedFile;
    QString m_outputFolder;
    std::thread m_worker;
};
