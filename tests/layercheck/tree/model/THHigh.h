#pragma once
// A header of a layer above util.
