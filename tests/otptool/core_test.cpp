// otptool's core where going through the binary is clumsy: a worker's
// message cut short, file names quoted case by case, the streamed JSON
// held to the tree's bytes, and a directory too large to make in a lot test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "host/pipe_io.h"
#include "host/plugin_session.h"
#include "host/record_view.h"
#include "host/session_wire.h"
#include "host/wire.h"
#include "io/flat_index.h"
#include "io/names.h"
#include "io/string_table.h"
#include "lot/entry_codec.h"
#include "lot/inputs.h"
#include "lot/lot_run.h"
#include "lot/workers.h"
#include "output/json.h"
#include "output/json_writer.h"
#include "output/printer.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace otptool {
namespace {

entry_record patterned_record() {
  entry_record r;
  r.file = std::string("lot/a\nb\xff.bin", 13);
  r.bytes = 2903;
  r.status = verdict::fail;
  r.mask = 0x24;
  r.sections = {section_state::valid, section_state::valid, section_state::cut_short,
                section_state::valid, section_state::corrupt};
  r.reasons[4] = {.what = section_reason::kind::checksum,
                  .text = "checksum over 1877..2900: computed 0x34b9, stored 0x34ba",
                  .sum_first = 1877,
                  .sum_last = 2900,
                  .computed = 0x34b9,
                  .stored = 0x34ba};
  r.module = module_info{0x2a, 24, 11, 18};
  r.awb = awb_values{{561, 636, 1025, 570, 628, 1024},
                     {0.5479f, 0.621f, 1.0015f, 0.5567f, 0.6134f, 1.0005f}};
  r.af = af_codes{648, 312, 248};
  r.metrics.measured[kAwb] = true;
  r.metrics.set(metric_id::awb_r_over_g_deviation, -1.5803);
  r.metrics.set(metric_id::lsc_falloff, 81.25, 3);
  r.digests.lsc = 0x0123456789abcdefull;
  r.warnings = {"module_info: month 13 is not 1..12", ""};
  r.log = {"Enter\n", "pdaf : empty\n"};
  r.properties = {{"persist.camera.otp.aux.status", "fail"},
                  {"persist.camera.otp.aux.status.value", "36"}};
  r.items = {1, 1, 0, 0};
  converted_record c{};
  c.macro_dac = 700;
  c.lsc.r_gain[220] = 1234.5f;
  c.pdaf.Right_GainMap[110] = 7;
  r.converted = c;
  return r;
}

TEST(EntryCodecTest, ARecordArrivesWholeAndACutMessageIsRefused) {
  const entry_record sent = patterned_record();
  const std::string bytes = entry_message{sent, ""}.encode();
  const result<entry_message> got = entry_message::decode(bytes);
  ASSERT_TRUE(got) << got.error();
  const entry_record& r = got->record;
  EXPECT_EQ(r.file, sent.file);
  EXPECT_EQ(r.bytes, 2903u);
  EXPECT_EQ(r.status, verdict::fail);
  EXPECT_EQ(r.mask, 0x24u);
  EXPECT_EQ(r.sections, sent.sections);
  EXPECT_EQ(r.reasons[4].text, sent.reasons[4].text);
  EXPECT_EQ(r.reasons[4].sum_last, 2900u);
  EXPECT_EQ(r.reasons[4].stored, 0x34ba);
  EXPECT_EQ(r.module->month, 11u);
  EXPECT_EQ(r.awb->codes[5], 1024);
  EXPECT_EQ(r.af->infinity, 312);
  EXPECT_EQ(r.metrics.measured, sent.metrics.measured);
  EXPECT_EQ(r.metrics.get(metric_id::awb_r_over_g_deviation), -1.5803);
  EXPECT_EQ(r.metrics.get(metric_id::lsc_falloff, 3), 81.25);
  EXPECT_FALSE(r.metrics.get(metric_id::lsc_falloff, 2));
  EXPECT_EQ(r.digests.lsc, sent.digests.lsc);
  EXPECT_EQ(r.warnings, sent.warnings);
  EXPECT_EQ(r.log, sent.log);
  EXPECT_EQ(r.properties, sent.properties);
  EXPECT_EQ(r.items.is_afc, 1u);
  ASSERT_TRUE(r.converted);
  EXPECT_EQ(r.converted->macro_dac, 700);
  EXPECT_EQ(r.converted->lsc.r_gain[220], 1234.5f);
  EXPECT_EQ(r.converted->pdaf.Right_GainMap[110], 7);

  // A worker that dies mid-write leaves a prefix; a prefix is never taken
  // for a record, and neither is a message with bytes to spare.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(entry_message::decode(bytes.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(entry_message::decode(bytes + '\0'));
}

// What a session is opened with reaches the ARM host whole: --fresh-load's
// plain path (every line formatted, the markers read from its text) too.
TEST(SessionWireTest, TheOptionsArriveAsSent) {
  for (const bool plain : {false, true}) {
    session_options sent = lot_session_options(!plain, plain, plain);
    const std::string framed = encode_options(sent);
    const result<session_options> got = decode_options(std::string_view(framed).substr(4));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->log_text, sent.log_text);
    EXPECT_EQ(got->markers_from_text, plain);
    EXPECT_EQ(got->reuse, !plain);
    EXPECT_EQ(got->markers, sent.markers);
    EXPECT_EQ(got->proof_images, sent.proof_images);
  }
}

