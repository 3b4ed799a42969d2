/*
 * Runs a job's output through one QSaveFile: opening and header first, then footer and commit,
 * with discardOutput as the way out after a failure.
 */
#include "THFileExporter.h"

bool THFileExporter::writeHeader(Job &, QString *)
{
    return true;
}

bool THFileExporter::writeFooter(Job &, QString *)
{
    return true;
}

bool THFileExporter::openOutput(Job &job, QString *error)
{
    m_file = std::make_unique<QSaveFile>(job.options.filename);
    if (job.options.filename.isEmpty() || !m_file->open(QIODevice::WriteOnly)) {
        *error = m_file->errorString();
        m_file.reset();
        return false;
    }
    return writeHeader(job, error);
}

bool THFileExporter::closeOutput(Job &job, QString *error)
{
    if (!m_file)
        return false;
    // On a failed footer m_file stays set, as after a failed header, so discardOutput can still
    // cancel the write.
    if (!writeFooter(job, error))
        return false;
    if (!m_file->commit()) {
        *error = m_file->errorString();
        m_file.reset();
        return false;
    }
    m_file.reset();
    return true;
}

void THFileExporter::discardOutput(Job &)
{
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
}
