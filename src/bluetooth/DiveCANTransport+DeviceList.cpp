// The device listing: the gateway's list of bus addresses, then each device's identity, serial
// number, software version, log and firmware layout (and, over Bluetooth LE, hardware type).

#include "DiveCANTransport.h"

#include "bluetooth/DeviceTransportDelegate.h"
#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/NegativeResponse.h"
#include "bluetooth/ReadDataByIdentifierMessage.h"
#include "bluetooth/ReadDataByIdentifierResponse.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "platform/THLog.h"

namespace {

// The values don't give the order of the requests: nextDeviceList asks for the log (6) before the
// hardware type (4) and the firmware (5). The number is what the Bluetooth LE log prints as the
// state.
enum Step {
    StepAddresses = 0,
    StepIdentity = 1,
    StepSerial = 2,
    StepSoftware = 3,
    StepHardware = 4,
    StepFirmware = 5,
    StepLog = 6,
};

// Identity is the one step whose identifier depends on the device: the address is added to a base,
// so address 0x21 gives 0x8121. The other steps use a fixed identifier and tell devices apart by
// where the request is sent. The default case is the log step.
int identifierOfStep(int step, int address)
{
    switch (step) {
    case StepAddresses:
        return 0x8000;
    case StepIdentity:
        return 0x8100 + address;
    case StepSerial:
        return 0x8010;
    case StepSoftware:
        return 0x8011;
    case StepHardware:
        return 0x8050;
    case StepFirmware:
        return 0x8020;
    default:
        return 0x8021;
    }
}

}

// The list has to be empty before the first request, because requestDeviceListStep reads an empty
// list as address 0 instead of looking up an entry. The gateway's address is kept, since the
// identity step of each device goes to it as well.
void DiveCANTransport::beginDeviceList(int gatewayAddress)
{
    startCommand(StateDeviceList);
    m_deviceListState = StepAddresses;
    m_deviceList.clear();
    m_deviceListPos = 0;
    m_deviceListGatewayAddress = gatewayAddress;
    linkStatusInfo(ShearwaterStatusCodes::listing);
    requestDeviceListStep();
}

// Sends the one request that belongs to the current step. The gateway answers for the address list
// and for identities; the remaining steps go to the device itself. Outside the address step,
// m_deviceListPos must be a valid index into the list.
void DiveCANTransport::requestDeviceListStep()
{
    if (m_lowEnergy)
        THLog(QStringLiteral("State: %1").arg(m_deviceListState));
    const bool gateway = m_deviceListState == StepAddresses || m_deviceListState == StepIdentity;
    const int address = m_deviceList.isEmpty() ? 0 : m_deviceList.at(m_deviceListPos).id;
    sendRequest(gateway ? m_deviceListGatewayAddress : address,
                ReadDataByIdentifierMessage(identifierOfStep(m_deviceListState, address)).dataGram());
}

// Handles the answer to one step: store it, then let nextDeviceList choose and send the next
// request. There is never more than one request of the listing under way, so m_deviceListState
// tells what the records mean.
void DiveCANTransport::deviceListDataReceived(const DiveCANLinkMessage &message)
{
    const QByteArray &data = message.data();
    // An empty payload becomes -1, which matches no service identifier and so ends as a failure.
    // The cast keeps bytes from 0x80 up positive where char is signed.
    const int first = data.isEmpty() ? -1 : quint8(data.at(0));
    if (first == NegativeResponse::serviceId) {
        logNegativeResponse(data);
        // The hardware type is optional: a computer that does not know it still gets listed.
        if (m_lowEnergy && m_deviceListState == StepHardware) {
            m_deviceListState = StepFirmware;
            requestDeviceListStep();
            return;
        }
    }
    // A refusal of any step but the hardware type falls through to here and ends the whole
    // listing, although devices completed earlier have already been reported.
    if (first != ReadDataByIdentifierResponse::serviceId) {
        endCommandWithError(ShearwaterStatusCodes::deviceListFailed);
        return;
    }
    const auto reply = ReadDataByIdentifierResponse::parse(data);
    if (!reply) {
        THLog(QStringLiteral("[DiveCANTransport] Error: Read Data By Identifier Response format incorrect."));
        endCommandWithError(ShearwaterStatusCodes::deviceListFailed);
        return;
    }
    const QByteArray &records = reply->dataRecords();
    if (m_deviceListState == StepAddresses) {
        // A gateway that lists nothing is a successful result with a count of 0, not an error.
        // Leaving here also keeps the later steps from indexing an empty list.
        if (records.isEmpty()) {
            endCommand(ShearwaterStatusCodes::format(ShearwaterStatusCodes::devicesFound, {0}), false);
            return;
        }
        for (const char address : records) {
            DiveCANDeviceVO device;
            // Without the cast, address 0x80 could become -128, and the identity request would ask
            // for 0x8080 instead of 0x8180.
            device.id = quint8(address);
            if (m_lowEnergy)
                device.hardwareType = QStringLiteral("xx-xx");
            m_deviceList.append(device);
        }
        nextDeviceList();
        return;
    }

    // The reference points into the list, which doesn't grow after the address step. It must not
    // be used after nextDeviceList, which may clear the list.
    DiveCANDeviceVO &device = m_deviceList[m_deviceListPos];
    switch (m_deviceListState) {
    case StepIdentity:
        device.setIdentity(records);
        break;
    case StepSerial:
        device.serialNumber = DiveCANDeviceVO::textFromRecord(records);
        break;
    case StepSoftware:
        device.softwareVersion = DiveCANDeviceVO::textFromRecord(records);
        break;
    case StepLog:
        device.setLogSupport(records);
        break;
    case StepHardware:
        device.setHardwareType(records);
        break;
    case StepFirmware:
        device.setFirmwareSupport(records);
        break;
    default:
        break;
    }
    nextDeviceList();
}

