#pragma once

#include "interchange/THExporter.h"

#include <QSaveFile>
#include <memory>

// An exporter that writes one file: the output goes into a temporary file beside the target,
// which is renamed over the target only when the whole job succeeded. A failed or cancelled job
// leaves an earlier file at the target untouched and no temporary file behind.
class THFileExporter : public THExporter {
protected:
    // The open output (job thread, between openOutput and closeOutput).
    QIODevice *file() const { return m_file.get(); }

    // The format's beginning and end, written after the file is opened and before it is
    // committed; false with *error on failure.
    virtual bool writeHeader(Job &job, QString *error);
    virtual bool writeFooter(Job &job, QString *error);

    bool openOutput(Job &job, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    void discardOutput(Job &job) override;

private:
    std::unique_ptr<QSaveFile> m_file;
};
