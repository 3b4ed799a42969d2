#include "THParser.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "parsers/THMachineZone.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THExpression.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THUndoManager.h"
#include "util/THConversionFunctions.h"

#include <memory>

THError THParseError(const QString &message)
{
    return THError(THParseErrorDomain, THParseErrorCode, message, {{THParseErrorDetailKey, message}});
}

QString THParseErrorDetail(const THError &error)
{
    return error.userInfo.value(THParseErrorDetailKey).toString();
}

THParser::THParser(THDive *dive) : m_dive(dive), m_isRefresh(dive != nullptr)
{
    if (dive) {
        m_data = dive->valueForKey(THDiveKeys::rawData).toByteArray();
        m_serial = dive->computerSerial();
    }
}

THParser::~THParser() = default;

THParseResult THParser::parseDive()
{
    THLog(QStringLiteral("[Parser] parse not implemented"));
    m_error = THParseError(QStringLiteral("parse not implemented"));
    return THParseResultNotImplemented;
}

THParseResult THParser::parse()
{
    m_error = THError();
    if (!m_moc && m_dive)
        m_moc = m_dive->managedObjectContext();
    if (!m_moc) {
        THLog(QStringLiteral("[Parser] No context to parse into."));
        return fail(QStringLiteral("No context to parse into."));
    }
    if (!m_moc->isOnContextThread()) {
        THLog(QStringLiteral("[Parser] The context belongs to another thread."));
        return fail(QStringLiteral("The context belongs to another thread."));
    }
    if (m_dive && m_dive->managedObjectContext() != m_moc) {
        THLog(QStringLiteral("[Parser] The dive belongs to another context."));
        return fail(QStringLiteral("The dive belongs to another context."));
    }
    return runRecorded();
}

// Every change of the decoder is recorded as one undo group so that a failure can take all of
// them back, including changes that a helper saved on the way (undo restores those in memory
// as pending changes).
THParseResult THParser::runRecorded()
{
    std::shared_ptr<THUndoManager> temporary;
    THUndoManager *undo = m_moc->undoManager();
    // Inside a caller's open group (a command refreshing several dives as one step) the parse
    // is a nested group: it joins the caller's step, and a failure takes back only its own.
    bool nested = false;
    if (!undo) {
        temporary = std::make_shared<THUndoManager>();
        m_moc->setUndoManager(temporary);
        undo = temporary.get();
    } else {
        // Close the group of earlier changes so that ours stands alone.
        m_moc->processPendingChanges();
        if (!undo->isUndoRegistrationEnabled()) {
            THLog(QStringLiteral("[Parser] Cannot parse while undo is disabled."));
            return fail(QStringLiteral("The dive cannot be changed at the moment."));
        }
        nested = undo->groupingLevel() > 0;
    }

    undo->beginUndoGrouping();
    // Never an empty group: undoing ours must never undo an earlier step.
    undo->registerUndo([] {});
    m_writer = std::make_unique<THDiveWriter>(m_moc);
    THParseResult result;
    {
        // The parse's look-ups (the dive already there, its gases and tanks) read the file
        // under one lock.
        const THPersistentStoreCoordinatorPtr coordinator = m_moc->persistentStoreCoordinator();
        THSQLiteStore::ReadSession reads(coordinator ? coordinator->sqliteStore() : nullptr);
        result = parseDive();
    }
    // A dive the store could not take whole is no success.
    if (result == THParseResultSuccess && !m_writer->storeFailure().isEmpty()) {
        // A logbook that takes no new rows says so in its own words.
        const THError refusal = m_moc->insertRefusal();
        result =
            fail(refusal.isNull() ? QStringLiteral("The dive could not be stored.") : refusal.localizedDescription());
    }
    if (nested) {
        if (result == THParseResultSuccess) {
            undo->endUndoGrouping();
        } else {
            undo->undoNestedGroup();
            THLog(QStringLiteral("[Parser] Parse failed (%1); changes reverted.").arg(int(result)));
        }
        return result;
    }
    undo->endUndoGrouping();

    if (result != THParseResultSuccess) {
        undo->undo();
        if (!temporary) {
            // Drop the redo step of the failed parse: a step that records nothing (its undo
            // leaves no redo) clears the redo list.
            undo->beginUndoGrouping();
            undo->registerUndo([] {});
            undo->endUndoGrouping();
            undo->undo();
        }
        if (!m_isRefresh)
            m_dive = nullptr;
        THLog(QStringLiteral("[Parser] Parse failed (%1); changes reverted.").arg(int(result)));
    } else if (!temporary && m_isRefresh) {
        undo->setActionName(THLocalized(QStringLiteral("RefreshDive")));
    }

    if (temporary)
        m_moc->setUndoManager(nullptr);
    return result;
}

