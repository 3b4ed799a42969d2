#include "dc_simulator.h"

#include "dc_driver.h"

#include <algorithm>
#include <map>
#include <new>

namespace {

std::mutex g_installMutex;
std::map<unsigned int, std::shared_ptr<dc_simulation>> &installed()
{
    static std::map<unsigned int, std::shared_ptr<dc_simulation>> table;
    return table;
}

struct SimulatedDevice : dc_device_t {
    SimulatedDevice(dc_context_t *ctx, dc_descriptor_t *desc, dc_iostream_t *stream, std::shared_ptr<dc_simulation> sim)
        : dc_device_t(ctx, desc, stream), simulation(std::move(sim)), config(this->simulation->config())
    {
    }

    dc_status_t acceptEvents(unsigned int events) override
    {
        if (config.eventsStatus != DC_STATUS_SUCCESS)
            return config.eventsStatus;
        simulation->observe([&](dc_simulation_observations &o) { o.eventMask = events; });
        return DC_STATUS_SUCCESS;
    }

    dc_status_t setFingerprint(const unsigned char *data, unsigned int size) override
    {
        fingerprint.assign(data, data + size);
        simulation->observe([&](dc_simulation_observations &o) { o.fingerprint = fingerprint; });
        return DC_STATUS_SUCCESS;
    }

    void announce()
    {
        if (config.sendDevinfo)
            emitEvent(DC_EVENT_DEVINFO, &config.devinfo);
        if (config.sendClock)
            emitEvent(DC_EVENT_CLOCK, &config.clock);
    }

    dc_status_t cancelled()
    {
        DC_LOG_INFO(context, "The simulated transfer was cancelled");
        simulation->observe([](dc_simulation_observations &o) { o.cancelled = true; });
        return DC_STATUS_CANCELLED;
    }

    // Paced mode: the bytes come over the stream.
    dc_status_t readFromStream(std::vector<unsigned char> &bytes, size_t size)
    {
        bytes.resize(size);
        size_t done = 0;
        while (done < size) {
            size_t actual = 0;
            const dc_status_t status = dc_iostream_read(iostream, bytes.data() + done, size - done, &actual);
            done += actual;
            if (status != DC_STATUS_SUCCESS && status != DC_STATUS_TIMEOUT)
                return status;
            if (status == DC_STATUS_TIMEOUT && actual == 0) {
                DC_LOG_ERROR(context, "The paced line delivered %zu of %zu bytes", done, size);
                return DC_STATUS_TIMEOUT;
            }
        }
        return DC_STATUS_SUCCESS;
    }

    dc_status_t read(unsigned int address, unsigned char *data, unsigned int size) override
    {
        const auto &memory = config.memory;
        if (address > memory.size() || size > memory.size() - address) {
            DC_LOG_ERROR(context, "Read of %u bytes at 0x%x lies outside the memory of %zu bytes", size, address,
                         memory.size());
            return DC_STATUS_INVALIDARGS;
        }
        std::copy_n(memory.begin() + address, size, data);
        return DC_STATUS_SUCCESS;
    }

    dc_status_t dump(dc_buffer_t *buffer) override
    {
        if (config.pacedReads)
            dc_iostream_set_timeout(iostream, config.pacedTimeoutMs);
        announce();
        const auto &memory = config.memory;
        const unsigned int chunk = std::max(1u, config.dumpChunk);
        const unsigned int total = static_cast<unsigned int>(memory.size());
        dc_event_progress_t progress{0, total};
        emitEvent(DC_EVENT_PROGRESS, &progress);
        if (!dc_buffer_reserve(buffer, memory.size()))
            return DC_STATUS_NOMEMORY;
        unsigned int index = 0;
        for (size_t offset = 0; offset < memory.size(); offset += chunk, ++index) {
            if (config.beforeChunk)
                config.beforeChunk(index);
            if (isCancelled())
                return cancelled();
            if (config.failBeforeChunk >= 0 && index == static_cast<unsigned int>(config.failBeforeChunk))
                return config.failStatus;
            const size_t length = std::min<size_t>(chunk, memory.size() - offset);
            if (config.pacedReads) {
                std::vector<unsigned char> bytes;
                if (const dc_status_t status = readFromStream(bytes, length); status != DC_STATUS_SUCCESS)
                    return status;
                if (!dc_buffer_append(buffer, bytes.data(), length))
                    return DC_STATUS_NOMEMORY;
            } else if (!dc_buffer_append(buffer, memory.data() + offset, length)) {
                return DC_STATUS_NOMEMORY;
            }
            progress.current = static_cast<unsigned int>(offset + length);
            emitEvent(DC_EVENT_PROGRESS, &progress);
        }
        return DC_STATUS_SUCCESS;
    }

