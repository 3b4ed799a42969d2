// Planted: a util file reaching up into the model layer.
#include "platform/THLow.h"
#include "model/THHigh.h"