THParseResult THParser::fail(const QString &message)
{
    m_error = THParseError(message);
    return THParseResultFailed;
}

bool THParser::openRefresh()
{
    if (!m_isRefresh)
        return true;
    THLog(QStringLiteral("[Parser] Refreshing dive %1 (%2)")
              .arg(m_dive->identifier())
              .arg(m_dive->valueForKey(THDiveKeys::parserVersion).toInt()));
    if (m_data.isEmpty()) {
        (void)fail(THParseMessageNoData);
        return false;
    }
    setOriginalDevice();
    return true;
}

bool THParser::checkDevice()
{
    if (!m_manufacturer.isEmpty() && !m_device.isEmpty())
        return true;
    THLog(QStringLiteral("[Parser] Failed to determine device."));
    (void)fail(THParseMessageNoDevice);
    return false;
}

bool THParser::diveExistsWithIdentifier(const QString &identifier) const
{
    if (!m_moc)
        return false;
    // "identifier == <identifier>", made from its parts rather than parsed for every dive.
    static const THExpressionPtr key = THExpression::expressionForKeyPath(THDiveKeys::identifier);
    THFetchRequest request(THDive::entityName());
    request.setPredicate(THComparisonPredicate::predicateWithLeftExpression(
        key, THExpression::expressionForConstantValue(identifier), THComparisonPredicate::Direct,
        THComparisonPredicate::EqualTo));
    THError error;
    const qint64 count = m_moc->countForFetchRequest(request, &error);
    if (count < 0) {
        // Unknown counts as known: inserting on a failed count could store the dive twice.
        THLog(QStringLiteral("[Parser] Could not check dive %1, skipping it: %2").arg(identifier, error.message));
        return true;
    }
    return count > 0;
}

QString THParser::identifierForStart(const QDate &date, const QTime &time) const
{
    return identifierForStart(m_serial, date, time);
}

