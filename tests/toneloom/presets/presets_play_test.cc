// SPDX-License-Identifier: BSD-2-Clause
// Presets on the emulated device in the terminal harness: a recalled preset
// is heard as saved with the phases going on, a start on a preset plays it,
// two programs saving at once keep both, whatever is saved reads back, a save
// that cannot be done changes nothing on disk while the sound plays on, and a
// save killed half way is in no later save's way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mixer.h"
#include "paths.h"
#include "process.h"
#include "sound_capture.h"
#include "term_harness.h"
#include "presets.h"
#include "wavegen.h"

using namespace std::chrono_literals;
using harness::Key;

namespace {

constexpr int kFrames = 1024;  // 2048-byte fragments of 16 bits at 22050 samples/s
constexpr unsigned kRate = 22050;
constexpr int kInfoRow = 21;  // the help row of a 24-row screen

struct Sound {
  std::string wave;
  int freq;
  std::vector<int> levels;
};

std::vector<int> levels_of(std::vector<int> first) {
  first.resize(13, 0);
  return first;
}

// Mixes fragments of the emulator's capture again, tracking every
// harmonic's phase as the mixer does, for sounds that change on the way.
class Remix {
 public:
  Remix() { genAllWaveforms(&names_, &tables_, 1, kRate, 16); }
  ~Remix() {
    for (int i = 0; tables_ && tables_[i]; ++i) free(tables_[i]);
    free(tables_);
  }
  Remix(const Remix&) = delete;

  // The fragment `sound` gives at phases `off`, which move on past it.
  std::string fragment(const Sound& sound, std::vector<uint32_t>& off) const {
    std::vector<int16_t> mono(kFrames, 0);
    if (!mix_fragment(mono.data(), kFrames, reinterpret_cast<const int16_t*>(tables_[waveform_index(sound.wave)]), 0,
                      kRate, sound.freq, sound.levels.data(), static_cast<int>(sound.levels.size()), off.data()))
      std::fill(mono.begin(), mono.end(), int16_t{0});
    return std::string(reinterpret_cast<const char*>(mono.data()), mono.size() * 2);
  }

  // From the first fragment that is `from` at phase 0 on, every fragment is
  // `from` until, from some fragment on, it is `to`. Returns how many
  // fragments were each, or stops with -1 at a fragment that is neither.
  std::vector<int> walk(const std::string& capture, const Sound& from, const Sound& to) const {
    const size_t size = 2 * kFrames;
    size_t at = 0;
    for (;; at += size) {
      if (at + size > capture.size()) return {};
      std::vector<uint32_t> zero(from.levels.size(), 0);
      if (fragment(from, zero) == capture.substr(at, size)) break;
    }
    std::vector<int> counts = {0, 0};
    std::vector<uint32_t> off(from.levels.size(), 0);
    int step = 0;
    for (; at + size <= capture.size(); at += size) {
      const std::string got = capture.substr(at, size);
      for (;; ++step) {
        if (step == 2) {
          counts.push_back(-1);
          return counts;
        }
        std::vector<uint32_t> moved = off;
        if (fragment(step == 0 ? from : to, moved) == got) {
          off = moved;
          break;
        }
      }
      ++counts[static_cast<size_t>(step)];
    }
    return counts;
  }

 private:
  const char** names_ = nullptr;
  unsigned char** tables_ = nullptr;
};

class Presets : public ::testing::Test {
 protected:
  Presets() { std::filesystem::create_directory(home()); }

  std::string home() const { return dir_.file("home"); }
  std::string presets() const { return home() + "/.sonikit.presets"; }
  // Each program has a folder of its own for its capture and log.
  std::string run_dir(const std::string& name) const {
    std::filesystem::create_directories(dir_.file(name));
    return dir_.file(name);
  }