// A run as the ARM host sends it back, through a pipe of the default size
// (the record alone is larger than it): every part read back as written,
// the record's bytes in the target's layout among them; an answer cut short
// at any point is refused.
TEST(SessionWireTest, ARunArrivesWholeThroughAPipe) {
  result<session_result> run{session_result{}};
  session_result& sent = *run;
  sent.markers_seen = 0x5;
  sent.image_address = 0x1234;
  sent.log = {"first line\n", "second\n"};
  sent.log_origins = {{6, "mm-camera"}, {4, "mm-camera"}};
  sent.properties = {{"persist.camera.otp.aux.status", "fail"}};
  sent.property_writes = {{"persist.camera.otp.aux.status", "fail"}, {"k", "v"}};
  sent.items = {1, 0, 1, 0};
  sent.image_after = std::vector<uint8_t>{1, 2, 3};
  sent.record = std::make_unique<eeprom_ctrl>();
  sent.record->is_wbc = 1;
  sent.record->macro_dac = -7;
  sent.record->lsc_tables[3].b_gain[220] = 2.5f;
  sent.record->pdaf.pdccc_height = 0xbeef;  // the last field the host reads

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string answer;
  std::thread reader([&] { read_framed(fds[0], answer); });
  EXPECT_TRUE(write_run(fds[1], run));
  reader.join();
  close(fds[0]);
  close(fds[1]);

  const result<session_result> got = decode_run(answer);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->markers_seen, 0x5u);
  EXPECT_EQ(got->image_address, 0x1234u);
  EXPECT_EQ(got->log, sent.log);
  EXPECT_EQ(got->log_origins, sent.log_origins);
  EXPECT_EQ(got->properties, sent.properties);
  EXPECT_EQ(got->property_writes, sent.property_writes);
  EXPECT_EQ(got->items.is_lsc, 1u);
  EXPECT_EQ(got->image_after, sent.image_after);
  EXPECT_EQ(got->target_record, record_view(*sent.record));
  EXPECT_EQ(got->record->macro_dac, -7);
  EXPECT_EQ(got->record->lsc_tables[3].b_gain[220], 2.5f);
  EXPECT_EQ(got->record->pdaf.pdccc_height, 0xbeef);
  for (size_t cut : {size_t{1}, answer.size() / 2, answer.size() - 76242, answer.size() - 1}) {
    const result<session_result> short_one = decode_run(std::string_view(answer).substr(0, cut));
    ASSERT_FALSE(short_one) << "cut at " << cut;
    EXPECT_EQ(short_one.error(), "its answer was cut short or malformed") << "cut at " << cut;
  }
}

TEST(EntryCodecTest, AFatalMessageSaysWhy) {
  const result<entry_message> got =
      entry_message::decode(entry_message{{}, "cannot load plug-in 'x.so': gone"}.encode());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->fatal, "cannot load plug-in 'x.so': gone");
}

// The pool's tasks, numbered: task k's bytes are "k", its message "k:" and
// the worker's pid.
struct numbered_tasks {
  size_t count;
  size_t made = 0;
  std::vector<std::string> delivered;
  std::vector<size_t> delivered_when_taken;  // per task: how many were delivered then
  pool_steps steps;

