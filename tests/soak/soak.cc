// SPDX-License-Identifier: BSD-2-Clause
// Soak run of toneloom: the real program on the emulated device in a pseudo
// terminal, fed random keys of both modes for a while, then quit and checked
// (exit status, sanitizer reports, memory, whole fragments, terminal).
//
// toneloom_soak [--seconds N] [--seed N] [--rows R --cols C] [--vi-keys]
//               [--profile NAME] [--clock realtime|instant] [--slack-mib N]
//               [--emu OPTION]... [--keep DIR] [--toneloom PATH] [--ossemu PATH]
//               [-- toneloom args]
// --emu passes one more option to ossemu, e.g. --emu --frag-fixed=3x1001.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "paths.h"
#include "process.h"
#include "soak_checks.h"
#include "term_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using harness::Key;
using harness::Millis;
using harness::Terminal;

const std::string kVersionStart = "toneloom  Ver. 2.3.10 (May 2008)";
const std::string kTooSmallStart = "toneloom needs at least 80x";

struct Options {
  double seconds = 600;
  unsigned long long seed = 0;
  bool seed_given = false;
  int rows = 24, cols = 80;
  bool vi_keys = false;
  std::string profile = "oss";
  std::string clock = "realtime";
  long slack_mib = 8;
  double sample_every = 2;
  std::string keep;
  std::string toneloom = bin_path("toneloom");
  std::string ossemu = bin_path("ossemu");
  std::vector<std::string> emulator;
  std::vector<std::string> args;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(why ? stderr : stdout,
               "%s%susage: toneloom_soak [--seconds N] [--seed N] [--rows R --cols C] [--vi-keys]\n"
               "  [--profile NAME] [--clock realtime|instant] [--slack-mib N] [--emu OPTION]... [--keep DIR]\n"
               "  [--toneloom PATH] [--ossemu PATH] [-- toneloom arguments]\n",
               why ? "toneloom_soak: " : "", why ? (std::string(why) + "\n").c_str() : "");
  std::exit(why ? 2 : 0);
}

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      o.args.assign(argv + i + 1, argv + argc);
      break;
    }
    if (word == "--help" || word == "-h") usage(nullptr);
    if (word == "--vi-keys") {
      o.vi_keys = true;
      continue;
    }
    if (i + 1 >= argc) usage(("no value for " + word).c_str());
    const std::string value = argv[++i];
    if (word == "--seconds") o.seconds = std::atof(value.c_str());
    else if (word == "--seed") o.seed = std::strtoull(value.c_str(), nullptr, 10), o.seed_given = true;
    else if (word == "--rows") o.rows = std::atoi(value.c_str());
    else if (word == "--cols") o.cols = std::atoi(value.c_str());
    else if (word == "--profile") o.profile = value;
    else if (word == "--clock") o.clock = value;
    else if (word == "--slack-mib") o.slack_mib = std::atol(value.c_str());
    else if (word == "--keep") o.keep = value;
    else if (word == "--emu") o.emulator.push_back(value);
    else if (word == "--toneloom") o.toneloom = value;
    else if (word == "--ossemu") o.ossemu = value;
    else usage(("unknown option " + word).c_str());
  }
  if (o.seconds <= 0) usage("--seconds must be above 0");
  // The card row, the info rows and the fragment count's cells must stay on the screen.
  if (o.rows < 16 || o.cols < 80) usage("the terminal must be at least 80 x 16");
  if (!o.seed_given) o.seed = static_cast<unsigned long long>(Clock::now().time_since_epoch().count()) % 1000000007;
  return o;
}

// One kind of key: its bytes on the terminal and how often it is typed in
// each mode. 'q' and 'Q' are not among them: they end the program.
struct KeyKind {
  std::string name;
  std::string bytes;
  int main_weight, card_weight;
};