  std::unique_ptr<harness::Terminal> start(const std::string& name, const std::vector<std::string>& args,
                                           std::vector<std::string> env = {}) {
    env.insert(env.end(), {"HOME=" + home(), "ESCDELAY=25"});
    auto term = std::make_unique<harness::Terminal>(toneloom_on_emulator(run_dir(name), {}, args),
                                                    harness::TermOptions{.env = env, .cwd = run_dir(name)});
    EXPECT_TRUE(term->settle());
    return term;
  }
  std::string capture(const std::string& name) const { return read_wav(dir_.file(name + "/capture.wav")).data; }
  bool wait_fragments(harness::Terminal& term, const std::string& name, size_t more) {
    const size_t target = capture(name).size() + more * 2 * kFrames;
    return term.wait_until([&] { return capture(name).size() >= target; }, 10s);
  }
  static std::string info(const harness::Terminal& term) {
    const std::string row = term.row_text(kInfoRow);
    const size_t end = row.find_last_not_of(' ');
    return end == std::string::npos || end < 3 ? "" : row.substr(3, end - 2);
  }
  // The waveform, frequency and amplitude j as the form shows them.
  static std::string wave(const harness::Terminal& term) { return term.row_text(9).substr(7, 10); }
  static std::string hz(const harness::Terminal& term) { return term.row_text(9).substr(20, 6); }
  static std::string amp(const harness::Terminal& term, int j) { return term.row_text(8 + j).substr(42, 6); }
  static void type(harness::Terminal& term, const std::string& text) {
    term.send_text(text);
    ASSERT_TRUE(term.settle());
  }
  static void press(harness::Terminal& term, Key key) {
    term.send_key(key);
    ASSERT_TRUE(term.settle());
  }
  static void quit(harness::Terminal& term) {
    term.send_text("q");
    EXPECT_EQ(term.wait_exit(), 0);
  }
  // 'W', the name, Return.
  static void save_as(harness::Terminal& term, const std::string& name) {
    type(term, "W");
    EXPECT_EQ(info(term), "Save as (Return saves, Escape cancels):");
    type(term, name);
    press(term, Key::Return);
  }

