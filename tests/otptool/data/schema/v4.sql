-- Schema version 4 as otptool shipped it (the binary that made version 4):
-- otptool check lot --db v4.db --station A (a good module and a corrupt one),
-- then sqlite3 v4.db .dump. Made once; never made again by a newer binary.
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE otptool_schema (
  version BIGINT NOT NULL,
  created_at TEXT NOT NULL,
  created_by TEXT NOT NULL);
INSERT INTO otptool_schema VALUES(4,'2026-12-30T05:32:43Z','otptool 1.0.0');
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  finished BIGINT NOT NULL DEFAULT 0,
  exit_status BIGINT,
  command TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  plugin_path TEXT NOT NULL,
  plugin_sha256 TEXT NOT NULL,
  plugin_machine TEXT NOT NULL,
  limits TEXT,
  limits_sha256 TEXT,
  options TEXT NOT NULL,
  station TEXT,
  lot TEXT,
  host TEXT NOT NULL,
  follows BIGINT,
  run_key TEXT,
  seen_at TEXT);
INSERT INTO runs VALUES(1,'2026-12-30T05:32:43Z','2026-12-30T05:32:43Z',1,1,'check','otptool 1.0.0','/work/main/build/default/lib/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so','da0de644f593f993410faa2af457de14a83452735efed4b9959d333996370681','x86-64',NULL,NULL,'{"inputs":["lot"],"recursive":false,"globs":[],"limits":null,"fail_on_warning":false,"jobs":1,"fresh_load":false,"log":false,"json":false,"jsonl":false,"csv":null,"report":null,"plot":null,"baseline":null,"yield_target":null,"station":"A","lot":null,"resume":null}','A','lot','vm',NULL,'vm:21651:2026-12-30T05:32:43Z:8357193155840','2026-12-30T05:32:43Z');
CREATE TABLE entries (
  run_id BIGINT NOT NULL REFERENCES runs (id),
  seq BIGINT NOT NULL,
  file TEXT,
  file_bytes BLOB,
  name TEXT,
  image_sha256 TEXT,
  bytes BIGINT,
  status TEXT,
  error_mask BIGINT,
  errors TEXT,
  error TEXT,
  module_info_state TEXT,
  module_info_reason TEXT,
  module_info_reason_kind TEXT,
  module_info_reason_data TEXT,
  awb_state TEXT,
  awb_reason TEXT,
  awb_reason_kind TEXT,
  awb_reason_data TEXT,
  lsc_state TEXT,
  lsc_reason TEXT,
  lsc_reason_kind TEXT,
  lsc_reason_data TEXT,
  af_state TEXT,
  af_reason TEXT,
  af_reason_kind TEXT,
  af_reason_data TEXT,
  pdaf_state TEXT,
  pdaf_reason TEXT,
  pdaf_reason_kind TEXT,
  pdaf_reason_data TEXT,
  module_id BIGINT,
  date TEXT,
  awb_r_over_g DOUBLE PRECISION,
  awb_b_over_g DOUBLE PRECISION,
  awb_gr_over_gb DOUBLE PRECISION,
  awb_golden_r_over_g DOUBLE PRECISION,
  awb_golden_b_over_g DOUBLE PRECISION,
  awb_golden_gr_over_gb DOUBLE PRECISION,
  awb_r_over_g_code BIGINT,
  awb_b_over_g_code BIGINT,
  awb_gr_over_gb_code BIGINT,
  awb_golden_r_over_g_code BIGINT,
  awb_golden_b_over_g_code BIGINT,
  awb_golden_gr_over_gb_code BIGINT,
  awb_r_over_g_deviation_pct DOUBLE PRECISION,
  awb_b_over_g_deviation_pct DOUBLE PRECISION,
  awb_gr_over_gb_deviation_pct DOUBLE PRECISION,
  af_macro BIGINT,
  af_infinity BIGINT,
  af_start BIGINT,
  af_distance BIGINT,
  af_record_macro BIGINT,
  af_record_infinity BIGINT,
  af_record_start BIGINT,
  lsc_r_centre DOUBLE PRECISION,
  lsc_gr_centre DOUBLE PRECISION,
  lsc_gb_centre DOUBLE PRECISION,
  lsc_b_centre DOUBLE PRECISION,
  lsc_r_corner_mean DOUBLE PRECISION,
  lsc_gr_corner_mean DOUBLE PRECISION,
  lsc_gb_corner_mean DOUBLE PRECISION,
  lsc_b_corner_mean DOUBLE PRECISION,
  lsc_r_falloff_pct DOUBLE PRECISION,
  lsc_gr_falloff_pct DOUBLE PRECISION,
  lsc_gb_falloff_pct DOUBLE PRECISION,
  lsc_b_falloff_pct DOUBLE PRECISION,
  lsc_r_corner_spread_pct DOUBLE PRECISION,
  lsc_gr_corner_spread_pct DOUBLE PRECISION,
  lsc_gb_corner_spread_pct DOUBLE PRECISION,
  lsc_b_corner_spread_pct DOUBLE PRECISION,
  lsc_colour_shading_r_pct DOUBLE PRECISION,
  lsc_colour_shading_b_pct DOUBLE PRECISION,
  lsc_colour_shading_pct DOUBLE PRECISION,
  pdaf_centre_ratio DOUBLE PRECISION,
  pdaf_min_ratio DOUBLE PRECISION,
  pdaf_max_ratio DOUBLE PRECISION,
  metric_gaps TEXT,
  warnings TEXT,
  identical_to TEXT,
  PRIMARY KEY (run_id, seq));
