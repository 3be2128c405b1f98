/*
 * Defines the single calibration_state that section handlers write and entries read.
 */
#include "plugin/calibration_state.h"

constinit lumdo_calibration_state calibration_state = {};