std::vector<KeyKind> key_kinds(const std::string& term) {
  std::vector<KeyKind> kinds;
  auto add = [&](std::string name, std::string bytes, int main_weight, int card_weight) {
    kinds.push_back({std::move(name), std::move(bytes), main_weight, card_weight});
  };
  auto named = [&](std::string name, Key key, int weight) {
    const auto bytes = harness::key_bytes(term, key);
    if (bytes) add(std::move(name), *bytes, weight, weight);
  };
  // Navigation between and inside fields.
  add("Tab", "\t", 6, 6);
  add("Return", "\r", 5, 5);
  add("newline", "\n", 2, 2);
  named("Left", Key::Left, 6);
  named("Right", Key::Right, 6);
  named("Up", Key::Up, 6);
  named("Down", Key::Down, 6);
  named("Home", Key::Home, 2);
  named("End", Key::End, 2);
  // Editing: digits, steps, erasing, the option toggle.
  for (char d = '0'; d <= '9'; ++d) add(std::string(1, d), std::string(1, d), 2, 2);
  add("+", "+", 3, 3);
  add("-", "-", 3, 3);
  named("Backspace", Key::Backspace, 2);
  add("Ctrl-H", "\x08", 1, 1);
  add("DEL", "\x7f", 1, 1);
  named("DeleteChar", Key::DeleteChar, 2);
  add("Space", " ", 4, 4);
  named("Insert", Key::Insert, 1);
  // Locks.
  add("!", "!", 1, 1);
  add("l", "l", 1, 1);
  add("L", "L", 1, 1);
  add("u", "u", 2, 2);
  add("U", "U", 1, 1);
  // The loop's commands; S and s switch modes, so card mode is left sooner
  // than it is entered.
  add("R", "R", 1, 1);
  add("r", "r", 1, 1);
  add("Z", "Z", 1, 1);
  add("z", "z", 1, 1);
  add("S", "S", 1, 4);
  add("s", "s", 1, 4);
  // The panel: beside the form on a wide screen, over the harmonic rows on
  // a narrow one.
  add("V", "V", 1, 1);
  add("v", "v", 1, 1);
  // Presets: a save is the key, a name and Return in one write (in card mode
  // the name's letters would be commands); P steps through what was saved.
  add("W name Return", "Wsoak\r", 1, 0);
  add("w name Return", "wsoak2\r", 1, 0);
  add("P", "P", 1, 1);
  add("p", "p", 1, 1);
  // Repaints: Ctrl-L, the same with the high bit, F4 (268).
  add("Ctrl-L", "\x0c", 1, 1);
  add("Meta-Ctrl-L", "\x8c", 1, 1);
  named("F4", Key::F4, 1);
  // Keys no field uses, handed back to the loop.
  add("Escape", "\x1b", 1, 1);
  for (const char* vi : {"h", "H", "j", "J", "k", "K"}) add(vi, vi, 1, 1);
  named("PageUp", Key::PageUp, 1);
  named("PageDown", Key::PageDown, 1);
  named("F1", Key::F1, 1);
  named("F10", Key::F10, 1);
  add("other", "", 2, 2);  // a printable character of no meaning, chosen when sent
  return kinds;
}

const std::string kOtherCharacters = "abcdefgimnotxyABCDEFGIMNOTXY.,;:/?*#@=_";

struct Counts {
  std::map<std::string, long> main, card;
  long keys = 0, resizes = 0, switches = 0, repairs = 0, retyped_rates = 0, pauses = 0, small_sizes = 0;
};

// The rows of a screen that hold something, without trailing blanks.
std::string drawn(const std::string& screen) {
  std::string out, line;
  for (char c : screen + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) out += line + "\n";
    line.clear();
  }
  return out;
}

std::string mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", kib / 1024.0);
  return text;
}

class Soak {
 public:
  explicit Soak(Options o) : o_(std::move(o)), random_(o_.seed), kinds_(key_kinds("xterm")) {}

  int run() {
    prepare_directory();
    start();
    if (!term_->settle(Millis(20000))) run_fault("the first screen never settled");
    start_time_ = Clock::now();
    next_sample_ = 0;
    sample();
    while (!ended() && elapsed() < o_.seconds) {
      if (chance(1, 150)) resize();
      else type_random_key();
      if (ended()) break;
      pause();
    }
    finish();
    return report();
  }

 private:
  // --- set-up ---