QString THParser::identifierForStart(const QString &serial, const QDate &date, const QTime &time)
{
    return QStringLiteral("%1-%2%3%4%5%6%7")
        .arg(serial)
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

bool THParser::shouldSkipExistingDive(const QString &identifier)
{
    if (m_isRefresh)
        return false;
    const QString mode = THSettings::shared().stringValue(QStringLiteral("import.mode"));
    // The setting holds the mode's key; older settings hold its localized title. An unset mode
    // (the usual case) is neither, and needs no look-up of the title.
    if (!mode.isEmpty()
        && (mode == QLatin1String("ImportModeAllDives") || mode == THLocalized(QStringLiteral("ImportModeAllDives"))))
        return false;
    if (!diveExistsWithIdentifier(identifier))
        return false;
    m_identifier = identifier;
    return true;
}

bool THParser::prepareDive()
{
    return prepareDive(m_data);
}

bool THParser::prepareDive(const QByteArray &rawData)
{
    if (m_isRefresh) {
        resetExistingDive();
        return true;
    }
    THLog(QStringLiteral("[Parser] Creating new dive %1").arg(m_identifier));
    THDive *dive =
        m_writer->insertDive(m_identifier, QStringLiteral("%1 %2").arg(m_manufacturer, m_device), m_serial, rawData);
    if (!dive) {
        const THError refusal = m_moc ? m_moc->insertRefusal() : THError();
        (void)fail(refusal.isNull() ? QStringLiteral("The dive could not be created.")
                                    : refusal.localizedDescription());
        return false;
    }
    m_dive = dive;
    return true;
}

void THParser::resetExistingDive()
{
    if (!m_dive || !m_moc)
        return;
    m_writer->resetDive(m_dive);
}

void THParser::setOriginalDevice()
{
    if (!m_dive)
        return;
    QString source = m_dive->valueForKey(THDiveKeys::dataSource).toString();
    if (!source.isEmpty() && source != QLatin1String("Manual")) {
        source.remove(QStringLiteral(" (ios)"));
        QStringList parts = source.split(QLatin1Char(' '));
        const QString manufacturer = parts.takeFirst();
        const QString device = parts.join(QLatin1Char(' '));
        if (!manufacturer.isEmpty() && !device.isEmpty()) {
            m_manufacturer = manufacturer;
            m_device = device;
            THLog(QStringLiteral("[Parser] Found original datasource [%1] [%2]").arg(manufacturer, device));
            return;
        }
    }
    THLog(QStringLiteral("[Parser] Invalid DataSource."));
    if (THGearItem *item = originalComputerItem()) {
        m_manufacturer = item->valueForKey(THGearItemKeys::manufacturer).toString();
        m_device = item->name();
        THLog(QStringLiteral("[Parser] Found original linked deice [%1] [%2]").arg(m_manufacturer, m_device));
    }
}

THGearItem *THParser::originalComputerItem() const
{
    if (!m_dive)
        return nullptr;
    for (THManagedObject *object : m_dive->objectsForKey(THDiveKeys::relationshipGearItems)) {
        auto *item = dynamic_cast<THGearItem *>(object);
        if (item && item->type() == QLatin1String("Computer") && item->serial() == m_serial)
            return item;
    }
    return nullptr;
}

THManagedObject *THParser::insertEvent(int type, double time, const QString &detail)
{
    return m_writer ? m_writer->insertEvent(type, time, detail) : nullptr;
}

THManagedObject *THParser::addTank(double oxygen, double helium, double airStart, double airEnd, double duration)
{
    return m_writer ? m_writer->addTank(THDecodedTank{oxygen, helium, airStart, airEnd, duration, std::nullopt})
                    : nullptr;
}

QString THParser::gasModelForDive() const
{
    return THUtilities::gasModelForDive(m_dive);
}

void THParser::setParserTypeAndVersion(const QString &parserType, int version)
{
    if (m_writer)
        m_writer->setParserTypeAndVersion(parserType, version);
}

THDecodeContext THParser::decodeContext() const
{
    THDecodeContext context;
    context.manufacturer = m_manufacturer;
    context.device = m_device;
    context.serial = m_serial;
    context.identifier = m_identifier;
    context.refresh = m_isRefresh;
    context.referenceYear = THMachineZone::currentYear();
    if (m_isRefresh && m_dive) {
        const QVariant storedYear = m_dive->year();
        if (storedYear.isValid())
            context.referenceYear = storedYear.toInt();
    }
    context.units = THConversionFunctions::currentUnits();
    context.preferBottomTime = THSettings::shared().boolValue(QStringLiteral("preferBottomTime"));
    return context;
}

THParseResult THParser::decodeAndWrite(Decoder decoder, const DecodeSteps &steps)
{
    if (!openRefresh())
        return THParseResultFailed;
    if (!steps.manufacturer.isEmpty())
        m_manufacturer = steps.manufacturer;
    if (steps.checkDevice && !checkDevice())
        return THParseResultFailed;
    return writeDecodedDive(decoder(m_data, decodeContext()));
}

THParseResult THParser::writeDecodedDive(const THDecodedDive &decoded)
{
    if (decoded.device)
        m_device = *decoded.device;
    if (decoded.serial)
        m_serial = *decoded.serial;
    if (!decoded.identifier.isEmpty()) {
        if (decoded.checksExistingDive && shouldSkipExistingDive(decoded.identifier))
            return THParseResultDiveExists;
        if (!decoded.keepsCallerIdentifier || m_identifier.isEmpty() || m_isRefresh)
            m_identifier = decoded.identifier;
    }
    if (!decoded.succeeded()) {
        if (decoded.errorMessage)
            return decoded.result == THParseResultFailed ? fail(*decoded.errorMessage) : decoded.result;
        return decoded.result;
    }
    if (!prepareDive(decoded.rawData.isNull() ? m_data : decoded.rawData))
        return THParseResultFailed;
    if (!m_writer->write(decoded))
        return fail(QStringLiteral("The dive could not be stored."));
    return THParseResultSuccess;
}