// Walks the steps of one device, then moves to the next device or ends the command. A device takes
// six requests over Bluetooth LE and five on the classic link, so two devices need 13 or 11
// requests, the address list included.
void DiveCANTransport::nextDeviceList()
{
    switch (m_deviceListState) {
    case StepAddresses:
        m_deviceListPos = 0;
        m_deviceListState = StepIdentity;
        break;
    case StepIdentity:
        m_deviceListState = StepSerial;
        break;
    case StepSerial:
        m_deviceListState = StepSoftware;
        break;
    case StepSoftware:
        m_deviceListState = StepLog;
        break;
    case StepLog:
        m_deviceListState = m_lowEnergy ? StepHardware : StepFirmware;
        break;
    case StepHardware:
        m_deviceListState = StepFirmware;
        break;
    default: {
        // A copy, so the report doesn't depend on the list staying as it is while status handlers
        // run.
        const DiveCANDeviceVO device = m_deviceList.at(m_deviceListPos);
        reportDevice(device);
        if (++m_deviceListPos < m_deviceList.size()) {
            m_deviceListState = StepIdentity;
            break;
        }
        // Taken before the list is cleared, otherwise the classic transport would report 0
        // devices. Over Bluetooth LE the list stays until the next listing begins.
        const qsizetype count = m_deviceList.size();
        if (!m_lowEnergy)
            m_deviceList.clear();
        endCommand(ShearwaterStatusCodes::format(ShearwaterStatusCodes::devicesFound, {count}), false);
        // Returning skips the request below; the position now equals the old size, so it no longer
        // names a device.
        return;
    }
    }
    requestDeviceListStep();
}

void DiveCANTransport::reportDevice(const DiveCANDeviceVO &device)
{
    THLog(QStringLiteral("deviceListResult START\n"));
    THLog(QStringLiteral("id: %1\nmanufacturerId: %2\ndescription: %3\nserialNumber: %4\nsoftwareVersion: %5\n"
                         "hardwareType: %6\nfirmwareDownloadSupported: %7 %8 %9\nlogUploadSupported: %10 %11 %12")
              .arg(device.id)
              .arg(device.manufacturerId)
              .arg(device.description, device.serialNumber, device.softwareVersion, device.hardwareType)
              .arg(device.firmwareDownloadSupported)
              .arg(device.firmwareMemAddress)
              .arg(device.firmwareMemMaxSize)
              .arg(device.logUploadSupported)
              .arg(device.logMemAddress)
              .arg(device.logMemSize));
    THLog(QStringLiteral("devicelistResult END\n"));
    // The status line leaves out the hardware type, which goes to the log alone.
    linkStatusInfo(ShearwaterStatusCodes::format(
        ShearwaterStatusCodes::deviceFound,
        {device.id, device.serialNumber, device.manufacturerId, device.description, device.softwareVersion,
         int(device.firmwareDownloadSupported), qint64(device.firmwareMemAddress), qint64(device.firmwareMemMaxSize),
         int(device.logUploadSupported), qint64(device.logMemAddress), qint64(device.logMemSize)}));
}