  void prepare_directory() {
    namespace fs = std::filesystem;
    if (!o_.keep.empty()) {
      dir_ = fs::absolute(o_.keep).string();
      fs::create_directories(dir_);
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    } else {
      std::string pattern = (fs::temp_directory_path() / "toneloom-soak.XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
      dir_ = pattern;
    }
    if (o_.vi_keys) write_file(dir_ + "/.sonikit.conf", "vi_keys 1\n");
  }

  void start() {
    std::vector<std::string> argv = {o_.ossemu, "--profile", o_.profile, "--clock", o_.clock,
                                     "--log",   dir_ + "/requests.log", "--wav", dir_ + "/capture.wav"};
    argv.insert(argv.end(), o_.emulator.begin(), o_.emulator.end());
    argv.push_back("--");
    argv.push_back(o_.toneloom);
    argv.insert(argv.end(), o_.args.begin(), o_.args.end());
    // Sanitizer reports go to files, not to the terminal the form covers.
    // ASan keeps freed blocks in a quarantine of 256 MiB by default, and the
    // emulator in the same process frees a copy of every fragment it
    // captures: a small quarantine keeps that bounded hoard well inside the
    // memory rule's slack, so growth that shows is the program's own.
    std::vector<std::string> env = {
        "HOME=" + dir_,
        "ESCDELAY=25",
        "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:verify_asan_link_order=0:"
        "quarantine_size_mb=2:log_path=" + dir_ + "/asan",
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=" + dir_ + "/ubsan"};
    term_ = std::make_unique<Terminal>(
        argv, harness::TermOptions{.rows = o_.rows, .cols = o_.cols, .term = "xterm", .env = env, .cwd = dir_});
    rows_ = o_.rows;
    cols_ = o_.cols;
  }

  // --- the run ---

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_time_).count(); }

  bool chance(int in, int of) { return std::uniform_int_distribution<int>(1, of)(random_) <= in; }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  bool ended() {
    if (!exited_ && term_->exited()) {
      exited_ = ended_by_itself_ = true;
      say("toneloom ended by itself after " + std::to_string(counts_.keys) + " keys (status " +
            std::to_string(term_->wait_exit(Millis(0))) + ")");
    }
    return exited_;
  }

  void sample() {
    soak::MemorySample s;
    if (soak::sample_memory(term_->pid(), s)) {
      s.seconds = elapsed();
      memory_.push_back(s);
    }
    while (next_sample_ <= elapsed()) next_sample_ += o_.sample_every;
  }

  // Waits with the terminal read all along, sampling memory when it is due.
  void idle(Millis length) {
    const auto until = Clock::now() + length;
    while (Clock::now() < until && !ended()) {
      const auto step = std::min<Clock::duration>(until - Clock::now(), Millis(200));
      term_->wait_until([] { return false; }, std::chrono::duration_cast<Millis>(step));
      if (elapsed() >= next_sample_) sample();
    }
  }

  void pause() {
    const int roll = between(1, 100);
    int ms = 0;
    if (roll <= 70) ms = 0;
    else if (roll <= 92) ms = between(10, 150);
    else if (roll <= 99) ms = between(200, 1000);
    else ms = between(1000, 3000);
    if (ms > 0) ++counts_.pauses;
    if (elapsed() >= next_sample_) sample();
    idle(Millis(ms));
  }

  void settle_after(const std::string& what) {
    if (term_->settle()) {
      unsettled_ = 0;
      return;
    }
    if (ended()) return;
    run_fault("toneloom did not settle after " + what);
    if (++unsettled_ >= 3) {
      say("giving up: toneloom seems stuck");
      exited_ = true;
    }
  }

  void send(const KeyKind& kind, const std::string& bytes) {
    if (ended()) return;
    try {
      term_->send_text(bytes);
    } catch (const std::runtime_error&) {
      ended();
      return;
    }
    ++counts_.keys;
    ++(card_mode_ ? counts_.card : counts_.main)[kind.name];
    // Without the form on the screen the mode keys wait for it.
    const bool switching = (kind.name == "S" || kind.name == "s") && roomy();
    if (switching) {
      card_mode_ = !card_mode_;
      ++counts_.switches;
    }
    settle_after("key " + kind.name);
    if (switching) check_mode_row();
  }

  const KeyKind& kind_named(const std::string& name) const {
    for (const KeyKind& k : kinds_)
      if (k.name == name) return k;
    throw std::logic_error("no key " + name);
  }

