/*
 * Keeps a log level, a callback and the callback's user pointer for each context, and turns
 * printf-style messages and byte dumps into finished strings for that callback. Both logging calls
 * first ask wants, so a null context, a missing callback or a level above the threshold costs no
 * formatting. A hex dump is turned into text and then goes out through dc_context_log like any
 * other message. The caller makes a context, sets its callback, and frees it when done.
 */
#include "dc_context.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

struct dc_context_t {
    dc_loglevel_t loglevel = DC_LOGLEVEL_WARNING;
    dc_logfunc_t logfunc = nullptr;
    void *userdata = nullptr;
};

const char *dc_status_name(dc_status_t status)
{
    switch (status) {
    case DC_STATUS_SUCCESS:
        return "success";
    case DC_STATUS_DONE:
        return "done";
    case DC_STATUS_UNSUPPORTED:
        return "unsupported operation";
    case DC_STATUS_INVALIDARGS:
        return "invalid arguments";
    case DC_STATUS_NOMEMORY:
        return "out of memory";
    case DC_STATUS_NODEVICE:
        return "no device found";
    case DC_STATUS_NOACCESS:
        return "access denied";
    case DC_STATUS_IO:
        return "input/output error";
    case DC_STATUS_TIMEOUT:
        return "timeout";
    case DC_STATUS_PROTOCOL:
        return "protocol error";
    case DC_STATUS_DATAFORMAT:
        return "data format error";
    case DC_STATUS_CANCELLED:
        return "cancelled";
    }
    return "unknown status";
}

dc_status_t dc_context_new(dc_context_t **out)
{
    if (!out)
        return DC_STATUS_INVALIDARGS;
    *out = new (std::nothrow) dc_context_t;
    return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

dc_status_t dc_context_free(dc_context_t *context)
{
    delete context;
    return DC_STATUS_SUCCESS;
}

dc_status_t dc_context_set_loglevel(dc_context_t *context, dc_loglevel_t loglevel)
{
    if (!context)
        return DC_STATUS_INVALIDARGS;
    context->loglevel = loglevel;
    return DC_STATUS_SUCCESS;
}

dc_status_t dc_context_set_logfunc(dc_context_t *context, dc_logfunc_t logfunc, void *userdata)
{
    if (!context)
        return DC_STATUS_INVALIDARGS;
    context->logfunc = logfunc;
    context->userdata = userdata;
    return DC_STATUS_SUCCESS;
}

dc_loglevel_t dc_context_get_loglevel(dc_context_t *context)
{
    return context && context->logfunc ? context->loglevel : DC_LOGLEVEL_NONE;
}

static bool wants(dc_context_t *context, dc_loglevel_t level)
{
    // DC_LOGLEVEL_NONE is refused on its own, so it works as a threshold but not as the level of a
    // message.
    return context && context->logfunc && level != DC_LOGLEVEL_NONE && level <= context->loglevel;
}

void dc_context_log(dc_context_t *context, dc_loglevel_t level, const char *file, unsigned int line,
                    const char *function, const char *format, ...)
{
    if (!wants(context, level))
        return;
    char stackBuffer[1024];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    if (needed < 0)
        return;
    // vsnprintf returns the length without the terminator, so 1023 characters still fit the
    // 1024-byte buffer, while 1024 take the heap path below.
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        context->logfunc(context, level, file, line, function, stackBuffer, context->userdata);
        return;
    }
    std::string message(static_cast<size_t>(needed) + 1, '\0');
    // The first vsnprintf used up args, so the list has to be started again for the second pass.
    va_start(args, format);
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    // Drops the extra byte that was there for vsnprintf's terminator.
    message.resize(static_cast<size_t>(needed));
    context->logfunc(context, level, file, line, function, message.c_str(), context->userdata);
}

void dc_context_hexdump(dc_context_t *context, dc_loglevel_t level, const char *file, unsigned int line,
                        const char *function, const char *prefix, const unsigned char *data, size_t size)
{
    // Testing here as well saves building up to 8192 hex digits that dc_context_log would then
    // drop.
    if (!wants(context, level))
        return;
    static const char digits[] = "0123456789ABCDEF";
    const size_t shown = size < 4096 ? size : 4096;
    std::string hex;
    hex.reserve(shown * 2);
    // Null data leaves hex empty, while the size passed in is still logged.
    for (size_t i = 0; data && i < shown; ++i) {
        // The high half comes first, so the byte 0x3A becomes "3A".
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 0x0F]);
    }
    dc_context_log(context, level, file, line, function, "%s: size=%zu, data=%s%s", prefix, size, hex.c_str(),
                   shown < size ? "..." : "");
}
