// Planted: a decoder reaching into the store.
#include "model/THEventType.h"
#include "model/THDive.h"
