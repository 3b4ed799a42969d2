#pragma once
// A header of one of the layers of the same rank as bluetooth.
