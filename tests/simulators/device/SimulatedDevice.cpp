/*
 * Answers the device layer's hooks with devices that replay a configured simulation instead of
 * talking to hardware. The install functions fill a table by family; the open hook looks a
 * simulation up there, and the device it creates shares ownership of it. Walks and dumps take
 * their script from the simulation's constant config, and what happens is written back through
 * observe(), so a test can read it from another thread. Beside the table stand process-wide clock
 * settings and a registry of serial far ends, each with its own lock or atomics. Functions that
 * install, withhold, rescale or register set the hooks first.
 */
#include "simulators/device/SimulatedDevice.h"

#include "platform/dc/THDcDriver.h"
#include "platform/dc/THDcHooks.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <new>

namespace thdc {

namespace {

// Guards the table of installed(). It isn't recursive, so simulation_for_family must not be called
// with it held.
std::mutex g_installMutex;
// Whether the tests have taken libdivecomputer out of use; downloads read it on their own threads.
std::atomic<bool> g_libraryWithheld{false};
// The clock settings are atomics because protocolMilliseconds reads them without a lock. The value
// 1 leaves times as they are.
std::atomic<unsigned int> g_timeoutDivisor{1};
std::atomic<unsigned int> g_pauseDivisor{1};
std::atomic<unsigned int> g_timeoutMultiplier{1};
// A function-local static, built on first use. Callers hold g_installMutex for as long as they use
// the returned reference.
std::map<unsigned int, std::shared_ptr<thdc::simulation>> &installed()
{
    static std::map<unsigned int, std::shared_ptr<thdc::simulation>> table;
    return table;
}

// One open device of a simulation. Its share in the simulation keeps the config reference valid
// when the simulation is uninstalled while the device is still open.
struct SimulatedDevice : device_t {
    // The config is taken from the member, since sim has been moved from by then. This relies on
    // simulation being declared before config, because members are initialised in order of
    // declaration.
    SimulatedDevice(context_t *ctx, descriptor_t *desc, iostream_t *stream, std::shared_ptr<thdc::simulation> sim)
        : device_t(ctx, desc, stream), simulation(std::move(sim)), config(this->simulation->config())
    {
    }

    // A configured failure returns before the mask is recorded, so eventMask keeps its former
    // value.
    status_t acceptEvents(unsigned int events) override
    {
        if (config.eventsStatus != STATUS_SUCCESS)
            return config.eventsStatus;
        simulation->observe([&](simulation_observations &o) { o.eventMask = events; });
        return STATUS_SUCCESS;
    }

    // Keeps the fingerprint for the next foreach, which stops at the dive that bears it. A size of
    // 0 empties it, and the walk then covers the whole list.
    status_t setFingerprint(const unsigned char *data, unsigned int size) override
    {
        fingerprint.assign(data, data + size);
        simulation->observe([&](simulation_observations &o) { o.fingerprint = fingerprint; });
        return STATUS_SUCCESS;
    }

    void announce()
    {
        if (config.sendDevinfo)
            emitEvent(EVENT_DEVINFO, &config.devinfo);
        if (config.sendClock)
            emitEvent(EVENT_CLOCK, &config.clock);
    }

    // The shared ending of dump and foreach on a cancel: it records the cancel and gives the
    // status they return.
    status_t cancelled()
    {
        THDC_LOG_INFO(context, "The simulated transfer was cancelled");
        simulation->observe([](simulation_observations &o) { o.cancelled = true; });
        return STATUS_CANCELLED;
    }

    // Paced mode: the bytes come over the stream.
    status_t readFromStream(std::vector<unsigned char> &bytes, size_t size)
    {
        bytes.resize(size);
        size_t done = 0;
        // A read may bring only part of what was asked, so the loop asks for the rest: of 100
        // bytes, a first read of 60 leaves 40 for the next, stored from offset 60.
        while (done < size) {
            size_t actual = 0;
            const status_t status = iostream_read(iostream, bytes.data() + done, size - done, &actual);
            // Added before the status is looked at, because a read that timed out may still have
            // brought bytes.
            done += actual;
            if (status != STATUS_SUCCESS && status != STATUS_TIMEOUT)
                return status;
            // Only a time-out without a single byte ends the transfer. One that brought some goes
            // on, so the time limit applies to each read and not to the whole block.
            if (status == STATUS_TIMEOUT && actual == 0) {
                THDC_LOG_ERROR(context, "The paced line delivered %zu of %zu bytes", done, size);
                return STATUS_TIMEOUT;
            }
        }
        return STATUS_SUCCESS;
    }

