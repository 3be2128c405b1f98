/*
 * eeprom_ctrl: the camera host's record for one module EEPROM.
 *
 * The host declares, allocates and reads back this record, so its layout is
 * an external format. The offsets pinned below are those of the 32-bit ARM
 * Android target (ILP32: 4-byte pointers, little-endian).
 *
 * LP64 builds (host-side tools and tests only): a pointer does not fit in
 * bytes 40..43, so `otp_buffer` takes 40..47 and `otp_num_bytes` 48..51.
 * Every other field keeps its ILP32 offset; the host bytes after
 * `otp_num_bytes` shrink by four to make room. Such a record is never
 * exchanged with a 32-bit host.
 *
 * The plug-in reads `otp_buffer` and `otp_num_bytes`, writes the item words
 * and the calibration fields, reads back four PDAF header fields it never
 * writes, and touches nothing else: the `host_*` arrays belong to the host.
 */
#ifndef LUMDO_EEPROM_CTRL_H
#define LUMDO_EEPROM_CTRL_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LSC_MESH_POINTS 221 /* 13 rows of 17 mesh points */
#define LSC_LIGHT_SLOTS 4   /* light slots of lsc_tables */
#define AWB_RATIO_SLOTS 16  /* entries of r_over_g and b_over_g */
#define PDAF_GAIN_MAP_CAPACITY 475
#define PDAF_PDCCC_CAPACITY 201

#if UINTPTR_MAX == 0xFFFFFFFFu
#define EEPROM_CTRL_ILP32 1
#else
#define EEPROM_CTRL_ILP32 0
#endif

/* One light slot of the lens-shading tables: 3540 bytes. */
typedef struct lsc_mesh_table {
  int16_t mesh_size;        /* 0: mesh points per plane */
  uint8_t host_reserved[2]; /* 2: never touched by the plug-in */
  float r_gain[LSC_MESH_POINTS];
  float gr_gain[LSC_MESH_POINTS];
  float gb_gain[LSC_MESH_POINTS];
  float b_gain[LSC_MESH_POINTS];
} lsc_mesh_table;

/* PDAF gain maps and PDCCC block: 2322 bytes, at 73920 in the record. */
typedef struct pdaf_gain_block {
  uint16_t VersionNum;
  uint16_t OffsetX; /* read (dumped), never written */
  uint16_t OffsetY; /* read (dumped), never written */
  uint16_t RatioX;  /* read (dumped), never written */
  uint16_t RatioY;  /* read (dumped), never written */
  uint16_t MapWidth;
  uint16_t MapHeight;
  uint16_t Left_GainMap[PDAF_GAIN_MAP_CAPACITY];
  uint16_t Right_GainMap[PDAF_GAIN_MAP_CAPACITY];
  int16_t pdccc_values[PDAF_PDCCC_CAPACITY];
  uint16_t q_format;
  uint16_t pdccc_width;
  uint16_t pdccc_height;
} pdaf_gain_block;

typedef struct eeprom_ctrl {
  uint8_t host_0[40];
  uint8_t* otp_buffer;    /* 40: the OTP image */
  uint32_t otp_num_bytes; /* 44 (LP64: 48): bytes in the OTP image */
#if EEPROM_CTRL_ILP32
  uint8_t host_48[176];
#else
  uint8_t host_52[172];
#endif
  /* Calibration-item words. The host names the words at 224, 240 and 244
   * is_dpc, is_insensor and is_ois in an order the plug-in does not rely on;
   * it writes 0 into all three. */
  uint32_t item_224;
  uint32_t is_afc;
  uint32_t is_wbc;
  uint32_t is_lsc;
  uint32_t item_240;
  uint32_t item_244;
  uint8_t host_248[32];
  float r_over_g[AWB_RATIO_SLOTS];
  float b_over_g[AWB_RATIO_SLOTS];
  float gr_over_gb;
  int16_t macro_dac;
  int16_t infinity_dac;
  int16_t start_dac;
  uint8_t host_418[10];
  lsc_mesh_table lsc_tables[LSC_LIGHT_SLOTS];
  uint8_t host_14588[73920 - 14588];
  pdaf_gain_block pdaf;
} eeprom_ctrl;

static_assert(sizeof(lsc_mesh_table) == 3540, "lsc_mesh_table is 3540 bytes");
static_assert(offsetof(lsc_mesh_table, mesh_size) == 0, "mesh_size");
static_assert(offsetof(lsc_mesh_table, host_reserved) == 2, "slot bytes 2..3");
static_assert(offsetof(lsc_mesh_table, r_gain) == 4, "r_gain");
static_assert(offsetof(lsc_mesh_table, gr_gain) == 888, "gr_gain");
static_assert(offsetof(lsc_mesh_table, gb_gain) == 1772, "gb_gain");
static_assert(offsetof(lsc_mesh_table, b_gain) == 2656, "b_gain");

