// The five section handlers, in the order the driver runs them. Each takes
// the host record, reads the image through its otp_buffer, and on a valid
// section converts it into the record; an empty or corrupt section leaves the
// record as it was and ORs its bit into otp_error_mask.
#pragma once

#include "eeprom_ctrl.h"

void lumdo_s5k3m3_ondrel_eeprom_get_module_info(eeprom_ctrl* ctrl);
void lumdo_s5k3m3_ondrel_eeprom_format_wbdata(eeprom_ctrl* ctrl);
// lumdo_s5k3m3_ondrel_eeprom_format_lensshading is exported: eeprom_lib_descriptor.h.
void lumdo_s5k3m3_ondrel_eeprom_format_afdata(eeprom_ctrl* ctrl);
void lumdo_s5k3m3_ondrel_eeprom_format_pdafgain(eeprom_ctrl* ctrl);