  explicit numbered_tasks(size_t n) : count(n) {
    steps.next = [this]() -> std::optional<std::string> {
      if (made == count)
        return std::nullopt;
      delivered_when_taken.push_back(delivered.size());
      return std::to_string(made++);
    };
    steps.may_reach = [this](size_t n) { return count >= n; };
    steps.judge = [](size_t index, const std::string& task) {
      EXPECT_EQ(task, std::to_string(index));
      return task + ":" + std::to_string(getpid());
    };
    steps.lost = [](size_t, const std::string& task, const std::string& why) {
      return task + ": lost: " + why;
    };
    steps.deliver = [this](size_t index, const std::string&, const std::string& m) {
      EXPECT_EQ(index, delivered.size());
      delivered.push_back(m);
      return true;
    };
    steps.before_fork = [] {};
  }
};

// Workers pull their tasks: the pool asks the lot for a task only when a
// worker has room for it, so a source is read a bounded way ahead of what
// is written (a folder watched, a walk still walking), and each message is
// delivered once, in the lot's order, whichever worker finished first.
TEST(WorkerPoolTest, TasksArePulledABoundedWayAheadAndDeliveredInOrder) {
  numbered_tasks lot(20000);
  lot.steps.judge = [](size_t index, const std::string& task) {
    if (index % 97 == 0)
      usleep(2000);  // some slower than others
    return task + ":" + std::to_string(getpid());
  };
  run_pool(4, lot.steps);
  ASSERT_EQ(lot.delivered.size(), 20000u);
  std::set<std::string> pids;
  for (size_t k = 0; k < lot.delivered.size(); ++k) {
    const std::string& m = lot.delivered[k];
    ASSERT_EQ(m.substr(0, m.find(':')), std::to_string(k));
    pids.insert(m.substr(m.find(':') + 1));
  }
  EXPECT_EQ(pids.size(), 4u);  // 20,000 tasks are worth four workers
  for (size_t k = 0; k < lot.delivered_when_taken.size(); ++k)
    ASSERT_LE(k - lot.delivered_when_taken[k], 4000u) << "task " << k << " taken too early";
}

// A worker that dies costs the task it was on; the task queued behind it
// is judged by the worker that takes its place, and the lot goes on.
TEST(WorkerPoolTest, AWorkerThatDiesCostsOnlyTheTaskItWasOn) {
  for (unsigned jobs : {1u, 3u}) {
    numbered_tasks lot(120);
    lot.steps.judge = [](size_t index, const std::string& task) {
      if (index == 5 || index == 6 || index == 90)
        std::abort();
      return task + ":" + std::to_string(getpid());
    };
    run_pool(jobs, lot.steps);
    ASSERT_EQ(lot.delivered.size(), 120u);
    for (size_t k = 0; k < lot.delivered.size(); ++k) {
      const bool lost = k == 5 || k == 6 || k == 90;
      EXPECT_EQ(
          lot.delivered[k].find(": lost: the worker judging it was killed by signal 6 (SIGABRT)") !=
              std::string::npos,
          lost)
          << jobs << " jobs, task " << k << ": " << lot.delivered[k];
    }
  }
}

TEST(QuotedNameTest, OnlyNamesThatNeedItAreQuotedAndNoneBreaksALine) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"lot/001.bin", "lot/001.bin"},
      {"with space.bin", "with space.bin"},
      {"caf\xc3\xa9.bin", "caf\xc3\xa9.bin"},  // valid UTF-8 stays as it is
      {"a\nb.bin", "\"a\\nb.bin\""},
      {"a\nb.bin: ok, 2903 bytes", "\"a\\nb.bin: ok, 2903 bytes\""},
      {"tab\there", "\"tab\\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"bell\x07", "\"bell\\007\""},
      {"del\x7f", "\"del\\177\""},
      {"bad\xff", "\"bad\\377\""},
      {"half\xc3", "\"half\\303\""},  // a sequence cut short
      // A right-to-left override would show "rtl-nib.png".
      {"rtl-\xe2\x80\xaegnp.bin", "\"rtl-\\342\\200\\256gnp.bin\""},
      {"mark\xe2\x80\x8f", "\"mark\\342\\200\\217\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_name(c.name), c.shown) << c.name;
    EXPECT_EQ(quoted_name(c.name).find('\n'), std::string::npos);
  }
}

