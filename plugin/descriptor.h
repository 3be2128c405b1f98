/*
 * Lets the open entry return the descriptor that descriptor.cpp builds.
 */
#pragma once

#include "eeprom_lib_descriptor.h"

extern eeprom_lib_descriptor eeprom_lib_descriptor_instance;