  void type_random_key() {
    if (card_mode_ && chance(1, 40)) {
      if (!roomy()) resize(true);
      retype_sample_rate();
      return;
    }
    int total = 0;
    for (const KeyKind& k : kinds_) total += card_mode_ ? k.card_weight : k.main_weight;
    int pick = between(1, total);
    const KeyKind* kind = &kinds_.back();
    for (const KeyKind& k : kinds_) {
      pick -= card_mode_ ? k.card_weight : k.main_weight;
      if (pick <= 0) {
        kind = &k;
        break;
      }
    }
    if (kind->name == "other") {
      send(*kind, std::string(1, kOtherCharacters[static_cast<size_t>(between(0, kOtherCharacters.size() - 1))]));
    } else if (kind->name.size() == 1 && std::isdigit(static_cast<unsigned char>(kind->name[0])) && chance(1, 8)) {
      type_digits_fast();
    } else if ((kind->name == "S" || kind->name == "s") && card_mode_) {
      if (!roomy()) resize(true);
      if (fragment_count_ready()) send(*kind, kind->bytes);
    } else {
      send(*kind, kind->bytes);
    }
  }

  // A few digits in one write, as a quick typist sends them.
  void type_digits_fast() {
    const int n = between(2, 5);
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>('0' + between(0, 9));
    if (ended()) return;
    try {
      term_->send_text(bytes);
    } catch (const std::runtime_error&) {
      ended();
      return;
    }
    for (char c : bytes) {
      ++counts_.keys;
      ++(card_mode_ ? counts_.card : counts_.main)[std::string(1, c)];
    }
    settle_after("digits " + bytes);
  }