    status_t read(unsigned int address, unsigned char *data, unsigned int size) override
    {
        const auto &memory = config.memory;
        // The first test keeps the subtraction from wrapping, and no sum of address and size is
        // formed that could overflow. With 1000 bytes of memory, a read of 20 at 990 is refused
        // because only 10 remain; a read of 0 at 1000 passes.
        if (address > memory.size() || size > memory.size() - address) {
            THDC_LOG_ERROR(context, "Read of %u bytes at 0x%x lies outside the memory of %zu bytes", size, address,
                           memory.size());
            return STATUS_INVALIDARGS;
        }
        std::copy_n(memory.begin() + address, size, data);
        return STATUS_SUCCESS;
    }

    // Appends the memory image to the buffer chunk by chunk, with a progress event after each.
    // After a cancel or a failure the buffer keeps the chunks already appended. An empty image
    // succeeds without entering the loop, so neither beforeChunk nor failBeforeChunk takes effect.
    status_t dump(buffer_t *buffer) override
    {
        if (config.pacedReads)
            iostream_set_timeout(iostream, config.pacedTimeoutMs);
        announce();
        const auto &memory = config.memory;
        // A chunk of 0 would never advance the offset, so it is raised to 1.
        const unsigned int chunk = std::max(1u, config.dumpChunk);
        const unsigned int total = static_cast<unsigned int>(memory.size());
        event_progress_t progress{0, total};
        emitEvent(EVENT_PROGRESS, &progress);
        if (!buffer_reserve(buffer, memory.size()))
            return STATUS_NOMEMORY;
        unsigned int index = 0;
        // With 2500 bytes and chunks of 1024, indexes 0, 1 and 2 carry 1024, 1024 and 452 bytes,
        // and progress reports 1024, 2048 and 2500.
        for (size_t offset = 0; offset < memory.size(); offset += chunk, ++index) {
            if (config.beforeChunk)
                config.beforeChunk(index);
            if (isCancelled())
                return cancelled();
            // The test for a negative value comes before the cast, which would turn -1 into the
            // largest unsigned index. A cancel seen at the same chunk wins over the failure.
            if (config.failBeforeChunk >= 0 && index == static_cast<unsigned int>(config.failBeforeChunk))
                return config.failStatus;
            const size_t length = std::min<size_t>(chunk, memory.size() - offset);
            // In paced mode the image gives only the length of the chunk; its contents are
            // whatever the line carried.
            if (config.pacedReads) {
                std::vector<unsigned char> bytes;
                if (const status_t status = readFromStream(bytes, length); status != STATUS_SUCCESS)
                    return status;
                if (!buffer_append(buffer, bytes.data(), length))
                    return STATUS_NOMEMORY;
            } else if (!buffer_append(buffer, memory.data() + offset, length)) {
                return STATUS_NOMEMORY;
            }
            progress.current = static_cast<unsigned int>(offset + length);
            emitEvent(EVENT_PROGRESS, &progress);
        }
        return STATUS_SUCCESS;
    }

    unsigned int divesLeftOut() override { return leftOut; }

