// `otptool compare OLD.so NEW.so [PATH...]`: two builds of the plug-in (either
// the one for this computer or the 32-bit ARM one) judge the same images, and
// for each image that they judge differently the first difference of each
// kind is told: verdict, mask, item words, property writes in order, log
// lines, record bytes. Without a PATH, or with --corpus, the images are a
// generated corpus (corpus/corpus.h). Exit 0 when every image gives the same,
// 1 when any differs, 2 on bad input.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/shared_options.h"
#include "commands/commands.h"
#include "corpus/corpus.h"
#include "host/deadline.h"
#include "host/plugin_session.h"
#include "host/sandbox.h"
#include "io/checked_output.h"
#include "io/input_file.h"
#include "io/names.h"
#include "io/progress.h"
#include "io/say.h"
#include "lot/difference_codec.h"
#include "lot/inputs.h"
#include "lot/lot_run.h"
#include "lot/workers.h"
#include "model/run_difference.h"

namespace otptool {

namespace {

using json = nlohmann::ordered_json;

struct compare_options {
  std::string old_plugin, new_plugin;
  std::vector<std::string> inputs;
  bool recursive = false;
  bool corpus = false;
  uint64_t seed = 1;
  size_t count = 100;
  std::string corpus_out;
  bool json = false;
  bool jsonl = false;
  unsigned jobs = 1;
  uint64_t memory_bytes = kJudgeMemoryBytes;
};

// An image to judge: a file (read where it is judged), one of the corpus's
// fixed images, or its random image `random` (made where it is judged).
struct image_in {
  std::string name;
  std::string kind;            // of the corpus; "" for a file
  std::string path;            // a file's
  std::vector<uint8_t> bytes;  // a fixed corpus image's
  std::optional<size_t> random;
  std::string problem;  // an entry that is no image file
};

// The images, each made when it is asked for: the files named (held as the
// lot's compact list), the fixed corpus, then the random images by their
// number, so that what is held does not grow with --count.
class image_list {
 public:
  image_list(entry_list files, std::vector<corpus_image> fixed, size_t random)
      : files_(std::move(files)), fixed_(std::move(fixed)), random_(random) {}
  size_t size() const { return files_.size() + fixed_.size() + random_; }
  image_in operator[](size_t k) const {
    if (k < files_.size()) {
      const lot_entry e = files_[k];
      return {e.name(), "", e.path, {}, std::nullopt, e.problem};
    }
    k -= files_.size();
    if (k < fixed_.size())
      return {fixed_[k].name, fixed_[k].kind, "", fixed_[k].bytes, std::nullopt, ""};
    k -= fixed_.size();
    char name[32];
    std::snprintf(name, sizeof name, "random-%04zu", k);
    return {name, "random", "", {}, k, ""};
  }

 private:
  entry_list files_;
  std::vector<corpus_image> fixed_;
  size_t random_;
};

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json side_json(const plugin_session& s) {
  return {{"plugin", s.path()}, {"machine", s.machine()}, {"loading", s.loading()}};
}

// Writes the corpus into `dir` (made if missing), refusing to replace a file.
void write_corpus(const std::string& dir, const image_list& images, uint64_t seed) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (mkdir(dir.c_str(), 0777) != 0)
      throw tool_error{quoted_name(dir) + ": cannot make the directory: " + std::strerror(errno)};
  } else if (!S_ISDIR(st.st_mode)) {
    throw tool_error{quoted_name(dir) + ": is not a directory"};
  }
  size_t n = 0;
  for (size_t k = 0; k < images.size(); ++k) {
    const image_in i = images[k];
    if (i.kind.empty())
      continue;
    const std::vector<uint8_t> bytes =
        i.random ? random_corpus_image(seed, *i.random).bytes : i.bytes;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04zu-", n++);
    const std::string path = dir + "/" + prefix + i.name + ".bin";
    // Made new, never opened if it exists (a link there included).
    checked_output file = checked_output::new_file(path);
    if (file.error_number() == EEXIST)
      throw tool_error{quoted_name(path) + ": exists; --corpus-out writes only new files"};
    file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    raise_if_failed(file.finish());
  }
}

std::string text_of(const std::string& name, const std::vector<run_difference>& d) {
  std::string out = quoted_name(name) + ": differs\n";
  for (const run_difference& x : d) {
    const std::string head = "  " + x.kind + (x.where.empty() ? "" : " " + x.where) + ":";
    if (x.kind == "log")
      out += head + "\n    old " + x.old_value + "\n    new " + x.new_value + "\n";
    else
      out += head + " old " + x.old_value + ", new " + x.new_value + "\n";
  }
  return out;
}