  // The fragment count the card row shows, or nothing when it cannot be read.
  std::optional<int> fragment_count() const {
    const std::string cells = term_->row_text(8).substr(33, 2);
    if (cells.find_first_not_of(' ') == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(cells.c_str(), &end, 10);
    if (end == cells.c_str() || cells.find_first_not_of(" 0123456789") != std::string::npos) return std::nullopt;
    return static_cast<int>(value);
  }

  // Moves with Tab to the card field whose cells start at `col`, as far as
  // the cursor shows; false when it is not reached (it may be locked).
  bool go_to_card_field(int col, int width) {
    auto there = [&] {
      const harness::Pos at = term_->cursor();
      return at.row == 8 && at.col >= col && at.col < col + width;
    };
    for (int i = 0; i < 4 && !there() && !ended(); ++i) send(kind_named("Tab"), "\t");
    return there();
  }

  // Random digits rarely bring the rate down from the largest the device
  // grants: now and then clear the field and type a rate, often a small or
  // odd one, so that the tables and fragments are rebuilt for many rates.
  void retype_sample_rate() {
    if (!go_to_card_field(0, 6)) return;
    const int pos = 5 - term_->cursor().col;  // digits right of the cursor
    for (int i = 0; i < pos; ++i) send(kind_named("Right"), kind_named("Right").bytes);
    for (int i = 0; i < 6; ++i) send(kind_named("DEL"), "\x7f");
    static const int rates[] = {1, 2, 3, 7, 50, 100, 1001, 4000, 8000, 11025, 22050, 44100, 48000, 96000};
    const int rate = chance(1, 4) ? between(1, 999999) : rates[between(0, std::size(rates) - 1)];
    for (char c : std::to_string(rate)) send(kind_named(std::string(1, c)), std::string(1, c));
    ++counts_.retyped_rates;
  }

  // Applying a fragment count of 0 ends toneloom (the device refuses it):
  // when the row shows 0, unlock the card fields, go to the count and type a
  // digit first. False when the count still cannot be made positive.
  bool fragment_count_ready() {
    if (fragment_count().value_or(0) > 0) return true;
    ++counts_.repairs;
    send(kind_named("u"), "u");
    if (go_to_card_field(33, 2)) send(kind_named("3"), "3");
    return !ended() && fragment_count().value_or(0) > 0;
  }

  // The second info row names the mode: the program must be in the one the
  // keys sent so far lead to.
  void check_mode_row() {
    if (ended() || !roomy()) return;
    const std::string row = term_->row_text(rows_ - 2);
    const std::string want = card_mode_ ? "'S'et new values" : "Tab/Return next";
    if (row.compare(3, want.size(), want) != 0)
      run_fault("after " + std::to_string(counts_.keys) + " keys the mode row shows \"" + row + "\"");
  }

  // Big enough for the form with any number of harmonics, so that the card
  // row, the fragment count's cells and the mode row can be read off it.
  bool roomy() const { return rows_ >= 16 && cols_ >= 80; }

  // A new size: often 80 x 24, now and then one too small for the form
  // with any number of harmonics, which then shows one line in its place.
  void resize(bool to_roomy = false) {
    int rows = rows_, cols = cols_;
    while (rows == rows_ && cols == cols_) {
      const int roll = between(1, 6);
      if (roll <= 2) {
        rows = 24;
        cols = 80;
      } else if (roll == 6 && !to_roomy) {
        rows = between(5, 30);
        cols = rows < 13 ? between(16, 140) : between(16, 79);
      } else {
        rows = between(16, 50);
        cols = between(80, 140);
      }
    }
    term_->resize(rows, cols);
    rows_ = rows;
    cols_ = cols;
    ++counts_.resizes;
    if (!roomy()) ++counts_.small_sizes;
    // settle() cannot see a SIGWINCH on its way: wait for the redraw itself,
    // the version row at the bottom or the line saying the form needs more.
    const std::string version = roomy() ? kVersionStart : kTooSmallStart.substr(0, static_cast<size_t>(cols));
    const int row = roomy() ? rows - 1 : 0;
    if (!term_->wait_until([&] { return term_->row_text(row).rfind(version, 0) == 0; }) && !ended())
      run_fault("no redraw after a resize to " + std::to_string(rows) + "x" + std::to_string(cols));
    settle_after("a resize");
    check_mode_row();
  }

  // --- the end ---

  void finish() {
    run_seconds_ = elapsed();
    if (!exited_) {
      sample();
      term_->send_text("q");
      status_ = term_->wait_exit(Millis(20000));
      if (status_ != 0) say("exit status " + std::to_string(status_) + " after 'q'");
    } else {
      status_ = term_->wait_exit(Millis(5000));
    }
    screen_ = term_->screen_text();

    for (const auto& file : soak::sanitizer_reports(dir_ + "/asan")) sanitizer_files_.push_back(file);
    for (const auto& file : soak::sanitizer_reports(dir_ + "/ubsan")) sanitizer_files_.push_back(file);
    for (const auto& file : sanitizer_files_) {
      ++sanitizer_faults_;
      say("sanitizer report " + file + ":\n" + read_file(file));
    }
    for (const auto& line : soak::sanitizer_lines(screen_)) {
      ++sanitizer_faults_;
      say("sanitizer output on the terminal: " + line);
    }
    if (screen_.find("[toneloom]") != std::string::npos) run_fault("an error line on the terminal:\n" + drawn(screen_));

    memory_verdict_ = soak::memory_fault(memory_, o_.slack_mib * 1024);
    if (!memory_verdict_.empty()) say(memory_verdict_);

    std::vector<soak::WavFile> wavs;
    for (const auto& file : soak::capture_files(dir_ + "/capture.wav")) wavs.push_back(soak::read_wav_file(file));
    fragments_ = soak::check_fragments(read_file(dir_ + "/requests.log"), wavs);
    for (const auto& f : fragments_.faults) say(f);

    if (term_->alternate_screen()) say("the terminal is left on the alternate screen");
    if (!term_->cursor_visible()) say("the cursor is left hidden");
    if (term_->application_cursor_keys()) say("the keypad is left in transmit mode");
  }

  static void say(const std::string& what) { std::fprintf(stderr, "toneloom_soak: %s\n", what.c_str()); }
  void run_fault(const std::string& what) {
    ++run_faults_;
    say(what);
  }

  std::string coverage(const std::map<std::string, long>& sent, bool card) const {
    int wanted = 0, got = 0;
    std::string missing;
    for (const KeyKind& k : kinds_) {
      if ((card ? k.card_weight : k.main_weight) == 0) continue;
      ++wanted;
      if (sent.count(k.name)) ++got;
      else missing += " " + k.name;
    }
    long keys = 0;
    for (const auto& [name, n] : sent) keys += n;
    return std::to_string(keys) + " keys, " + std::to_string(got) + " of " + std::to_string(wanted) + " kinds" +
           (missing.empty() ? "" : " (never:" + missing + ")");
  }

  int report() {
    long low = memory_.empty() ? 0 : memory_.front().rss_kib, high = low, hwm = 0;
    for (const auto& s : memory_) {
      low = std::min(low, s.rss_kib);
      high = std::max(high, s.rss_kib);
      hwm = std::max(hwm, s.hwm_kib);
    }
    std::string emulator;
    for (const auto& option : o_.emulator) emulator += " " + option;
    std::printf("toneloom soak: seed %llu, %s, profile %s, clock %s%s%s\n", o_.seed, o_.toneloom.c_str(),
                o_.profile.c_str(), o_.clock.c_str(), emulator.c_str(), o_.vi_keys ? ", vi keys" : "");
    std::printf("run time: %.1f s (asked %.0f s)\n", run_seconds_, o_.seconds);
    std::printf("keys sent: %ld; main mode %s\n", counts_.keys, coverage(counts_.main, false).c_str());
    std::printf("           card mode %s\n", coverage(counts_.card, true).c_str());
    std::printf("mode switches %ld, rates retyped %ld, fragment count repairs %ld, resizes %ld (%ld below 80 x 16), "
                "pauses %ld\n",
                counts_.switches, counts_.retyped_rates, counts_.repairs, counts_.resizes, counts_.small_sizes,
                counts_.pauses);
    std::printf("RSS: %zu samples, min %s MiB, max %s MiB, VmHWM %s MiB; rule: last third max <= first third "
                "max + %ld MiB\n",
                memory_.size(), mib(low).c_str(), mib(high).c_str(), mib(hwm).c_str(), o_.slack_mib);
    if (!memory_.empty()) {
      const double third = (memory_.back().seconds - memory_.front().seconds) / 3;
      long first = 0, last = 0;
      for (const auto& m : memory_) {
        if (m.seconds < memory_.front().seconds + third) first = std::max(first, m.rss_kib);
        if (m.seconds >= memory_.back().seconds - third) last = std::max(last, m.rss_kib);
      }
      std::printf("RSS max: first third %s MiB, last third %s MiB\n", mib(first).c_str(), mib(last).c_str());
    }
    std::printf("RSS over time (s: MiB):");
    const size_t step = std::max<size_t>(1, memory_.size() / 12);
    for (size_t i = 0; i < memory_.size(); i += step)
      std::printf(" %.0f:%s", memory_[i].seconds, mib(memory_[i].rss_kib).c_str());
    std::printf("\n");
    std::printf("device: %zu opens, %lld fragments written (%lld bytes), %ld underruns\n", fragments_.opens.size(),
                fragments_.fragments, fragments_.bytes, fragments_.underruns);

    int passed = 0, checks = 0;
    auto check = [&](const char* name, bool ok) {
      std::printf("  %-4s %s\n", ok ? "ok" : "FAIL", name);
      passed += ok;
      ++checks;
    };
    std::printf("checks:\n");
    check("exit status 0 after 'q'", status_ == 0 && !ended_by_itself_);
    check("no sanitizer report", sanitizer_faults_ == 0);
    check("memory flat", memory_verdict_.empty());
    check("every fragment whole", fragments_.faults.empty());
    check("terminal restored", !term_->alternate_screen() && term_->cursor_visible() &&
                                   !term_->application_cursor_keys());
    check("no fault while running (settling, redraws, mode row)", run_faults_ == 0);
    std::printf("%d of %d checks passed\n", passed, checks);
    const bool ok = passed == checks;
    if (ok && o_.keep.empty()) std::filesystem::remove_all(dir_);
    else std::printf("files kept in %s\n", dir_.c_str());
    return ok ? 0 : 1;
  }

  Options o_;
  std::mt19937_64 random_;
  std::vector<KeyKind> kinds_;
  std::string dir_;
  std::unique_ptr<Terminal> term_;
  int rows_ = 24, cols_ = 80;
  bool card_mode_ = false, exited_ = false, ended_by_itself_ = false;
  int unsettled_ = 0, run_faults_ = 0, sanitizer_faults_ = 0;
  Clock::time_point start_time_;
  double next_sample_ = 0, run_seconds_ = 0;
  Counts counts_;
  std::vector<soak::MemorySample> memory_;
  std::string memory_verdict_, screen_;
  std::vector<std::string> sanitizer_files_;
  soak::FragmentReport fragments_;
  int status_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    return Soak(read_options(argc, argv)).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "toneloom_soak: %s\n", e.what());
    return 2;
  }
}