// Every kind of image: every section state, cut short at boundaries, and a
// seeded sample of random ones.
std::vector<std::pair<std::string, std::vector<uint8_t>>> mixed_images() {
  using otpimage::image_writer;
  using otpimage::section_id;
  using otpimage::section_state;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  auto add = [&](const std::string& name, const otpimage::image_bytes& bytes, size_t size) {
    images.emplace_back(name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
  };
  const auto& v = otpimage::sample_values();
  add("sample.bin", otpimage::sample_image(), otp_map::image_size);
  add("empty.bin", image_writer(v).all(section_state::empty).build(), otp_map::image_size);
  add("erased.bin", image_writer(v).all(section_state::empty).flag(section_id::awb, 0xff).build(),
      otp_map::image_size);
  add("corrupt.bin", image_writer(v).all(section_state::corrupt).build(), otp_map::image_size);
  for (size_t size : {0u, 1u, 105u, 1500u, 1876u, 2902u})
    add("short" + std::to_string(size) + ".bin", otpimage::sample_image(), size);
  std::mt19937 random(20261224);
  auto code = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int i = 0; i < 150; ++i) {
    otpimage::otp_values r = v;
    r.module_info = {static_cast<uint8_t>(code(0, 255)), static_cast<uint8_t>(code(0, 99)),
                     static_cast<uint8_t>(code(0, 13)), static_cast<uint8_t>(code(0, 32))};
    for (uint16_t* c : {&r.awb.r_over_g, &r.awb.b_over_g, &r.awb.gr_over_gb, &r.awb.golden_r_over_g,
                        &r.awb.golden_b_over_g, &r.awb.golden_gr_over_gb})
      *c = static_cast<uint16_t>(i % 7 == 0 ? 0 : code(0, 65535) % (i % 2 ? 1024 : 65536));
    r.af = {static_cast<int16_t>(code(-32768, 32767)), static_cast<int16_t>(code(-32768, 32767)),
            static_cast<int16_t>(code(-32768, 32767))};
    for (auto& plane : r.lsc.planes) {
      for (uint16_t& g : plane)
        g = static_cast<uint16_t>(i % 5 == 0 ? code(0, 1) : code(0, 1023));
    }
    for (uint16_t& g : r.pdaf.left)
      g = static_cast<uint16_t>(code(0, 65535));
    for (uint16_t& g : r.pdaf.right)
      g = static_cast<uint16_t>(i % 3 == 0 ? 0 : code(0, 65535));
    for (int16_t& g : r.pdaf.pdccc)
      g = static_cast<int16_t>(code(-32768, 32767));
    image_writer w(r);
    for (size_t s = 0; s < 5; ++s)
      w.state(static_cast<section_id>(s), static_cast<section_state>(code(0, 2)));
    add("random" + std::to_string(i) + ".bin", w.build(), otp_map::image_size);
  }
  return images;
}

// The records the JSON tests render: the plug-in's runs on every kind of
// image, a seeded sample of random ones, and records the plug-in cannot
// give (unreadable, a name that is not UTF-8, control characters, metrics
// that cannot be computed, a warning that looks like the key it sits in).
std::vector<entry_record> json_cases() {
  const result<plugin_session> session =
      plugin_session::open(PLUGIN_PATH, lot_session_options(false, true, true));
  EXPECT_TRUE(session) << session.error();
  std::vector<entry_record> records;
  if (!session)
    return records;
  for (const auto& [name, bytes] : mixed_images()) {
    const result<session_result> run = session->run(bytes);
    EXPECT_TRUE(run) << name << ": " << run.error();
    if (run)
      records.push_back(judge_record(name, bytes, *run));
  }
  records.push_back(unreadable_record("gone.bin", "cannot open: No such file or directory"));
  records.push_back(unreadable_record(std::string("odd\xff\x01\"\\.bin", 10), "bad \t bytes \xfe"));
  entry_record odd = patterned_record();  // a name that is not UTF-8, gaps
  odd.metrics.set_gap(metric_id::lsc_falloff, metric_gap::centre_zero, 2);
  odd.warnings.push_back("a\x7f\x1f\u2028 warning");
  odd.warnings.push_back("\"warnings\":[\"not the key\"]}");
  odd.identical_to = "first\xc3.bin";
  records.push_back(odd);
  return records;
}