json json_of(const std::string& name, const std::string& kind,
             const std::vector<run_difference>& d) {
  json diffs = json::array();
  for (const run_difference& x : d) {
    diffs.push_back(
        {{"kind", x.kind},
         {"where", x.where},
         {"at", x.at == 0 && x.kind != "record" && x.kind != "image" && x.kind != "descriptor"
                    ? json(nullptr)
                    : json(x.at)},
         {"old", x.old_value},
         {"new", x.new_value}});
  }
  return {{"image", name},
          {"corpus_kind", kind.empty() ? json(nullptr) : json(kind)},
          {"differences", diffs}};
}

// compare's --json document as one pretty-printed tree would be, written
// as it goes: its head, each differing image as it is judged, then the
// total; nothing is held but the image being written.
class json_document {
 public:
  json_document(checked_output& out, const json& head) : out_(out) {
    std::string text = pretty(head);
    text.erase(text.size() - 2);  // "\n}": the images and the total follow
    out_.write(text + ",\n  \"images\": [");
  }
  void image(const json& i) {
    out_.write((any_ ? ",\n" : "\n") + nested(i, 4));
    any_ = true;
  }
  void end(const json& total) {
    out_.write(std::string(any_ ? "\n  ]" : "]") + ",\n  \"total\": " + nested(total, 2).substr(2) +
               "\n}\n");
  }

 private:
  static std::string pretty(const json& j) {
    return j.dump(2, ' ', false, json::error_handler_t::replace);
  }
  // `j` as a member `depth` spaces deep: each line indented (JSON text
  // holds no line break inside a string).
  static std::string nested(const json& j, size_t depth) {
    const std::string text = pretty(j), pad(depth, ' ');
    std::string out = pad;
    for (char c : text) {
      out += c;
      if (c == '\n')
        out += pad;
    }
    return out;
  }

  checked_output& out_;
  bool any_ = false;
};

// What the corpus holds, by kind, in the order made.
struct corpus_kinds {
  std::map<std::string, size_t> counts;
  std::vector<std::string> order;
  void add(const std::string& kind, size_t n) {
    if (counts[kind] == 0)
      order.push_back(kind);
    counts[kind] += n;
  }
};

struct compare_totals {
  size_t images = 0, same = 0, differ = 0, unreadable = 0;
  std::map<std::string, size_t> by_kind;
};

// The images: the files named, and the corpus when asked or when no file is
// named.
image_list gather_images(const compare_options& o, bool corpus, corpus_kinds& kinds) {
  entry_list files;
  if (!o.inputs.empty()) {
    files = value_or_raise(gather_entries(o.inputs, o.recursive, {}, {},
                                          [](const std::string& path, const std::string& note) {
                                            say(quoted_name(path) + ": " + note);
                                          }));
  }
  std::vector<corpus_image> fixed;
  if (corpus) {
    fixed = fixed_corpus();
    for (const corpus_image& c : fixed)
      kinds.add(c.kind, 1);
    if (o.count > 0)
      kinds.add("random", o.count);
  }
  return image_list(std::move(files), std::move(fixed), corpus ? o.count : 0);
}

// One printer per format: the builds and the corpus, each image that
// differs or could not be judged as it is judged, then the totals.
class compare_printer {
 public:
  virtual ~compare_printer() = default;
  virtual void begin(const json& head, const std::string& text) = 0;
  virtual void differs(const image_in& i, const std::vector<run_difference>& d) = 0;
  virtual void not_judged(const image_in& i, const std::string& why) = 0;
  virtual void end(const compare_totals& t) = 0;

 protected:
  static json total_json(const compare_totals& t) {
    json kinds = json::object();
    for (const char* k : kDifferenceKinds)
      kinds[k] = t.by_kind.at(k);
    return {{"images", t.images},
            {"same", t.same},
            {"differ", t.differ},
            {"unreadable", t.unreadable},
            {"by_kind", kinds}};
  }
};

