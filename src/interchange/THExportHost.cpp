/*
 * Gives the export callbacks their default behaviour: a failed write is logged and shown as an
 * alert, and the completions do nothing, so a host overrides just those it waits for.
 */
#include "THExportHost.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilitiesInterface.h"

void THExportHost::showExportError(const QString &title, const QString &message)
{
    // Logged first, so the failure is on record even when no interface host is installed and no
    // alert appears.
    THLog(QStringLiteral("[Export] %1: %2").arg(title, message));
    if (THInterfaceHost *ui = THUtilities::interfaceHost())
        ui->runModalAlert({title, message, {THLocalized(QStringLiteral("Ok"))}, false});
}

void THExportHost::xmlDidFinishExporting(quint64, THExportOutcome) {}
void THExportHost::udcfDidFinishExporting(quint64, THExportOutcome) {}
void THExportHost::csvDidFinishExporting(quint64, THExportOutcome) {}
void THExportHost::uddfDidFinishExporting(quint64, THExportOutcome) {}
void THExportHost::danDidFinishExporting(quint64, THExportOutcome) {}
void THExportHost::pdfDidFinishExporting(quint64, THExportOutcome) {}
void THExportHost::exporterDidFinish(THExportOutcome) {}