INSERT INTO entries VALUES(1,0,'lot/000.bin',NULL,'000.bin','21b55b65c2f2e9607f8132dee76cf333069d39a273736437745ed9890f3498d2',2903,'ok',0,'',NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,42,'2024-11-18',0.54789835214614868164,0.62121212482452392578,1.0014662742614746093,0.55669599771499633789,0.61339199542999267578,1.0004887580871582031,561,636,1025,570,628,1024,-1.580300000000000038,1.2748999999999999221,0.097699999999999995181,648,312,248,336,863,144,144,1008.0,1016.0,1014.0,1002.0,495.49999999999999999,616.49999999999999999,606.5,533.5,49.156700000000000728,60.679099999999998259,59.81260000000000332,53.243499999999997383,2.2200000000000001953,0.81100000000000005417,0.82440000000000002167,2.061900000000000066,19.312699999999999533,12.534700000000000841,19.312699999999999533,1.0,0.6382999999999999785,1.5667999999999999705,NULL,NULL,NULL);
INSERT INTO entries VALUES(1,1,'lot/001.bin',NULL,'001.bin','5a1c1352fdeb69539a24c88d8033b7fa0e8425ccf8ae3f413bf64e8b6e6acd63',2903,'fail',32,'OTP_ERR_PDAF',NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,'valid',NULL,NULL,NULL,'corrupt','checksum over 1877..2900: computed 0x32e3, stored 0x32e2','checksum','{"kind":"checksum","first":1877,"last":2900,"computed":13027,"stored":13026}',42,'2024-11-18',0.54789835214614868164,0.62121212482452392578,1.0014662742614746093,0.55669599771499633789,0.61339199542999267578,1.0004887580871582031,561,636,1025,570,628,1024,-1.580300000000000038,1.2748999999999999221,0.097699999999999995181,648,312,248,336,863,144,144,1008.0,1016.0,1014.0,1002.0,495.49999999999999999,616.49999999999999999,606.5,533.5,49.156700000000000728,60.679099999999998259,59.81260000000000332,53.243499999999997383,2.2200000000000001953,0.81100000000000005417,0.82440000000000002167,2.061900000000000066,19.312699999999999533,12.534700000000000841,19.312699999999999533,NULL,NULL,NULL,NULL,'identical lens-shading planes: as in lot/000.bin','lot/000.bin');
CREATE TABLE alarm_causes (
  id INTEGER PRIMARY KEY,
  recorded_at TEXT NOT NULL,
  who TEXT NOT NULL,
  grouping TEXT NOT NULL,
  station TEXT,
  group_key TEXT NOT NULL,
  chart TEXT,
  cause TEXT NOT NULL);