    // Hands the dives to the callback in list order, up to the one already known. Each dive passes
    // the same stations: the beforeDive call, the cancel check, the injected failure, the paced
    // read, progress, and then either the left-out count or the callback.
    status_t foreach (dive_callback_t callback, void *userdata) override
    {
        leftOut = 0;
        if (config.pacedReads)
            iostream_set_timeout(iostream, config.pacedTimeoutMs);
        announce();
        // The transfer covers the dives down to the one the fingerprint names.
        size_t count = config.dives.size();
        // With dives A, B, C and the fingerprint of B, count becomes 1 and only A is transferred.
        // The fingerprint of A gives 0, a walk that succeeds without a dive; one that matches
        // nothing leaves the full list.
        for (size_t i = 0; i < config.dives.size(); ++i) {
            if (!fingerprint.empty() && config.dives[i].fingerprint == fingerprint) {
                count = i;
                break;
            }
        }
        // The total includes dives that will be left out, since their bytes are transferred too.
        unsigned int total = 0;
        for (size_t i = 0; i < count; ++i)
            total += static_cast<unsigned int>(config.dives[i].data.size());
        event_progress_t progress{0, total};
        emitEvent(EVENT_PROGRESS, &progress);

        for (size_t i = 0; i < count; ++i) {
            const simulated_dive &dive = config.dives[i];
            if (config.beforeDive)
                config.beforeDive(static_cast<unsigned int>(i));
            if (isCancelled())
                return cancelled();
            if (config.failBeforeDive >= 0 && i == static_cast<size_t>(config.failBeforeDive)) {
                THDC_LOG_ERROR(context, "The simulated transfer fails before dive %zu", i);
                return config.failStatus;
            }
            const std::vector<unsigned char> *bytes = &dive.data;
            std::vector<unsigned char> received;
            if (config.pacedReads) {
                // Each dive starts from a fresh copy of the request, so that index bytes don't
                // pile up: a request of two bytes goes out as three for every dive.
                if (!config.pacedRequest.empty()) {
                    std::vector<unsigned char> request = config.pacedRequest;
                    request.push_back(static_cast<unsigned char>(i));
                    size_t written = 0;
                    if (const status_t status = iostream_write(iostream, request.data(), request.size(), &written);
                        status != STATUS_SUCCESS)
                        return status;
                }
                if (const status_t status = readFromStream(received, dive.data.size()); status != STATUS_SUCCESS)
                    return status;
                // The callback gets the bytes that came over the line. They live in received until
                // the end of this iteration, so the pointer holds through the call.
                bytes = &received;
            }
            // Counted before the dive may be left out, so progress still reaches the total: dives
            // of 100, 50 and 70 bytes report 100, 150 and 220 even when the second is left out.
            progress.current += static_cast<unsigned int>(dive.data.size());
            emitEvent(EVENT_PROGRESS, &progress);
            // Checked only after the paced read. Bytes left on the line would otherwise be taken
            // for the start of the next dive.
            if (std::find(config.leftOut.begin(), config.leftOut.end(), i) != config.leftOut.end()) {
                THDC_LOG_WARNING(context, "The simulated walk leaves out dive %zu", i);
                ++leftOut;
                continue;
            }
            // Without a callback the walk still reads and reports progress, but counts no dive as
            // delivered.
            if (!callback)
                continue;
            // Counted before the call, so a dive whose callback ends the walk is included.
            simulation->observe([](simulation_observations &o) { ++o.divesDelivered; });
            // A callback that returns 0 ends the walk early, and the walk still succeeds.
            if (!callback(bytes->data(), static_cast<unsigned int>(bytes->size()), dive.fingerprint.data(),
                          static_cast<unsigned int>(dive.fingerprint.size()), userdata))
                break;
        }
        return STATUS_SUCCESS;
    }

    // The open's scripted exchange (see simulation_config::openExchange).
    status_t runOpenExchange()
    {
        // Without a script the stream's time-out is left alone.
        if (config.openExchange.empty())
            return STATUS_SUCCESS;
        iostream_set_timeout(iostream, config.pacedTimeoutMs);
        for (const auto &step : config.openExchange) {
            if (step.askName) {
                char name[9] = {};
                if (const status_t status = iostream_ioctl(iostream, IOCTL_BLE_GET_NAME, name, sizeof name);
                    status != STATUS_SUCCESS)
                    return status;
                // The last byte stays a terminator whatever the ioctl wrote, so the assignment
                // below reads at most 8 characters.
                name[8] = 0;
                simulation->observe([&](simulation_observations &o) { o.bluetoothName = name; });
            }
            if (!step.request.empty()) {
                size_t written = 0;
                if (const status_t status =
                        iostream_write(iostream, step.request.data(), step.request.size(), &written);
                    status != STATUS_SUCCESS)
                    return status;
            }
            // A step without an answer size doesn't read. Answers of earlier steps stay recorded
            // when a later step fails.
            if (step.answerSize > 0) {
                std::vector<unsigned char> answer;
                if (const status_t status = readFromStream(answer, step.answerSize); status != STATUS_SUCCESS)
                    return status;
                simulation->observe([&](simulation_observations &o) { o.answers.push_back(answer); });
            }
        }
        return STATUS_SUCCESS;
    }