    dc_status_t foreach (dc_dive_callback_t callback, void *userdata) override
    {
        if (config.pacedReads)
            dc_iostream_set_timeout(iostream, config.pacedTimeoutMs);
        announce();
        // The transfer covers the dives down to the one the fingerprint names.
        size_t count = config.dives.size();
        for (size_t i = 0; i < config.dives.size(); ++i) {
            if (!fingerprint.empty() && config.dives[i].fingerprint == fingerprint) {
                count = i;
                break;
            }
        }
        unsigned int total = 0;
        for (size_t i = 0; i < count; ++i)
            total += static_cast<unsigned int>(config.dives[i].data.size());
        dc_event_progress_t progress{0, total};
        emitEvent(DC_EVENT_PROGRESS, &progress);

        for (size_t i = 0; i < count; ++i) {
            const dc_simulated_dive &dive = config.dives[i];
            if (config.beforeDive)
                config.beforeDive(static_cast<unsigned int>(i));
            if (isCancelled())
                return cancelled();
            if (config.failBeforeDive >= 0 && i == static_cast<size_t>(config.failBeforeDive)) {
                DC_LOG_ERROR(context, "The simulated transfer fails before dive %zu", i);
                return config.failStatus;
            }
            const std::vector<unsigned char> *bytes = &dive.data;
            std::vector<unsigned char> received;
            if (config.pacedReads) {
                if (!config.pacedRequest.empty()) {
                    std::vector<unsigned char> request = config.pacedRequest;
                    request.push_back(static_cast<unsigned char>(i));
                    size_t written = 0;
                    if (const dc_status_t status =
                            dc_iostream_write(iostream, request.data(), request.size(), &written);
                        status != DC_STATUS_SUCCESS)
                        return status;
                }
                if (const dc_status_t status = readFromStream(received, dive.data.size()); status != DC_STATUS_SUCCESS)
                    return status;
                bytes = &received;
            }
            progress.current += static_cast<unsigned int>(dive.data.size());
            emitEvent(DC_EVENT_PROGRESS, &progress);
            if (!callback)
                continue;
            simulation->observe([](dc_simulation_observations &o) { ++o.divesDelivered; });
            if (!callback(bytes->data(), static_cast<unsigned int>(bytes->size()), dive.fingerprint.data(),
                          static_cast<unsigned int>(dive.fingerprint.size()), userdata))
                break;
        }
        return DC_STATUS_SUCCESS;
    }

    // The open's scripted exchange (see dc_simulation_config::openExchange).
    dc_status_t runOpenExchange()
    {
        if (config.openExchange.empty())
            return DC_STATUS_SUCCESS;
        dc_iostream_set_timeout(iostream, config.pacedTimeoutMs);
        for (const auto &step : config.openExchange) {
            if (step.askName) {
                char name[9] = {};
                if (const dc_status_t status = dc_iostream_ioctl(iostream, DC_IOCTL_BLE_GET_NAME, name, sizeof name);
                    status != DC_STATUS_SUCCESS)
                    return status;
                name[8] = 0;
                simulation->observe([&](dc_simulation_observations &o) { o.bluetoothName = name; });
            }
            if (!step.request.empty()) {
                size_t written = 0;
                if (const dc_status_t status =
                        dc_iostream_write(iostream, step.request.data(), step.request.size(), &written);
                    status != DC_STATUS_SUCCESS)
                    return status;
            }
            if (step.answerSize > 0) {
                std::vector<unsigned char> answer;
                if (const dc_status_t status = readFromStream(answer, step.answerSize); status != DC_STATUS_SUCCESS)
                    return status;
                simulation->observe([&](dc_simulation_observations &o) { o.answers.push_back(answer); });
            }
        }
        return DC_STATUS_SUCCESS;
    }

