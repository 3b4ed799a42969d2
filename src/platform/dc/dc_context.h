#pragma once

#include "dc_common.h"

// A library context: where the layer's diagnostic messages go and how many of them. Every
// stream and device is made with one; a null context is allowed and swallows the messages.
// A context is used by one thread at a time.

typedef void (*dc_logfunc_t)(dc_context_t *context, dc_loglevel_t loglevel, const char *file, unsigned int line,
                             const char *function, const char *message, void *userdata);

// A new context with log level DC_LOGLEVEL_WARNING and no log function.
dc_status_t dc_context_new(dc_context_t **out);
dc_status_t dc_context_free(dc_context_t *context);
dc_status_t dc_context_set_loglevel(dc_context_t *context, dc_loglevel_t loglevel);
dc_status_t dc_context_set_logfunc(dc_context_t *context, dc_logfunc_t logfunc, void *userdata);
// The level set (DC_LOGLEVEL_NONE for a null context or one without a log function).
dc_loglevel_t dc_context_get_loglevel(dc_context_t *context);

// Hands a printf-style message to the context's log function when level is at or below the
// context's level. Used by streams and drivers through the DC_LOG_* macros below.
void dc_context_log(dc_context_t *context, dc_loglevel_t level, const char *file, unsigned int line,
                    const char *function, const char *format, ...) __attribute__((format(printf, 6, 7)));
// Logs "<prefix>: size=<n>, data=<hex>" at level (the hex of at most 4096 bytes).
void dc_context_hexdump(dc_context_t *context, dc_loglevel_t level, const char *file, unsigned int line,
                        const char *function, const char *prefix, const unsigned char *data, size_t size);

#define DC_LOG_ERROR(context, ...)                                                                                     \
    dc_context_log((context), DC_LOGLEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define DC_LOG_WARNING(context, ...)                                                                                   \
    dc_context_log((context), DC_LOGLEVEL_WARNING, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define DC_LOG_INFO(context, ...) dc_context_log((context), DC_LOGLEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define DC_LOG_DEBUG(context, ...)                                                                                     \
    dc_context_log((context), DC_LOGLEVEL_DEBUG, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define DC_LOG_HEXDUMP(context, level, prefix, data, size)                                                             \
    dc_context_hexdump((context), (level), __FILE__, __LINE__, __func__, (prefix), (data), (size))
