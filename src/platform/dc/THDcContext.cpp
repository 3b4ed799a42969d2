/*
 * Keeps a log level and a log function per context and passes messages that clear both on to that
 * function. context_log and context_hexdump first ask wants, so a message that would be dropped
 * costs no formatting; the hex dump then goes out through context_log as an ordinary message. The
 * setters only store values, so level and function may be set in either order.
 */
#include "THDcContext.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

namespace thdc {

struct context_t {
    loglevel_t loglevel = LOGLEVEL_WARNING;
    logfunc_t logfunc = nullptr;
    void *userdata = nullptr;
};

const char *status_name(status_t status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return "success";
    case STATUS_DONE:
        return "done";
    case STATUS_UNSUPPORTED:
        return "unsupported operation";
    case STATUS_INVALIDARGS:
        return "invalid arguments";
    case STATUS_NOMEMORY:
        return "out of memory";
    case STATUS_NODEVICE:
        return "no device found";
    case STATUS_NOACCESS:
        return "access denied";
    case STATUS_IO:
        return "input/output error";
    case STATUS_TIMEOUT:
        return "timeout";
    case STATUS_PROTOCOL:
        return "protocol error";
    case STATUS_DATAFORMAT:
        return "data format error";
    case STATUS_CANCELLED:
        return "cancelled";
    }
    return "unknown status";
}

status_t context_new(context_t **out)
{
    if (!out)
        return STATUS_INVALIDARGS;
    *out = new (std::nothrow) context_t;
    return *out ? STATUS_SUCCESS : STATUS_NOMEMORY;
}

// The userdata pointer is not freed here; it stays the caller's. A null context is fine, as delete
// ignores it.
status_t context_free(context_t *context)
{
    delete context;
    return STATUS_SUCCESS;
}

status_t context_set_loglevel(context_t *context, loglevel_t loglevel)
{
    if (!context)
        return STATUS_INVALIDARGS;
    context->loglevel = loglevel;
    return STATUS_SUCCESS;
}

status_t context_set_logfunc(context_t *context, logfunc_t logfunc, void *userdata)
{
    if (!context)
        return STATUS_INVALIDARGS;
    context->logfunc = logfunc;
    context->userdata = userdata;
    return STATUS_SUCCESS;
}

loglevel_t context_get_loglevel(context_t *context)
{
    return context && context->logfunc ? context->loglevel : LOGLEVEL_NONE;
}

static bool wants(context_t *context, loglevel_t level)
{
    return context && context->logfunc && level != LOGLEVEL_NONE && level <= context->loglevel;
}

void context_log(context_t *context, loglevel_t level, const char *file, unsigned int line, const char *function,
                 const char *format, ...)
{
    if (!wants(context, level))
        return;
    char stackBuffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length without the closing zero, even when it had to cut the
    // text: 1023 characters still fit the buffer, 1024 go to the string below.
    const int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    if (needed < 0)
        return;
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        context->logfunc(context, level, file, line, function, stackBuffer, context->userdata);
        return;
    }
    std::string message(static_cast<size_t>(needed) + 1, '\0');
    // The first vsnprintf used up args, so the list must be started afresh before the second pass.
    va_start(args, format);
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    // Drops the extra place that held the closing zero.
    message.resize(static_cast<size_t>(needed));
    context->logfunc(context, level, file, line, function, message.c_str(), context->userdata);
}

void context_hexdump(context_t *context, loglevel_t level, const char *file, unsigned int line, const char *function,
                     const char *prefix, const unsigned char *data, size_t size)
{
    if (!wants(context, level))
        return;
    static const char digits[] = "0123456789ABCDEF";
    // Caps the digits, while the message still gives the real size: 5000 bytes log size=5000, 8192
    // hex digits and a trailing "...".
    const size_t shown = size < 4096 ? size : 4096;
    std::string hex;
    hex.reserve(shown * 2);
    // Null data gives no digits, whatever the size.
    for (size_t i = 0; data && i < shown; ++i) {
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 0x0F]);
    }
    context_log(context, level, file, line, function, "%s: size=%zu, data=%s%s", prefix, size, hex.c_str(),
                shown < size ? "..." : "");
}

} // namespace thdc
