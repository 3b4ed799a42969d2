#pragma once

#include <QList>
#include <QString>

class THDive;

// Joins dives that a dive computer split into one: the earliest dive receives the later ones'
// profiles, with the surface time between them filled with surface samples, their events moved
// onto the joined time line, their photos, cylinders and extremes; the later dives are deleted.
// The whole join is one undo step ("JoinDives"). Nothing is saved.
//
// The joined samples keep their decimals, an absent low temperature stays absent, and the
// later dives' cylinder rows all stay with the joined dive. Dives that overlap in time are
// refused, as is a join whose photos cannot be copied; then nothing changes. The joined dive's
// raw bytes describe only its first part, so it is no longer offered for a refresh from them.
class THJoiner {
public:
    struct Result {
        bool joined = false;
        QString error; // why nothing was joined (empty when joined)
        THDive *target = nullptr;
    };
    // dives: at least two, of one context.
    static Result mergeDives(const QList<THDive *> &dives);
};