    status_t close() override
    {
        simulation->observe([](simulation_observations &o) { ++o.closes; });
        return config.closeStatus;
    }

    status_t frogDisplay(const char *text) override
    {
        simulation->observe([&](simulation_observations &o) { o.display = text; });
        return STATUS_SUCCESS;
    }

    status_t sensusUltraHandshake(unsigned char *data, unsigned int size) override
    {
        // A buffer larger than the handshake is accepted, and the bytes beyond it are left
        // untouched.
        if (size < config.handshake.size())
            return STATUS_INVALIDARGS;
        std::copy(config.handshake.begin(), config.handshake.end(), data);
        return STATUS_SUCCESS;
    }

    // Must stay declared before config, which is bound to the object this points to.
    const std::shared_ptr<thdc::simulation> simulation;
    const simulation_config &config;
    std::vector<unsigned char> fingerprint;
    unsigned int leftOut = 0; // by the last walk
};

// Opens in a fixed order: record the attempt, apply the configured status, write the greeting,
// create the device, run the exchange. The out pointer is set only when all of it succeeded.
status_t simulatedDeviceOpen(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream)
{
    std::shared_ptr<thdc::simulation> simulation = simulation_for_family(descriptor_get_type(descriptor));
    if (!simulation)
        return STATUS_NODEVICE;
    const simulation_config &config = simulation->config();
    THDC_LOG_INFO(context, "Opening a simulated %s %s", descriptor_get_vendor(descriptor),
                  descriptor_get_product(descriptor));
    // Recorded before anything can fail, so a test sees which computer was asked for even when the
    // open is refused. A null name becomes empty text, as a std::string can't be assigned from
    // null.
    simulation->observe([&](simulation_observations &o) {
        o.vendor = descriptor_get_vendor(descriptor) ? descriptor_get_vendor(descriptor) : "";
        o.product = descriptor_get_product(descriptor) ? descriptor_get_product(descriptor) : "";
        o.family = descriptor_get_type(descriptor);
        o.model = descriptor_get_model(descriptor);
        o.transport = iostream_get_transport(iostream);
    });
    if (config.openStatus != STATUS_SUCCESS)
        return config.openStatus;
    if (!config.greeting.empty()) {
        size_t written = 0;
        const status_t status = iostream_write(iostream, config.greeting.data(), config.greeting.size(), &written);
        if (status != STATUS_SUCCESS)
            return status;
    }
    auto *device = new (std::nothrow) SimulatedDevice(context, descriptor, iostream, simulation);
    if (!device)
        return STATUS_NOMEMORY;
    // The caller never receives a device whose exchange failed, so it is deleted here and its
    // close is not counted.
    if (const status_t status = device->runOpenExchange(); status != STATUS_SUCCESS) {
        delete device;
        return status;
    }
    // Only an open that went all the way through counts.
    simulation->observe([&](simulation_observations &o) {
        ++o.opens;
        o.transport = iostream_get_transport(iostream);
    });
    *out = device;
    return STATUS_SUCCESS;
}

// The stream of a simulated computer listed as an attached USB-HID device: the simulated device
// talks to no stream, so writes are taken and reads find nothing.
struct SimulatedHidStream : iostream_t {
    explicit SimulatedHidStream(context_t *ctx) : iostream_t(ctx, TRANSPORT_USBHID) {}
    status_t read(void *, size_t, size_t *actual) override
    {
        *actual = 0;
        return STATUS_TIMEOUT;
    }
    status_t write(const void *, size_t size, size_t *actual) override
    {
        *actual = size;
        return STATUS_SUCCESS;
    }
};

// With a simulation installed for FAMILY_NULL this answers with the simulated open for every
// family.
driver_open_t simulatedOpenFor(descriptor_t *descriptor)
{
    return simulation_for_family(descriptor_get_type(descriptor)) ? simulatedDeviceOpen : nullptr;
}

bool simulatedUsbhidAttached(descriptor_t *descriptor)
{
    const std::shared_ptr<thdc::simulation> simulation = simulation_for_family(descriptor_get_type(descriptor));
    return simulation && simulation->config().usbhidAttached;
}

status_t simulatedUsbhidOpen(iostream_t **out, context_t *context)
{
    *out = new (std::nothrow) SimulatedHidStream(context);
    return *out ? STATUS_SUCCESS : STATUS_NOMEMORY;
}

bool libraryWithheld()
{
    return g_libraryWithheld.load();
}

// Scales a protocol's time. With a multiplier of 3 and a divisor of 10, a time-out of 1000 ms
// becomes 300 ms while a pause of 1000 ms becomes 100 ms.
int protocolMilliseconds(int milliseconds, bool pause)
{
    // Multiplied before the division, so that less is lost to rounding: 5 ms times 3 divided by 10
    // gives 1, whereas 5 divided by 10 is already 0.
    if (!pause)
        milliseconds *= int(std::max(1u, g_timeoutMultiplier.load()));
    const unsigned int divisor = pause ? g_pauseDivisor.load() : g_timeoutDivisor.load();
    // A divisor of 0 or 1 skips the division and the lower limit. Otherwise 5 ms over 10 rounds to
    // 0, which a pause may keep and a time-out may not.
    return divisor <= 1 ? milliseconds : std::max(pause ? 0 : 1, milliseconds / int(divisor));
}

// The far ends of the simulated serial lines by their ports' paths. A far end is asked under the
// lock, so that taking it back waits for an answer under way.
std::mutex g_farEndMutex;
// Holds plain pointers and owns none of them: whoever registers a far end takes it back before
// destroying it. Used under g_farEndMutex.
std::map<std::string, serial_far_end *> &farEnds()
{
    static std::map<std::string, serial_far_end *> table;
    return table;
}

// The far end's owes() runs with g_farEndMutex held, so it must not add or remove far ends itself;
// that would lock the mutex twice on one thread.
bool serialOwes(const char *name, long long waited)
{
    std::lock_guard<std::mutex> lock(g_farEndMutex);
    const auto it = farEnds().find(name ? name : "");
    return it != farEnds().end() && it->second->owes(waited);
}

// Lives as long as the process, so its address can be handed to set_hooks again and again.
const hooks kHooks{simulatedOpenFor, simulatedUsbhidAttached, simulatedUsbhidOpen,
                   libraryWithheld,  protocolMilliseconds,    serialOwes};

}

// A null simulation removes the family's entry, and a second one for the same family replaces the
// first. Devices already open keep the one they were opened with.
void simulation_install(family_t family, std::shared_ptr<thdc::simulation> simulation)
{
    set_hooks(&kHooks);
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (simulation)
        installed()[family] = std::move(simulation);
    else
        installed().erase(family);
}

// The hooks stay set; the lookup then falls back to the FAMILY_NULL entry or finds nothing.
void simulation_uninstall(family_t family)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    installed().erase(family);
}