CREATE INDEX entries_by_image ON entries (image_sha256);
CREATE INDEX entries_by_file ON entries (file);
CREATE INDEX entries_by_name ON entries (name);
CREATE INDEX runs_by_station ON runs (station);
CREATE INDEX runs_by_start ON runs (started_at);
CREATE UNIQUE INDEX runs_by_key ON runs (run_key);
CREATE VIEW finished_runs AS SELECT * FROM runs WHERE finished = 1;
CREATE VIEW judgements AS
SELECT r.started_at, r.station, r.lot, r.plugin_sha256, r.finished AS run_finished, e.*
FROM entries e JOIN runs r ON r.id = e.run_id;
CREATE VIEW latest_verdicts AS
SELECT image_sha256, run_id, seq, file, status, error_mask, errors, started_at, station, lot
FROM (SELECT j.*, ROW_NUMBER() OVER (PARTITION BY image_sha256 ORDER BY started_at DESC, run_id DESC, seq DESC) AS newest
      FROM judgements j WHERE image_sha256 IS NOT NULL) latest
WHERE newest = 1;
CREATE VIEW run_yield AS
SELECT r.id AS run_id, r.started_at, r.station, r.lot, r.finished,
COUNT(e.seq) AS entries,
SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS ok,
SUM(CASE WHEN e.status = 'fail' THEN 1 ELSE 0 END) AS fail,
SUM(CASE WHEN e.status = 'rejected' THEN 1 ELSE 0 END) AS rejected,
SUM(CASE WHEN e.status = 'unreadable' THEN 1 ELSE 0 END) AS unreadable,
SUM(CASE WHEN e.warnings IS NOT NULL THEN 1 ELSE 0 END) AS warned,
CAST(SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS DOUBLE PRECISION) / NULLIF(COUNT(e.seq), 0) AS yield
FROM runs r LEFT JOIN entries e ON e.run_id = r.id
GROUP BY r.id, r.started_at, r.station, r.lot, r.finished;
CREATE VIEW day_yield AS
SELECT substr(r.started_at, 1, 10) AS day,
COUNT(e.seq) AS entries,
SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS ok,
SUM(CASE WHEN e.status = 'fail' THEN 1 ELSE 0 END) AS fail,
SUM(CASE WHEN e.status = 'rejected' THEN 1 ELSE 0 END) AS rejected,
SUM(CASE WHEN e.status = 'unreadable' THEN 1 ELSE 0 END) AS unreadable,
SUM(CASE WHEN e.warnings IS NOT NULL THEN 1 ELSE 0 END) AS warned,
CAST(SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS DOUBLE PRECISION) / NULLIF(COUNT(e.seq), 0) AS yield
FROM runs r JOIN entries e ON e.run_id = r.id
GROUP BY substr(r.started_at, 1, 10);
CREATE VIEW station_yield AS
SELECT r.station,
COUNT(e.seq) AS entries,
SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS ok,
SUM(CASE WHEN e.status = 'fail' THEN 1 ELSE 0 END) AS fail,
SUM(CASE WHEN e.status = 'rejected' THEN 1 ELSE 0 END) AS rejected,
SUM(CASE WHEN e.status = 'unreadable' THEN 1 ELSE 0 END) AS unreadable,
SUM(CASE WHEN e.warnings IS NOT NULL THEN 1 ELSE 0 END) AS warned,
CAST(SUM(CASE WHEN e.status = 'ok' THEN 1 ELSE 0 END) AS DOUBLE PRECISION) / NULLIF(COUNT(e.seq), 0) AS yield
FROM runs r JOIN entries e ON e.run_id = r.id
GROUP BY r.station;
COMMIT;