static_assert(offsetof(pdaf_gain_block, VersionNum) == 0, "VersionNum");
static_assert(offsetof(pdaf_gain_block, OffsetX) == 2, "OffsetX");
static_assert(offsetof(pdaf_gain_block, OffsetY) == 4, "OffsetY");
static_assert(offsetof(pdaf_gain_block, RatioX) == 6, "RatioX");
static_assert(offsetof(pdaf_gain_block, RatioY) == 8, "RatioY");
static_assert(offsetof(pdaf_gain_block, MapWidth) == 10, "MapWidth");
static_assert(offsetof(pdaf_gain_block, MapHeight) == 12, "MapHeight");
static_assert(offsetof(pdaf_gain_block, Left_GainMap) == 14, "Left_GainMap");
static_assert(offsetof(pdaf_gain_block, Right_GainMap) == 964, "Right_GainMap");
static_assert(offsetof(pdaf_gain_block, pdccc_values) == 1914, "pdccc_values");
static_assert(offsetof(pdaf_gain_block, q_format) == 2316, "q_format");
static_assert(offsetof(pdaf_gain_block, pdccc_width) == 2318, "pdccc_width");
static_assert(offsetof(pdaf_gain_block, pdccc_height) == 2320, "pdccc_height");
static_assert(sizeof(pdaf_gain_block) == 2322, "pdaf_gain_block is 2322 bytes");

#if EEPROM_CTRL_ILP32
static_assert(offsetof(eeprom_ctrl, otp_buffer) == 40, "otp_buffer");
static_assert(offsetof(eeprom_ctrl, otp_num_bytes) == 44, "otp_num_bytes");
#else
static_assert(offsetof(eeprom_ctrl, otp_buffer) == 40, "otp_buffer (LP64)");
static_assert(offsetof(eeprom_ctrl, otp_num_bytes) == 48, "otp_num_bytes (LP64)");
#endif
static_assert(offsetof(eeprom_ctrl, item_224) == 224, "item word 224");
static_assert(offsetof(eeprom_ctrl, is_afc) == 228, "is_afc");
static_assert(offsetof(eeprom_ctrl, is_wbc) == 232, "is_wbc");
static_assert(offsetof(eeprom_ctrl, is_lsc) == 236, "is_lsc");
static_assert(offsetof(eeprom_ctrl, item_240) == 240, "item word 240");
static_assert(offsetof(eeprom_ctrl, item_244) == 244, "item word 244");
static_assert(offsetof(eeprom_ctrl, r_over_g) == 280, "r_over_g");
static_assert(offsetof(eeprom_ctrl, b_over_g) == 344, "b_over_g");
static_assert(offsetof(eeprom_ctrl, gr_over_gb) == 408, "gr_over_gb");
static_assert(offsetof(eeprom_ctrl, macro_dac) == 412, "macro_dac");
static_assert(offsetof(eeprom_ctrl, infinity_dac) == 414, "infinity_dac");
static_assert(offsetof(eeprom_ctrl, start_dac) == 416, "start_dac");
static_assert(offsetof(eeprom_ctrl, lsc_tables) == 428, "lsc_tables");
static_assert(offsetof(eeprom_ctrl, lsc_tables[1]) == 3968, "light slot 1");
static_assert(offsetof(eeprom_ctrl, lsc_tables[2]) == 7508, "light slot 2");
static_assert(offsetof(eeprom_ctrl, lsc_tables[3]) == 11048, "light slot 3");
static_assert(offsetof(eeprom_ctrl, host_14588) == 14588, "host bytes after lsc_tables");
static_assert(offsetof(eeprom_ctrl, pdaf) == 73920, "pdaf_gain_block");
static_assert(offsetof(eeprom_ctrl, pdaf.VersionNum) == 73920, "VersionNum");
static_assert(offsetof(eeprom_ctrl, pdaf.Left_GainMap) == 73934, "Left_GainMap");
static_assert(offsetof(eeprom_ctrl, pdaf.Right_GainMap) == 74884, "Right_GainMap");
static_assert(offsetof(eeprom_ctrl, pdaf.pdccc_values) == 75834, "pdccc_values");
static_assert(offsetof(eeprom_ctrl, pdaf.q_format) == 76236, "q_format");
static_assert(offsetof(eeprom_ctrl, pdaf.pdccc_height) == 76240, "pdccc_height");
static_assert(sizeof(eeprom_ctrl) >= 76242, "the record holds at least 76242 bytes");

#ifdef __cplusplus
}
#endif

#endif /* LUMDO_EEPROM_CTRL_H */
