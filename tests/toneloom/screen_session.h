// SPDX-License-Identifier: BSD-2-Clause
// toneloom on the emulated device inside the terminal harness, and the looks
// of the form's cells, so that tests compare whole rows of text and look.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulated.h"
#include "paths.h"
#include "process.h"
#include "term_harness.h"

namespace screen {

using harness::Cell;
using harness::Key;
using harness::kDefaultColor;
using harness::Pos;
using harness::Terminal;

struct Look {
  int fg = kDefaultColor, bg = kDefaultColor;
  bool bold = false, reverse = false;
  bool operator==(const Look&) const = default;
  bool matches(const Cell& c) const { return c.fg == fg && c.bg == bg && c.bold == bold && c.reverse == reverse; }
};

// The looks of one terminal type, each with the letter a row of looks shows.
struct Palette {
  std::vector<std::pair<char, Look>> looks;
  Look operator[](char letter) const {
    for (const auto& [l, look] : looks)
      if (l == letter) return look;
    ADD_FAILURE() << "no look " << letter;
    return {};
  }
  char letter_of(const Cell& c) const {
    for (const auto& [l, look] : looks)
      if (look.matches(c)) return l;
    return '?';
  }
};

enum { kBlack, kRed, kGreen, kYellow, kBlue, kMagenta, kCyan, kWhite };

// h banner, a wave art, i info, c card field, C highlighted card field,
// l label, f field, F highlighted field, . a cell the form never draws.
inline Palette colour_palette() {
  return {{{'h', {kBlue, kGreen}},
           {'a', {kYellow, kBlue, true}},
           {'i', {kGreen, kRed}},
           {'c', {kCyan, kRed}},
           {'C', {kRed, kCyan}},
           {'l', {kWhite, kBlue}},
           {'f', {kRed, kCyan}},
           {'F', {kCyan, kRed}},
           {'.', {kWhite, kBlack}}}};
}

inline Palette mono_palette() {
  return {{{'h', {kDefaultColor, kDefaultColor, false, true}},
           {'a', {kDefaultColor, kDefaultColor, true}},
           {'i', {}},
           {'c', {kDefaultColor, kDefaultColor, true}},
           {'C', {kDefaultColor, kDefaultColor, true, true}},
           {'l', {kDefaultColor, kDefaultColor, true}},
           {'f', {kDefaultColor, kDefaultColor, true}},
           {'F', {kDefaultColor, kDefaultColor, true, true}},
           {'.', {}}}};
}

// The looks of a terminal without colours, or of one where the environment
// asks for none (NO_COLOR set and not empty).
inline Palette palette_for(const std::string& term, const std::vector<std::string>& env = {}) {
  const bool no_color = std::any_of(env.begin(), env.end(), [](const std::string& v) {
    return v.rfind("NO_COLOR=", 0) == 0 && v.size() > 9;
  });
  return term == "vt100" || no_color ? mono_palette() : colour_palette();
}

// One screen row as expected: its text and a letter of look per cell.
struct Row {
  std::string text, looks;
  // A text drawn from column 0 over `drawn` cells in one look; the cells
  // behind it are left alone by the form.
  Row(int cols, std::string_view base, char look, int drawn)
      : text(static_cast<size_t>(cols), ' '), looks(static_cast<size_t>(cols), '.') {
    drawn = std::min(drawn, cols);
    put(0, base, look);
    std::fill_n(looks.begin(), drawn, look);
  }
  Row& put(int col, std::string_view s, char look) {
    for (size_t i = 0; i < s.size() && col + i < text.size(); ++i) {
      text[col + i] = s[i];
      looks[col + i] = look;
    }
    return *this;
  }
  // Only the looks of cells whose text the test cannot know (the clock).
  Row& look_only(int col, int width, char look) {
    for (int i = col; i < col + width && i < static_cast<int>(looks.size()); ++i) looks[i] = look;
    return *this;
  }
};

struct Options {
  std::vector<std::string> args = {};
  int rows = 24, cols = 80;
  std::string term = "xterm";
  std::string conf = "";  // ./.sonikit.conf, none when empty
  std::vector<std::string> env = {};
  bool controlling = true;  // the pty is toneloom's controlling terminal
};

// toneloom run by ossemu (instant clock, a request log) in a fresh working
// and home directory, so that no configuration of the machine leaks in.
class Session {
 public:
  explicit Session(Options o = {}) : options_(std::move(o)), palette_(palette_for(options_.term, options_.env)) {
    if (std::filesystem::exists("/etc/sonikit.conf")) throw std::runtime_error("/etc/sonikit.conf changes the defaults");
    if (!options_.conf.empty()) write_file(dir_.file(".sonikit.conf"), options_.conf);
    std::vector<std::string> argv = {bin_path("ossemu"), "--clock", "instant", "--log", log_path(), "--",
                                     bin_path("toneloom")};
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
    std::vector<std::string> env = {"HOME=" + dir_.path(), "TZ=UTC0"};
    env.insert(env.end(), options_.env.begin(), options_.env.end());
    term_ = std::make_unique<Terminal>(
        argv, harness::TermOptions{.rows = options_.rows, .cols = options_.cols, .term = options_.term, .env = env,
                                   .cwd = dir_.path(), .controlling = options_.controlling});
  }