  TempDir dir_;
};

const std::string kOrgan = "organ square 220 1.0000 0.5000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 "
                           "0.0000 0.0000 0.0000\n";

TEST_F(Presets, ARecalledPresetIsHeardAsSavedWithThePhasesGoingOn) {
  auto term = start("a", {"square", "220"});
  press(*term, Key::Tab);
  press(*term, Key::Tab);
  type(*term, "5000");  // harmonic 2 at 0.5000
  save_as(*term, "organ");
  EXPECT_EQ(info(*term), "Saved organ in ~/.sonikit.presets");
  EXPECT_EQ(read_file(presets()), kOrgan);

  // Everything changed: amplitudes, frequency 2200, waveform triangle.
  type(*term, "Z0");
  press(*term, Key::Home);
  type(*term, " ");
  EXPECT_EQ(wave(*term), "triangle  ");
  EXPECT_EQ(hz(*term), "  2200");
  type(*term, "R");  // a known phase to follow the sound from
  ASSERT_TRUE(wait_fragments(*term, "a", 5));
  type(*term, "P");
  EXPECT_EQ(info(*term), "Preset organ (1 of 1)");
  EXPECT_EQ(wave(*term), "square    ");
  EXPECT_EQ(hz(*term), "   220");
  EXPECT_EQ(amp(*term, 1), "1.0000");
  EXPECT_EQ(amp(*term, 2), "0.5000");
  ASSERT_TRUE(wait_fragments(*term, "a", 10));
  quit(*term);

  const Sound changed{"triangle", 2200, levels_of({10000})};
  const Sound organ{"square", 220, levels_of({10000, 5000})};
  const std::vector<int> counts = Remix().walk(capture("a"), changed, organ);
  ASSERT_EQ(counts.size(), 2u) << "a fragment after the resync is neither sound";
  EXPECT_GE(counts[0], 5);
  EXPECT_GE(counts[1], 10);
}

TEST_F(Presets, StartOnAPresetPlaysItAndZGoesBackToIt) {
  write_file(presets(), "# mine\nbell sawtooth 330 0.5 0 0.25\n");
  write_file(run_dir("a") + "/.sonikit.conf", "toneloom:preset bell\n");
  auto term = start("a", {});
  EXPECT_EQ(info(*term), "Started on preset bell");
  EXPECT_EQ(wave(*term), "sawtooth  ");
  EXPECT_EQ(hz(*term), "   330");
  EXPECT_EQ(amp(*term, 1), "0.5000");
  EXPECT_EQ(amp(*term, 3), "0.2500");
  ASSERT_TRUE(wait_fragments(*term, "a", 10));
  quit(*term);
  const Expected bell(kRate, 16, waveform_index("sawtooth"), 330, levels_of({5000, 0, 2500}), kFrames);
  const auto steps = match_steps(capture("a"), bell, {levels_of({5000, 0, 2500})});
  ASSERT_GE(steps.size(), 10u);
  EXPECT_EQ(steps.back(), 0) << "fragment " << steps.size() - 1 << " differs";

  // The command line's waveform and frequency win; 'Z' goes back to them
  // and to the preset's amplitudes.
  write_file(run_dir("b") + "/.sonikit.conf", "preset bell\n");
  term = start("b", {"pulse", "500"});
  EXPECT_EQ(wave(*term), "pulse     ");
  EXPECT_EQ(hz(*term), "   500");
  type(*term, "0");
  press(*term, Key::Tab);
  type(*term, "9");
  press(*term, Key::Home);
  type(*term, " ");
  EXPECT_EQ(wave(*term), "noise     ");
  EXPECT_EQ(hz(*term), "  5000");
  EXPECT_EQ(amp(*term, 1), "5.0009");
  type(*term, "Z");
  EXPECT_EQ(wave(*term), "pulse     ");
  EXPECT_EQ(hz(*term), "   500");
  EXPECT_EQ(amp(*term, 1), "0.5000");
  EXPECT_EQ(amp(*term, 3), "0.2500");
  quit(*term);

  // A name the file does not hold: the usual sound, and the info row says so.
  write_file(run_dir("c") + "/.sonikit.conf", "preset nope\n");
  term = start("c", {});
  EXPECT_EQ(info(*term), "No preset nope in ~/.sonikit.presets");
  EXPECT_EQ(wave(*term), "sine      ");
  EXPECT_EQ(hz(*term), "   440");
  EXPECT_EQ(amp(*term, 1), "1.0000");
  quit(*term);
}

TEST_F(Presets, TwoProgramsSavingAtOnceKeepBoth) {
  write_file(presets(), "# shared\n");
  auto a = start("a", {"sine", "300"});
  auto b = start("b", {"square", "600"});
  // Both wait on a lock that someone holds, then race for it once it goes.
  for (auto* term : {a.get(), b.get()}) {
    type(*term, "W");
    type(*term, term == a.get() ? "low" : "high");
  }
  const int held = open((presets() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (auto* term : {a.get(), b.get()}) press(*term, Key::Return);  // each waits for the lock, playing on
  std::filesystem::remove(presets() + ".lock");
  close(held);
  EXPECT_TRUE(a->wait_until([&] { return info(*a) == "Saved low in ~/.sonikit.presets"; })) << info(*a);
  EXPECT_TRUE(b->wait_until([&] { return info(*b) == "Saved high in ~/.sonikit.presets"; })) << info(*b);
  PresetFile file;
  ASSERT_EQ(read_preset_file(presets(), file), "");
  ASSERT_EQ(file.presets().size(), 2u) << read_file(presets());
  EXPECT_EQ(file.entries.front().text, "# shared\n");
  EXPECT_EQ(file.find("low")->freq, 300);
  EXPECT_EQ(file.find("high")->freq, 600);
  EXPECT_FALSE(std::filesystem::exists(presets() + ".lock"));
  quit(*a);
  quit(*b);
}

TEST_F(Presets, ASaveThatCannotBeDoneChangesNothingAndPlaysOn) {
  const std::string old = "# hand\nbell sinus 440 1\n" + kOrgan;
  struct Case {
    std::string fault, message;
  } cases[] = {
      {"readonly", "Not saved: cannot create ~/.sonikit.presets.lock: Read-only file system"},
      {"full", "Not saved: cannot write ~/.sonikit.presets.new: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    write_file(presets(), old);
    auto term = start(c.fault, {}, {"LD_PRELOAD=" + lib_path("libfsfault.so"), "FSFAULT=" + c.fault,
                                    "FSFAULT_DIR=" + home()});
    save_as(*term, "organ");
    EXPECT_EQ(info(*term), c.message);
    EXPECT_EQ(read_file(presets()), old);
    EXPECT_FALSE(std::filesystem::exists(presets() + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(presets() + ".new"));
    ASSERT_TRUE(wait_fragments(*term, c.fault, 10)) << "plays on";
    // The same file still recalls.
    type(*term, "P");
    EXPECT_EQ(info(*term), "Preset organ (1 of 1); kept line 2 as it is: unknown waveform 'sinus'");
    quit(*term);
  }
}

TEST_F(Presets, WhatASaveWritesReadsBackAndAFullFileIsLeftAsItWas) {
  auto term = start("a", {"-c", "700", "sawtooth", "880"});
  save_as(*term, "big");
  EXPECT_EQ(info(*term), "Saved big in ~/.sonikit.presets");
  const std::string saved = read_file(presets());
  EXPECT_GT(saved.size(), PRESET_LINE_MAX) << "one line, longer than most";
  type(*term, "P");
  EXPECT_EQ(info(*term), "Preset big (1 of 1)");

  // One more preset would take the file past the bound the reader keeps to.
  const std::string full = saved + "#" + std::string(PRESET_FILE_MAX - saved.size() - 100, '#') + "\n";
  write_file(presets(), full);
  save_as(*term, "more");
  EXPECT_EQ(info(*term), "Not saved: the presets file would be larger than 1048576 bytes");
  EXPECT_EQ(read_file(presets()), full);
  EXPECT_FALSE(std::filesystem::exists(presets() + ".new"));
  type(*term, "P");
  EXPECT_EQ(info(*term), "Preset big (1 of 1)");
  quit(*term);
}

TEST_F(Presets, SavingThroughALinkToAFileNotYetMadeMakesIt) {
  std::filesystem::create_directories(dir_.file("store"));
  ASSERT_EQ(symlink("../store/presets", presets().c_str()), 0);
  auto term = start("a", {"square", "220"});
  press(*term, Key::Tab);
  press(*term, Key::Tab);
  type(*term, "5000");
  save_as(*term, "organ");
  EXPECT_EQ(info(*term), "Saved organ in ~/.sonikit.presets");
  EXPECT_TRUE(std::filesystem::is_symlink(presets()));
  EXPECT_EQ(read_file(dir_.file("store/presets")), kOrgan);
  quit(*term);
}

TEST_F(Presets, ASaveKilledBeforeItsRenameIsInNoLaterSavesWay) {
  write_file(presets(), "# mine\n");
  auto term = start("killed", {"square", "220"},
                    {"LD_PRELOAD=" + lib_path("libfsfault.so"), "FSFAULT=killed", "FSFAULT_DIR=" + home()});
  press(*term, Key::Tab);
  press(*term, Key::Tab);
  type(*term, "5000");
  type(*term, "W");
  type(*term, "organ");
  term->send_key(Key::Return);
  EXPECT_EQ(term->wait_exit(), 128 + SIGKILL);
  EXPECT_EQ(read_file(presets()), "# mine\n");
  EXPECT_EQ(read_file(presets() + ".new"), "# mine\n" + kOrgan) << "killed between its write and its rename";

  term = start("next", {"square", "220"});
  save_as(*term, "plain");
  EXPECT_EQ(info(*term), "Saved plain in ~/.sonikit.presets");
  EXPECT_EQ(read_file(presets()), "# mine\nplain square 220 1.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 "
                                   "0.0000 0.0000 0.0000 0.0000 0.0000 0.0000\n");
  EXPECT_FALSE(std::filesystem::exists(presets() + ".new"));
  EXPECT_FALSE(std::filesystem::exists(presets() + ".lock"));
  quit(*term);
}

TEST_F(Presets, AHandBrokenLineSurvivesASaveAndIsReportedOnce) {
  const std::string broken = "bell  sine 880 1 0.5\r\n";
  write_file(presets(), "# mine\n" + broken + "flute triangle 660 1 x\n");
  auto term = start("a", {});
  save_as(*term, "organ");
  EXPECT_EQ(info(*term), "Saved organ; kept 2 odd lines, line 2: ends in CR LF");
  save_as(*term, "organ");
  EXPECT_EQ(info(*term), "Saved organ in ~/.sonikit.presets");
  EXPECT_EQ(read_file(presets()), "# mine\n" + broken + "flute triangle 660 1 x\n" +
                                      "organ sine 440 1.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 "
                                      "0.0000 0.0000 0.0000 0.0000 0.0000\n");

  // Escape gives up; a name with a blank is refused; neither writes.
  const std::string now = read_file(presets());
  type(*term, "W");
  type(*term, "gone");
  term->send_key(Key::Escape);  // taken once ESCDELAY has passed
  EXPECT_TRUE(term->wait_until([&] { return info(*term) == "Not saved"; })) << info(*term);
  save_as(*term, "a b");
  EXPECT_EQ(info(*term), "Not saved: a name is plain text without blanks");
  EXPECT_EQ(read_file(presets()), now);
  // The keys of the main form work again.
  type(*term, "5");
  EXPECT_EQ(hz(*term), "  4405");
  quit(*term);
}

}  // namespace