// The printers write each entry with the streaming writer, no tree: what
// it writes is a JSON document that nlohmann parses, and it is byte for
// byte nlohmann's own rendering of what was parsed (no key twice, every
// string escaped and every number written as nlohmann writes it), with and
// without the log.
// A float is written without reading its text back: against the plain
// path, over a spread of every bit pattern (every exponent, both signs,
// subnormals, the edges of the powers of ten read exactly).
TEST(JsonWriterTest, AFloatIsWrittenAsReadingItsShortestTextBackWrites) {
  size_t differ = 0;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 4093) {
    const uint32_t b = static_cast<uint32_t>(bits);
    float v;
    std::memcpy(&v, &b, sizeof v);
    for (const float x : {v, std::nextafter(v, 0.0f)}) {
      char fast[64], plain[64];
      const std::string_view a(fast, json_writer::single_chars(fast, x) - fast);
      const std::string_view p(plain, json_writer::single_chars_plain(plain, x) - plain);
      if (a != p && ++differ < 5)
        ADD_FAILURE() << std::hex << b << ": " << a << " where reading back writes " << p;
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST(JsonWriterTest, TheStreamedEntryIsNlohmannsRenderingOfItself) {
  for (const entry_record& r : json_cases()) {
    for (bool log : {false, true}) {
      const std::string text = entry_json(r, log);
      const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << r.file << ": " << text.substr(0, 200);
      ASSERT_EQ(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), text)
          << r.file << (log ? " with log" : "");
    }
  }
}

// A lot writes an entry in parts: its body where it was judged, the
// warnings as the lot completed them (identical to an earlier entry, known
// only afterwards), the tail. Body and tail made from the record as the
// worker had it, with the converted tables the parent never sees, and the
// warnings from the record as the lot completed it, are the whole
// record's entry.
TEST(JsonWriterTest, AnEntryIsItsWorkersBodyAndTheLotsWarnings) {
  lot_context c;
  c.tool_version = "otptool test";
  const std::unique_ptr<lot_printer> document = json_printer(c), lines = jsonl_printer(c);
  for (entry_record r : json_cases()) {
    r.identical_to.reset();
    entry_record later = r;
    later.identical_to = "lot/first \"warnings\":[.bin";
    const std::string whole = entry_json(later, false);
    later.converted.reset();
    const entry_text first = document->entry(r, 0), next = document->entry(r, 1);
    EXPECT_EQ(first.body + document->lot_part(later) + first.tail, "\n" + whole) << r.file;
    EXPECT_EQ(next.body + document->lot_part(later) + next.tail, ",\n" + whole) << r.file;
    const entry_text line = lines->entry(r, 0);
    EXPECT_EQ(line.body + lines->lot_part(later) + line.tail, whole + "\n") << r.file;
  }
}

// The fast path judges as the plain one: one load reset before each image,
// its log lines not formatted, gives every record a fresh load with every
// line formatted gives, over every kind of image in a row (each meeting what
// the one before left); with the text asked for, the lines too.
TEST(FastPathTest, OneResetLoadWithoutTheLogsTextJudgesAsFreshLoads) {
  const auto images = mixed_images();
  const result<plugin_session> plain =
      plugin_session::open(PLUGIN_PATH, lot_session_options(true, false, true));
  const result<plugin_session> fast =
      plugin_session::open(PLUGIN_PATH, lot_session_options(true, false, false));
  const result<plugin_session> fast_text =
      plugin_session::open(PLUGIN_PATH, lot_session_options(true, true, false));
  ASSERT_TRUE(plain && fast && fast_text);
  EXPECT_FALSE(plain->reused());
  EXPECT_EQ(plain->loading(), "a fresh load per image");
  ASSERT_TRUE(fast->reused()) << fast->loading();
  EXPECT_TRUE(fast->loading().starts_with("one load, ")) << fast->loading();
  for (const auto& [name, bytes] : images) {
    const result<session_result> a = plain->run(bytes), b = fast->run(bytes),
                                 c = fast_text->run(bytes);
    ASSERT_TRUE(a && b && c) << name;
    EXPECT_TRUE(b->log.empty()) << name;
    EXPECT_EQ(b->markers_seen, a->markers_seen) << name;
    EXPECT_EQ(entry_json(judge_record(name, bytes, *b), false),
              entry_json(judge_record(name, bytes, *a), false))
        << name;
    EXPECT_EQ(c->log, a->log) << name;
  }
}

// A directory of thousands of names is looked up in threads; what the walk
// takes and notes must be what a walk of one lookup at a time gives: every
// image in name order, and each odd entry noted where it sorts.
// The compact holders of a long lot's state against the plain containers
// they stand for: keys that share their low or high bits (a hash that
// dropped bits would pile them up), met again and again, across growth and
// a reserve; strings under indexes with gaps from the first on.
TEST(CompactStateTest, TheFlatIndexAndTheStringTableHoldWhatPlainContainersHold) {
  struct weak_hash {  // every key in a few places: the probing does the work
    uint64_t operator()(uint64_t k) const { return k % 7; }
  };
  struct good_hash {
    uint64_t operator()(uint64_t k) const { return spread_bits(k); }
  };
  std::mt19937_64 random(48);
  std::vector<uint64_t> keys;
  for (uint64_t k = 0; k < 3000; ++k)
    keys.insert(keys.end(), {k << 40, k, ~k, random()});
  for (size_t k = 0; k < 4000; ++k)
    keys.push_back(keys[random() % keys.size()]);  // met again
  flat_index<uint64_t, good_hash> good;
  flat_index<uint64_t, weak_hash> weak;
  weak.reserve(100);
  std::unordered_map<uint64_t, uint32_t> plain;
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const auto [at, fresh] = plain.try_emplace(keys[i], i);
    const std::optional<uint32_t> expected = fresh ? std::nullopt : std::optional(at->second);
    ASSERT_EQ(good.first_or_add(keys[i], i), expected) << i;
    ASSERT_EQ(weak.first_or_add(keys[i], i), expected) << i;
  }
  EXPECT_EQ(good.size(), plain.size());
  for (const auto& [key, first] : plain) {
    EXPECT_EQ(good.find(key), first);
    EXPECT_EQ(weak.find(key), first);
  }
  EXPECT_EQ(good.find(0x5555), std::nullopt);

  for (const std::vector<size_t>& indexes :
       {std::vector<size_t>{0, 1, 2, 3}, {3, 4, 9}, {0, 1, 5, 6, 100}, {}}) {
    string_table table;
    std::map<size_t, std::string> plain_strings;
    for (size_t i : indexes) {
      const std::string s = i % 2 == 0 ? "" : "name " + std::to_string(i);
      table.add(i, s);
      plain_strings[i] = s;
    }
    for (size_t i = 0; i <= 101; ++i) {
      const auto p = plain_strings.find(i);
      const std::optional<std::string_view> got = table.at(i);
      EXPECT_EQ(got.has_value(), p != plain_strings.end()) << i;
      if (got && p != plain_strings.end())
        EXPECT_EQ(*got, p->second) << i;
    }
  }
  string_table appended;
  for (const char* s : {"a", "", "ccc"})
    appended.push_back(s);
  EXPECT_EQ(appended.at(2), "ccc");
  EXPECT_EQ(appended.at(1), "");
}