class compare_text final : public compare_printer {
 public:
  explicit compare_text(checked_output& out) : out_(out) {}
  void begin(const json&, const std::string& text) override { out_.write(text); }
  void differs(const image_in& i, const std::vector<run_difference>& d) override {
    out_.write(text_of(i.name, d));
  }
  void not_judged(const image_in& i, const std::string& why) override {
    out_.write(quoted_name(i.name) + ": unreadable: " + why + "\n");
  }
  void end(const compare_totals& t) override {
    std::string kinds;
    for (const char* k : kDifferenceKinds)
      kinds += std::string(kinds.empty() ? "" : ", ") + k + " " + std::to_string(t.by_kind.at(k));
    out_.write("compare: " + std::to_string(t.images) + " images, " + std::to_string(t.same) +
               " the same, " + std::to_string(t.differ) + " differ (" + kinds + ")" +
               (t.unreadable > 0 ? ", " + std::to_string(t.unreadable) + " unreadable" : "") +
               "\n");
  }

 private:
  checked_output& out_;
};

class compare_lines final : public compare_printer {
 public:
  explicit compare_lines(checked_output& out) : out_(out) {}
  void begin(const json& head, const std::string&) override { out_.write(dump(head) + "\n"); }
  void differs(const image_in& i, const std::vector<run_difference>& d) override {
    out_.write(dump(json_of(i.name, i.kind, d)) + "\n");
  }
  void not_judged(const image_in& i, const std::string& why) override {
    out_.write(dump({{"image", i.name}, {"error", why}}) + "\n");
  }
  void end(const compare_totals& t) override {
    out_.write(dump({{"total", total_json(t)}}) + "\n");
  }

 private:
  checked_output& out_;
};

class compare_document final : public compare_printer {
 public:
  explicit compare_document(checked_output& out) : out_(out) {}
  void begin(const json& head, const std::string&) override { document_.emplace(out_, head); }
  void differs(const image_in& i, const std::vector<run_difference>& d) override {
    document_->image(json_of(i.name, i.kind, d));
  }
  void not_judged(const image_in& i, const std::string& why) override {
    document_->image({{"image", i.name}, {"error", why}});
  }
  void end(const compare_totals& t) override { document_->end(total_json(t)); }

 private:
  checked_output& out_;
  std::optional<json_document> document_;
};

std::unique_ptr<compare_printer> compare_printer_for(const compare_options& o,
                                                     checked_output& out) {
  if (o.jsonl)
    return std::make_unique<compare_lines>(out);
  if (o.json)
    return std::make_unique<compare_document>(out);
  return std::make_unique<compare_text>(out);
}

// The head every format opens with: the builds and the corpus, as JSON and
// as text.
std::pair<json, std::string> head_of(const plugin_session& old_session,
                                     const plugin_session& new_session, bool corpus,
                                     const corpus_kinds& kinds, const compare_options& o) {
  json corpus_json = nullptr;
  std::string text = "old: " + quoted_name(old_session.path()) + " (" + old_session.machine() +
                     ")\nnew: " + quoted_name(new_session.path()) + " (" + new_session.machine() +
                     ")\n";
  if (corpus) {
    json by_kind = json::object();
    std::string line;
    size_t total = 0;
    for (const std::string& k : kinds.order) {
      by_kind[k] = kinds.counts.at(k);
      line += (line.empty() ? "" : ", ") + std::to_string(kinds.counts.at(k)) + " " + k;
      total += kinds.counts.at(k);
    }
    corpus_json = {
        {"seed", o.seed}, {"random_count", o.count}, {"images", total}, {"kinds", by_kind}};
    text += "corpus: " + line + " (seed " + std::to_string(o.seed) + "): " + std::to_string(total) +
            " images\n";
  }
  return {
      {{"old", side_json(old_session)}, {"new", side_json(new_session)}, {"corpus", corpus_json}},
      text};
}

// The image's bytes, read or made where it is judged, and both builds' runs
// of it compared, as the message a worker sends.
std::string judge_both(const image_in& i, const compare_options& o,
                       const plugin_session& old_session, const plugin_session& new_session) {
  if (!i.problem.empty())
    return encode_differences({});
  std::vector<uint8_t> bytes;
  if (!i.path.empty()) {
    result<std::vector<uint8_t>> read =
        read_input(i.path, kMaxImageBytes, "an OTP image", worker_waits);
    if (!read)
      return encode_not_judged(read.error());
    bytes = std::move(*read);
  } else {
    bytes = i.random ? random_corpus_image(o.seed, *i.random).bytes : i.bytes;
  }
  // A build that never returns costs this image (host/deadline.h).
  const auto facts = [&bytes](const plugin_session& build) {
    worker_judges();
    return facts_of(build.run(bytes), bytes);
  };
  return encode_differences(first_differences(facts(old_session), facts(new_session)));
}

