#pragma once
// The atom library in one include.
#include "vorlan/mp4/mp4_array.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_descriptor.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_reader.h"
#include "vorlan/mp4/mp4_track.h"