void simulation_uninstall_all()
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    installed().clear();
}

// Returns a shared pointer taken under the lock, so the caller can go on using the simulation
// after another thread has uninstalled it.
std::shared_ptr<thdc::simulation> simulation_for_family(family_t family)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    auto &table = installed();
    auto it = table.find(family);
    if (it == table.end())
        it = table.find(FAMILY_NULL);
    return it == table.end() ? nullptr : it->second;
}

void libdivecomputer_set_in_use(bool inUse)
{
    set_hooks(&kHooks);
    g_libraryWithheld.store(!inUse);
}

void protocol_clock_set(unsigned int timeoutDivisor, unsigned int pauseDivisor, unsigned int timeoutMultiplier)
{
    set_hooks(&kHooks);
    g_timeoutDivisor.store(timeoutDivisor);
    g_pauseDivisor.store(pauseDivisor);
    g_timeoutMultiplier.store(timeoutMultiplier);
}

// A second far end for the same path replaces the first.
void serial_far_end_add(const std::string &path, serial_far_end *end)
{
    set_hooks(&kHooks);
    std::lock_guard<std::mutex> lock(g_farEndMutex);
    farEnds()[path] = end;
}

// Waits while an owes() call is under way, so the caller must not hold a lock which that call
// needs.
void serial_far_end_remove(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_farEndMutex);
    farEnds().erase(path);
}

bool serial_far_end_owes(const std::string &path, long long waited)
{
    return serialOwes(path.c_str(), waited);
}

} // namespace thdc