int run_compare(const compare_options& o) {
  corpus_kinds kinds;
  const bool corpus = o.corpus || o.inputs.empty();
  const image_list images = gather_images(o, corpus, kinds);
  if (!o.corpus_out.empty()) {
    if (!corpus)
      throw tool_error{"--corpus-out writes the generated corpus; add --corpus"};
    write_corpus(o.corpus_out, images, o.seed);
  }

  // Both builds, every line of their logs kept: as calls, formatted only
  // where the two builds' calls differ.
  session_options options = lot_session_options(images.size() >= kReuseFrom, true, false);
  options.log_calls = true;
  options.descriptor = true;
  const plugin_session old_session = value_or_raise(plugin_session::open(o.old_plugin, options));
  const plugin_session new_session = value_or_raise(plugin_session::open(o.new_plugin, options));

  checked_output out = checked_output::standard_output();
  const std::unique_ptr<compare_printer> printer = compare_printer_for(o, out);
  const auto [head, head_text] = head_of(old_session, new_session, corpus, kinds, o);
  printer->begin(head, head_text);

  compare_totals t;
  t.images = images.size();
  for (const char* k : kDifferenceKinds)
    t.by_kind[k] = 0;
  auto not_judged = [&](const image_in& i, const std::string& why) {
    ++t.unreadable;
    say(quoted_name(i.name) + ": " + why);
    printer->not_judged(i, why);
  };
  // Each image judged by both builds in a worker process (-j: several), so
  // that a build that crashes costs that image alone.
  batch_steps steps;
  steps.judge = [&](size_t k) { return judge_both(images[k], o, old_session, new_session); };
  steps.lost = [](size_t, const std::string& why) {
    return encode_not_judged("not judged: " + why);
  };
  steps.before_fork = [&out] { out.flush(); };
  // Both builds' deadlines, and a margin, from outside the worker.
  steps.seconds = 3 * kJudgeSeconds;
  steps.out_of_time = out_of_time();
  steps.sandbox = judging_limits(old_session.on_arm() || new_session.on_arm(), o.memory_bytes);
  // The corpus's progress on a terminal, unless each image's line goes to
  // it already.
  progress told("compare", "images", images.size(), !output_is_terminal());
  size_t compared = 0;
  steps.deliver = [&](size_t k, const std::string& message) {
    told.at(++compared);
    const image_in i = images[k];
    const result<std::vector<run_difference>> judged =
        i.problem.empty() ? decode_differences(message) : failure{i.problem};
    if (!judged) {
      not_judged(i, judged.error());
    } else if (judged->empty()) {
      ++t.same;
    } else {
      ++t.differ;
      for (const run_difference& x : *judged)
        ++t.by_kind[x.kind];
      printer->differs(i, *judged);
    }
    return true;
  };
  steps.waiting = worker_waits;
  run_batch(images.size(), o.jobs, steps);

  printer->end(t);
  raise_if_failed(out.finish());
  if (t.unreadable > 0)
    return 2;
  return t.differ > 0 ? 1 : 0;
}

}  // namespace

command_run attach_compare(CLI::App& cmd) {
  auto o = std::make_shared<compare_options>();
  cmd.add_option("OLD", o->old_plugin, "The build judged first (this computer's or 32-bit ARM)")
      ->type_name("OLD.so")
      ->required()
      ->check(non_empty_path());
  cmd.add_option("NEW", o->new_plugin, "The build compared with it")
      ->type_name("NEW.so")
      ->required()
      ->check(non_empty_path());
  add_paths(cmd, o->inputs, false);
  add_recursive(cmd, o->recursive);
  cmd.add_flag("--corpus", o->corpus,
               "Also judge the generated corpus (judged alone when no PATH is given)");
  cmd.add_option("--seed", o->seed, "Seed of the corpus's random images (default 1)")
      ->type_name("N")
      ->check(whole_number());
  cmd.add_option("--count", o->count, "Random images in the corpus (default 100)")
      ->type_name("N")
      ->check(whole_number())
      ->check(CLI::Range(size_t{0}, size_t{1000000}));
  cmd.add_option("--corpus-out", o->corpus_out,
                 "Write the corpus's images into DIR (made if missing; no file replaced)")
      ->type_name("DIR")
      ->check(non_empty_path());
  add_jobs(cmd, o->jobs);
  add_memory_limit(cmd, o->memory_bytes);
  add_json_formats(cmd, o->json, "One JSON document", o->jsonl,
                   "A JSON line of both builds, one per differing image, then the total");
  return [o] { return run_compare(*o); };
}

}  // namespace otptool
