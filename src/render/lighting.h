// The lighting the render layer draws with: a copy of the track's lighting record (the
// one record type, race/scenery.h), which the scene takes over when a track loads; until
// then it holds the defaults.
#pragma once
#include "race/scenery.h"

Lighting &lighting();