TEST(GatherTest, ALargeDirectoryIsWalkedInOrderWithEveryOddEntryNoted) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("otptool_gather_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "f1500.dir");
  std::vector<std::string> images;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.bin", i);
    std::ofstream(dir / name) << "image";
    images.push_back((dir / name).string());
  }
  fs::create_symlink(dir / "nowhere", dir / "f0500.dangling");
  std::ofstream(dir / "f1000.csv") << "file,status\n";
  ASSERT_EQ(mkfifo((dir / "f2000.fifo").c_str(), 0600), 0);
  fs::create_hard_link(dir / "f0001.bin", dir / "f2500.hard");
  fs::create_symlink("f0002.bin", dir / "f2999.sym");

  std::vector<std::string> notes;
  const auto entries =
      gather_entries({dir.string()}, false, {{"--csv", (dir / "f1000.csv").string()}}, {},
                     [&](const std::string& path, const std::string& note) {
                       notes.push_back(fs::path(path).filename().string() + ": " + note);
                     });
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> taken;
  for (size_t i = 0; i < entries->size(); ++i) {
    const lot_entry e = (*entries)[i];
    EXPECT_EQ(e.problem, "") << e.path;
    taken.push_back(e.path);
  }
  EXPECT_EQ(taken, images);
  const std::vector<std::string> expected = {
      "f0500.dangling: skipped: a dangling symbolic link",
      "f1000.csv: skipped: the output of --csv",
      "f1500.dir: skipped: a directory (-r descends into directories)",
      "f2000.fifo: skipped: a FIFO",
      "f2500.hard: skipped: the same file as " + (dir / "f0001.bin").string(),
      "f2999.sym: skipped: the same file as " + (dir / "f0002.bin").string(),
  };
  EXPECT_EQ(notes, expected);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace otptool
