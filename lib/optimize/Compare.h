// Forwarding header: capturing shapes (ShapeCapture.h) and comparing them (ShapeCompare.h).
#pragma once

#include "optimize/ShapeCapture.h"
#include "optimize/ShapeCompare.h"
