// The model types the MIDI feature reads: a scene's MIDI trigger and LED colour, and the interval
// scenes it resolves triggers against (the application core owns them).
#pragma once

#include "app/core/models/interval_scene.h"
#include "app/core/models/midi_mapping.h"
#include "app/core/models/model_enums.h"