  Terminal& term() { return *term_; }
  const Terminal& term() const { return *term_; }
  const Palette& palette() const { return palette_; }
  std::string log_path() const { return dir_.file("requests.log"); }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& line : split_lines(read_file(log_path()))) lines.push_back(normalise_log_line(line));
    return lines;
  }
  // The start-up requests and writes aside: opens and closes of the device.
  std::vector<std::string> opens_and_closes() const {
    std::vector<std::string> lines;
    for (const auto& line : log())
      if (line.rfind("open ", 0) == 0 || line.rfind("close ", 0) == 0 || line.rfind("exit ", 0) == 0)
        lines.push_back(line);
    return lines;
  }

  void send(Key key) {
    term_->send_key(key);
    ASSERT_TRUE(term_->settle());
  }
  void type(std::string_view text) {
    term_->send_text(text);
    ASSERT_TRUE(term_->settle());
  }

  // Writes straight to the program's terminal, behind its back: what only a
  // repaint takes away again.
  void scribble(int row, int col, const std::string& text) {
    const std::string tty = "/proc/" + std::to_string(term_->pid()) + "/fd/1";
    const std::string bytes = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H" + text;
    write_file(tty, bytes);
    ASSERT_TRUE(term_->wait_for_text(text));
  }

  std::string looks_of_row(int row, const std::string& expected) const {
    std::string letters;
    for (int col = 0; col < term_->cols(); ++col) {
      const Cell c = term_->cell(row, col);
      const char want = col < static_cast<int>(expected.size()) ? expected[col] : '.';
      letters += palette_[want].matches(c) ? want : palette_.letter_of(c);
    }
    return letters;
  }

  void expect_row(int row, const Row& want) const {
    EXPECT_EQ(term_->row_text(row), want.text) << "text of row " << row;
    EXPECT_EQ(looks_of_row(row, want.looks), want.looks) << "looks of row " << row << " (" << want.text << ")";
  }

  // 'H' for each field of `at` shown highlighted (current or locked) in
  // `highlighted`, '.' for one in its normal look `normal`, '?' otherwise.
  std::string marks(const std::vector<Pos>& at, char normal, char highlighted) const {
    std::string out;
    for (const Pos& p : at) {
      const Cell c = term_->cell(p.row, p.col);
      out += palette_[highlighted].matches(c) ? 'H' : palette_[normal].matches(c) ? '.' : '?';
    }
    return out;
  }

 private:
  Options options_;
  Palette palette_;
  TempDir dir_;
  std::unique_ptr<Terminal> term_;
};

// First cells of the main fields: waveform, frequency, the amplitudes.
inline std::vector<Pos> main_fields(int harmonics) {
  std::vector<Pos> at = {{9, 7}, {9, 20}};
  for (int j = 1; j <= harmonics; ++j) at.push_back({8 + j, 42});
  return at;
}
// First cells of the card settings fields.
inline const std::vector<Pos> kCardFields = {{8, 0}, {8, 19}, {8, 26}, {8, 33}};

inline const std::string kHnum = "Enter Digits, DEL or <- to delete, LEFT/RIGHT move digits, UP/DOWN Inc/Dec";
inline const std::string kHwav = "DOWN ARROW (or SPACE) & UP ARROW to select WaveForm";
inline const std::string kHbits = "Press <SPACE> to toggle 8 / 16 bit setting";
inline const std::string kHchan = "Press <SPACE> to toggle Mono / Stereo setting";
inline const std::string kMmain =
    "Tab/Return next field,'Z'ero amplitudes,'R'esync chans,'Q'uit,'S'etup Card params";
inline const std::string kMcard = "'S'et new values                         Tab/Return move to next field.";
inline const std::string kVersion =
    "toneloom  Ver. 2.3.10 (May 2008)   Ncurses based Fourier Waveform Synthesiser";

// An info row as drawn at 80 columns: " : " and 75 cells of the message.
inline Row info_row(const std::string& message, int cols = 80) {
  return Row(cols, " : ", 'i', cols - 1).put(3, message.substr(0, 75), 'i');
}

}  // namespace screen