    dc_status_t close() override
    {
        simulation->observe([](dc_simulation_observations &o) { ++o.closes; });
        return config.closeStatus;
    }

    dc_status_t frogDisplay(const char *text) override
    {
        simulation->observe([&](dc_simulation_observations &o) { o.display = text; });
        return DC_STATUS_SUCCESS;
    }

    dc_status_t sensusUltraHandshake(unsigned char *data, unsigned int size) override
    {
        if (size < config.handshake.size())
            return DC_STATUS_INVALIDARGS;
        std::copy(config.handshake.begin(), config.handshake.end(), data);
        return DC_STATUS_SUCCESS;
    }

    const std::shared_ptr<dc_simulation> simulation;
    const dc_simulation_config &config;
    std::vector<unsigned char> fingerprint;
};

dc_status_t simulatedDeviceOpen(dc_device_t **out, dc_context_t *context, dc_descriptor_t *descriptor,
                                dc_iostream_t *iostream)
{
    std::shared_ptr<dc_simulation> simulation = dc_simulation_for_family(dc_descriptor_get_type(descriptor));
    if (!simulation)
        return DC_STATUS_NODEVICE;
    const dc_simulation_config &config = simulation->config();
    DC_LOG_INFO(context, "Opening a simulated %s %s", dc_descriptor_get_vendor(descriptor),
                dc_descriptor_get_product(descriptor));
    simulation->observe([&](dc_simulation_observations &o) {
        o.vendor = dc_descriptor_get_vendor(descriptor) ? dc_descriptor_get_vendor(descriptor) : "";
        o.product = dc_descriptor_get_product(descriptor) ? dc_descriptor_get_product(descriptor) : "";
        o.family = dc_descriptor_get_type(descriptor);
        o.model = dc_descriptor_get_model(descriptor);
        o.transport = dc_iostream_get_transport(iostream);
    });
    if (config.openStatus != DC_STATUS_SUCCESS)
        return config.openStatus;
    if (!config.greeting.empty()) {
        size_t written = 0;
        const dc_status_t status =
            dc_iostream_write(iostream, config.greeting.data(), config.greeting.size(), &written);
        if (status != DC_STATUS_SUCCESS)
            return status;
    }
    auto *device = new (std::nothrow) SimulatedDevice(context, descriptor, iostream, simulation);
    if (!device)
        return DC_STATUS_NOMEMORY;
    if (const dc_status_t status = device->runOpenExchange(); status != DC_STATUS_SUCCESS) {
        delete device;
        return status;
    }
    simulation->observe([&](dc_simulation_observations &o) {
        ++o.opens;
        o.transport = dc_iostream_get_transport(iostream);
    });
    *out = device;
    return DC_STATUS_SUCCESS;
}

}

void dc_simulation_install(dc_family_t family, std::shared_ptr<dc_simulation> simulation)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (simulation)
        installed()[family] = std::move(simulation);
    else
        installed().erase(family);
}

void dc_simulation_uninstall(dc_family_t family)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    installed().erase(family);
}

void dc_simulation_uninstall_all()
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    installed().clear();
}

std::shared_ptr<dc_simulation> dc_simulation_for_family(dc_family_t family)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    auto &table = installed();
    auto it = table.find(family);
    if (it == table.end())
        it = table.find(DC_FAMILY_NULL);
    return it == table.end() ? nullptr : it->second;
}

dc_driver_open_t dc_simulation_driver_for_family(dc_family_t family)
{
    return dc_simulation_for_family(family) ? simulatedDeviceOpen : nullptr;
}
