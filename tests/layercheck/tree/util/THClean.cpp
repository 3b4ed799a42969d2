// Uses only its own and lower layers.
#include "THClean.h"
#include "platform/THLow.h"
#include "util/THOther.h"
#include <QString>
