// Planted: a bluetooth file using a layer of its own rank.
#include "interchange/THXml.h"
