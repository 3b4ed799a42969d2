#pragma once

#include "THDcCommon.h"

namespace thdc {

// A library context: where the layer's diagnostic messages go and how many of them. Every
// stream and device is made with one; a null context is allowed and swallows the messages.
// A context is used by one thread at a time.

typedef void (*logfunc_t)(context_t *context, loglevel_t loglevel, const char *file, unsigned int line,
                          const char *function, const char *message, void *userdata);

// A new context with log level LOGLEVEL_WARNING and no log function.
status_t context_new(context_t **out);
status_t context_free(context_t *context);
status_t context_set_loglevel(context_t *context, loglevel_t loglevel);
status_t context_set_logfunc(context_t *context, logfunc_t logfunc, void *userdata);
// The level set (LOGLEVEL_NONE for a null context or one without a log function).
loglevel_t context_get_loglevel(context_t *context);

// Hands a printf-style message to the context's log function when level is at or below the
// context's level. Used by streams and drivers through the THDC_LOG_* macros below.
void context_log(context_t *context, loglevel_t level, const char *file, unsigned int line, const char *function,
                 const char *format, ...) __attribute__((format(printf, 6, 7)));
// Logs "<prefix>: size=<n>, data=<hex>" at level (the hex of at most 4096 bytes).
void context_hexdump(context_t *context, loglevel_t level, const char *file, unsigned int line, const char *function,
                     const char *prefix, const unsigned char *data, size_t size);

#define THDC_LOG_ERROR(context, ...)                                                                                   \
    thdc::context_log((context), thdc::LOGLEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define THDC_LOG_WARNING(context, ...)                                                                                 \
    thdc::context_log((context), thdc::LOGLEVEL_WARNING, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define THDC_LOG_INFO(context, ...)                                                                                    \
    thdc::context_log((context), thdc::LOGLEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define THDC_LOG_DEBUG(context, ...)                                                                                   \
    thdc::context_log((context), thdc::LOGLEVEL_DEBUG, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define THDC_LOG_HEXDUMP(context, level, prefix, data, size)                                                           \
    thdc::context_hexdump((context), (level), __FILE__, __LINE__, __func__, (prefix), (data), (size))

} // namespace thdc
