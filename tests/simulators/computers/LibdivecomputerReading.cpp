/*
 * Looks a computer up by name in libdivecomputer's list, hands the dive's bytes to the parser the
 * library has for it, and copies start, dive time, greatest depth and depth samples into a Dive.
 * The samples come through a callback that writes into that same Dive. Built without the library,
 * both functions still exist, but read() reads nothing and says why in the error text.
 */
#include "LibdivecomputerReading.h"

#ifdef THALVON_TEST_HAVE_LIBDIVECOMPUTER

#include <libdivecomputer/context.h>
#include <libdivecomputer/descriptor.h>
#include <libdivecomputer/iterator.h>
#include <libdivecomputer/parser.h>

#include <strings.h>

namespace {

struct SampleWalk {
    LibdivecomputerReading::Dive *dive;
    // The library reports a sample's time and its depth in separate calls, so the latest time is
    // kept here for the depth that follows it.
    double time = 0;
};

void sampleOf(dc_sample_type_t type, const dc_sample_value_t *value, void *userdata)
{
    auto *walk = static_cast<SampleWalk *>(userdata);
    // Milliseconds become seconds: a time of 20000 followed by a depth of 18.3 adds the pair
    // (20.0, 18.3). Other sample types are passed over.
    if (type == DC_SAMPLE_TIME)
        walk->time = value->time / 1000.0;
    else if (type == DC_SAMPLE_DEPTH)
        walk->dive->depths.emplace_back(walk->time, value->depth);
}

}

bool LibdivecomputerReading::available()
{
    return true;
}

LibdivecomputerReading::Dive LibdivecomputerReading::read(const char *vendor, const char *product,
                                                          const std::vector<std::uint8_t> &bytes)
{
    Dive dive;
    dc_context_t *context = nullptr;
    dc_context_new(&context);
    dc_iterator_t *iterator = nullptr;
    dc_descriptor_t *found = nullptr;
    if (dc_descriptor_iterator(&iterator) == DC_STATUS_SUCCESS) {
        dc_descriptor_t *descriptor = nullptr;
        // !found is tested first, so that no further descriptor is fetched after a match. Each one
        // fetched belongs to this function: the others are freed at once, the match at the end,
        // after the parser is gone.
        while (!found && dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
            if (strcasecmp(dc_descriptor_get_vendor(descriptor), vendor) == 0
                && strcasecmp(dc_descriptor_get_product(descriptor), product) == 0)
                found = descriptor;
            else
                dc_descriptor_free(descriptor);
        }
        dc_iterator_free(iterator);
    }
    dc_parser_t *parser = nullptr;
    if (!found) {
        dive.error = "libdivecomputer lists no such computer";
    } else if (dc_parser_new2(&parser, context, found, bytes.data(), bytes.size()) != DC_STATUS_SUCCESS) {
        dive.error = "libdivecomputer has no parser for it";
    } else {
        dc_datetime_t start{};
        const dc_status_t dated = dc_parser_get_datetime(parser, &start);
        dive.year = start.year;
        dive.month = start.month;
        dive.day = start.day;
        dive.hour = start.hour;
        dive.minute = start.minute;
        dive.second = start.second;
        dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &dive.divetime);
        const dc_status_t depth = dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &dive.maxDepth);
        SampleWalk walk{&dive};
        const dc_status_t samples = dc_parser_samples_foreach(parser, sampleOf, &walk);
        dive.dated = dated == DC_STATUS_SUCCESS;
        // The start does not count here: a dive can be read and still not be dated.
        dive.read = depth == DC_STATUS_SUCCESS && samples == DC_STATUS_SUCCESS;
        if (!dive.read)
            dive.error = "libdivecomputer could not read the dive";
        dc_parser_destroy(parser);
    }
    if (found)
        dc_descriptor_free(found);
    dc_context_free(context);
    return dive;
}

#else

bool LibdivecomputerReading::available()
{
    return false;
}

LibdivecomputerReading::Dive LibdivecomputerReading::read(const char *, const char *, const std::vector<std::uint8_t> &)
{
    Dive dive;
    dive.error = "built without libdivecomputer";
    return dive;
}

#endif
