// SPDX-License-Identifier: BSD-2-Clause
// toneloom's interactive loop, key by key, as the terminal shows it: field
// navigation in both lists, locks, the command letters, repaints, vi keys,
// editing, the clock and quitting.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <variant>
#include <vector>

#include "screen_session.h"

namespace screen {
namespace {

// 30 rows: every harmonic of the default 13 has a label row of its own.
constexpr int kRows = 30;
constexpr int kHarmonics = 13;
// The three rows from here to the bottom are help (27), mode (28) and the version (29), so the
// harmonic labels, rows 9 to 21, stay clear of them.
constexpr int kHelpRow = kRows - 3;
constexpr int kModeRow = kRows - 2;

using Input = std::variant<Key, std::string>;

// The expected screen after one input. The marks strings cover both lists at every step, so a
// highlight left behind in the list that is not current fails the step too.
struct Step {
  Input input;
  std::string main;  // marks of the main fields: waveform, frequency, amplitudes 1-13
  std::string card;  // marks of the card fields: rate, size, mono/stereo, count
  Pos cursor;
  std::string help = "";  // the help row's message, unchecked when empty
};

// Marks: 'H' highlighted (current or locked), '.' normal.
const std::string kMainNone(15, '.');
const std::string kCardNone(4, '.');

// Takes the marks by value, so the shared constants stay unchanged. The indexes are not checked
// and must lie within the string: marked("....", {1}) gives ".H..".
std::string marked(std::string marks, std::initializer_list<int> highlighted) {
  for (int i : highlighted) marks[i] = 'H';
  return marks;
}
// Index 0 is the waveform, 1 the frequency and n + 1 the amplitude of harmonic n, so
// main_with({2}) marks amplitude 1 and main_with({14}) amplitude 13.
std::string main_with(std::initializer_list<int> highlighted) { return marked(kMainNone, highlighted); }
std::string card_with(std::initializer_list<int> highlighted) { return marked(kCardNone, highlighted); }

// Names an input in failure traces. A Key is printed as its enum number, text between quotes and
// unescaped, so "\n" shows as a real line break.
std::string describe(const Input& input) {
  if (const auto* text = std::get_if<std::string>(&input)) return "'" + *text + "'";
  return "key " + std::to_string(static_cast<int>(std::get<Key>(input)));
}

// Drives one toneloom session on a 30-row terminal. Every test makes its own, so locks, cursors
// and edits build up within a test but do not reach the next.
class Loop {
 public:
  // The row count is forced to kRows whatever the caller asks for, because the row constants and
  // the amplitude rows used below hold only for that height.
  explicit Loop(Options options = {}) : s(with_rows(std::move(options))) {
    EXPECT_TRUE(s.term().settle()) << "no first screen";
  }

  // Text and special keys take different calls on the session. run() reads the screen straight
  // after this returns and does no waiting of its own.
  void press(const Input& input) {
    if (const auto* text = std::get_if<std::string>(&input))
      s.type(*text);
    else
      s.send(std::get<Key>(input));
  }

  // Each step starts from the screen the one before it left, also across several run() calls on
  // one Loop. The checks are non-fatal, so a single wrong move can make the later steps fail as
  // well: read the first failure first.
  void run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(::testing::Message() << "step " << i << ": " << describe(step.input));
      press(step.input);
      EXPECT_EQ(main_marks(), step.main);
      EXPECT_EQ(card_marks(), step.card);
      EXPECT_EQ(s.term().cursor(), step.cursor);
      // Compared with the whole padded row, so leftovers of a longer message behind the expected
      // text would fail.
      if (!step.help.empty()) {
        EXPECT_EQ(s.term().row_text(kHelpRow), info_row(step.help).text);
      }
    }
  }

  // The two letters are the looks of a normal and a highlighted field. On the first screen only
  // the frequency has look 'F', which gives ".H" and thirteen dots.
  std::string main_marks() const { return s.marks(main_fields(kHarmonics), 'f', 'F'); }
  std::string card_marks() const { return s.marks(kCardFields, 'c', 'C'); }
  // Rows and columns count from 0. substr() throws if the column lies beyond the end of the row.
  std::string text_at(int row, int col, int width) { return s.term().row_text(row).substr(col, width); }
  // Harmonic 1 is on row 9. The six cells from column 42 hold the units digit, the point in column
  // 43 and four decimals up to column 47.
  std::string amplitude(int harmonic) { return text_at(8 + harmonic, 42, 6); }
  std::string frequency() { return text_at(9, 20, 6); }
  std::string waveform() { return text_at(9, 7, 10); }
  std::string mode_message() { return s.term().row_text(kModeRow); }

  // The screen with the clock's cells blanked: the clock runs on its own.
  std::string screen_without_clock() {
    std::string text = s.term().screen_text();
    // Each row of the text ends in one newline, so row 8, column 69 is at 8 * (cols + 1) + 69,
    // which is 717 on 80 columns. Ten characters give way to ten spaces, so the length and later
    // offsets stay the same.
    text.replace(8 * (s.term().cols() + 1) + 69, 10, 10, ' ');
    return text;
  }

  Session s;

 private:
  // Static because it runs in the constructor's initialiser list, before the session exists.
  static Options with_rows(Options options) {
    options.rows = kRows;
    return options;
  }
};

// The last cells of the fields, where the cursor lands on a first visit: the frequency fills
// columns 20 to 25, the waveform 7 to 16.
const Pos kFrequencyEnd{9, 25};
const Pos kWaveformEnd{9, 16};
Pos amplitude_end(int harmonic) { return {8 + harmonic, 47}; }

// A number field keeps its cursor while another field is current. Left moves the card's rate from
// column 5 to 4, and when Home comes back to it after a round of the other fields the cursor is
// still in column 4.
TEST(ScreenKeys, NavigationWrapsAroundTheMainAndTheCardList) {
  Loop loop;
  EXPECT_EQ(loop.main_marks(), main_with({1}));
  EXPECT_EQ(loop.mode_message(), info_row(kMmain).text);
  loop.run({
      {Key::Tab, main_with({2}), kCardNone, amplitude_end(1), kHnum},
      {Key::Return, main_with({3}), kCardNone, amplitude_end(2), kHnum},
      {std::string("\n"), main_with({4}), kCardNone, amplitude_end(3), kHnum},
      {Key::Right, main_with({5}), kCardNone, amplitude_end(4), kHnum},  // handed back on the last digit
      // Left walks the digits, over the point, and is handed back on the first.
      {Key::Left, main_with({5}), kCardNone, {12, 46}, kHnum},
      {Key::Left, main_with({5}), kCardNone, {12, 45}, kHnum},
      {Key::Left, main_with({5}), kCardNone, {12, 44}, kHnum},
      {Key::Left, main_with({5}), kCardNone, {12, 42}, kHnum},
      {Key::Left, main_with({4}), kCardNone, amplitude_end(3), kHnum},
      {Key::Home, main_with({0}), kCardNone, kWaveformEnd, kHwav},
      {Key::Left, main_with({14}), kCardNone, amplitude_end(13), kHnum},  // wraps to the last amplitude
      {Key::Tab, main_with({0}), kCardNone, kWaveformEnd, kHwav},         // and back to the waveform
      {Key::Right, main_with({1}), kCardNone, kFrequencyEnd, kHnum},
      // Card mode: the same moves on the card row.
      {std::string("S"), kMainNone, card_with({0}), {8, 5}, kHnum},
      {Key::Tab, kMainNone, card_with({1}), {8, 24}, kHbits},
      {Key::Return, kMainNone, card_with({2}), {8, 31}, kHchan},
      {Key::Right, kMainNone, card_with({3}), {8, 34}, kHnum},
      {Key::Tab, kMainNone, card_with({0}), {8, 5}, kHnum},
      {Key::Right, kMainNone, card_with({1}), {8, 24}, kHbits},
      {Key::Left, kMainNone, card_with({0}), {8, 5}, kHnum},
      {Key::Left, kMainNone, card_with({0}), {8, 4}, kHnum},
      {std::string("\n"), kMainNone, card_with({1}), {8, 24}, kHbits},
      {Key::Tab, kMainNone, card_with({2}), {8, 31}, kHchan},
      {Key::Tab, kMainNone, card_with({3}), {8, 34}, kHnum},
      {Key::Home, kMainNone, card_with({0}), {8, 4}, kHnum},
      {Key::Left, kMainNone, card_with({0}), {8, 3}, kHnum},
      {Key::Left, kMainNone, card_with({0}), {8, 2}, kHnum},
      {Key::Left, kMainNone, card_with({0}), {8, 1}, kHnum},
      {Key::Left, kMainNone, card_with({0}), {8, 0}, kHnum},
      {Key::Left, kMainNone, card_with({3}), {8, 34}, kHnum},  // wraps to the fragment count
  });
}

// The marks must come out the same as with colours. Entering card mode takes the highlight off the
// current main field but not off a locked one, which is why index 2 stays marked and index 3 does
// not.
TEST(ScreenKeys, WithoutColoursTheHighlightIsReverseVideo) {
  Loop loop({.term = "vt100"});
  EXPECT_EQ(loop.main_marks(), main_with({1}));
  loop.run({
      {Key::Tab, main_with({2}), kCardNone, amplitude_end(1), kHnum},
      {std::string("!"), main_with({2, 3}), kCardNone, amplitude_end(2), kHnum},
      {std::string("S"), main_with({2}), card_with({0}), {8, 5}, kHnum},
      {Key::Tab, main_with({2}), card_with({1}), {8, 24}, kHbits},
      {std::string("S"), main_with({2, 3}), kCardNone, amplitude_end(2), kHnum},
      {std::string("u"), main_with({3}), kCardNone, amplitude_end(2), kHnum},
  });
}

TEST(ScreenKeys, CardModeIsEnteredAndLeftWithS) {
  Loop loop;
  loop.run({
      {Key::Tab, main_with({2}), kCardNone, amplitude_end(1), kHnum},
      {Key::Tab, main_with({3}), kCardNone, amplitude_end(2), kHnum},
      {std::string("s"), kMainNone, card_with({0}), {8, 5}, kHnum},
  });
  EXPECT_EQ(loop.mode_message(), info_row(kMcard).text);
  // Nothing changed: back to the field that was current, nothing reopened.
  loop.run({{std::string("S"), main_with({3}), kCardNone, amplitude_end(2), kHnum}});
  EXPECT_EQ(loop.mode_message(), info_row(kMmain).text);
  // The whole list is the open from the start: a close or a second open here would mean that
  // leaving card mode had reopened the device.
  EXPECT_EQ(loop.s.opens_and_closes(), std::vector<std::string>{"open /dev/dsp O_WRONLY = FD"});
}

// A locked field and the current one look alike, so after the first '!' index 1 is marked as
// locked and index 2 as current. Moving shows which is which: the current mark travels, the locked
// ones stay.
TEST(ScreenKeys, LockKeysLockAndMoveOnUnlockKeysFreeTheCurrentList) {
  Loop loop;
  loop.run({
      {std::string("!"), main_with({1, 2}), kCardNone, amplitude_end(1)},
      {std::string("l"), main_with({1, 2, 3}), kCardNone, amplitude_end(2)},
      {std::string("L"), main_with({1, 2, 3, 4}), kCardNone, amplitude_end(3)},
      {Key::Tab, main_with({1, 2, 3, 5}), kCardNone, amplitude_end(4)},
      {Key::Home, main_with({0, 1, 2, 3}), kCardNone, kWaveformEnd},
      {Key::Left, main_with({1, 2, 3, 14}), kCardNone, amplitude_end(13)},
      {Key::Right, main_with({0, 1, 2, 3}), kCardNone, kWaveformEnd},
      {Key::Right, main_with({1, 2, 3, 4}), kCardNone, amplitude_end(3)},  // locked fields are passed over
      {std::string("u"), main_with({4}), kCardNone, amplitude_end(3)},
  });

  // Lock all but one: the last one cannot be locked, the keys stay on it.
  for (int i = 0; i < 14; ++i) loop.press(std::string("!"));
  // The run above left index 4 current and nothing locked. Fourteen locks take 4 to 14 and then,
  // wrapping, 0 to 2, which leaves index 3, amplitude 2, current and unlocked. All fifteen are
  // therefore marked.
  const std::string all(15, 'H');
  loop.run({
      {Key::Tab, all, kCardNone, amplitude_end(2)},
      {Key::Right, all, kCardNone, amplitude_end(2)},
      {std::string("!"), all, kCardNone, amplitude_end(2)},
      {std::string("5"), all, kCardNone, amplitude_end(2)},
  });
  EXPECT_EQ(loop.amplitude(2), "0.0005") << "the field left unlocked takes digits";
  // One 'U' frees all fourteen locks, and the current field stays where it was.
  loop.run({{std::string("U"), main_with({3}), kCardNone, amplitude_end(2)}});

  // Home makes field 0 current even when it is locked; current, it shows its normal look.
  loop.run({
      {Key::Home, main_with({0}), kCardNone, kWaveformEnd},
      {std::string("!"), main_with({0, 1}), kCardNone, kFrequencyEnd},
      {Key::Home, kMainNone, kCardNone, kWaveformEnd},
      {Key::Tab, main_with({0, 1}), kCardNone, kFrequencyEnd},
      {std::string("u"), main_with({1}), kCardNone, kFrequencyEnd},
  });

  // 'u' frees only the list it is typed in.
  loop.run({
      {Key::Tab, main_with({2}), kCardNone, amplitude_end(1)},
      {std::string("!"), main_with({2, 3}), kCardNone, amplitude_end(2)},
      {std::string("S"), main_with({2}), card_with({0}), {8, 5}},
      {std::string("!"), main_with({2}), card_with({0, 1}), {8, 24}},
      {std::string("u"), main_with({2}), card_with({1}), {8, 24}},
      {std::string("!"), main_with({2}), card_with({1, 2}), {8, 31}},
      {std::string("S"), main_with({2, 3}), card_with({1}), amplitude_end(2)},
      {std::string("u"), main_with({3}), card_with({1}), amplitude_end(2)},
      {std::string("S"), kMainNone, card_with({0, 1}), {8, 5}},  // the first unlocked card field
  });
}

TEST(ScreenKeys, ZResetsTheAmplitudesAndMakesTheFrequencyCurrent) {
  Loop loop;
  loop.run({{Key::Tab, main_with({2}), kCardNone, amplitude_end(1)}});
  // From the last digit in column 47 four Lefts pass 46, 45 and 44 and skip the point to reach the
  // units in 42, so the next Up adds 1. Amplitudes 2 and 3 are stepped on their last digit and
  // gain 0.0001.
  for (int i = 0; i < 4; ++i) loop.press(Key::Left);
  loop.press(Key::Up);
  loop.press(Key::Tab);
  loop.press(Key::Up);
  loop.press(Key::Tab);
  loop.press(Key::Up);
  loop.run({{std::string("!"), main_with({4, 5}), kCardNone, amplitude_end(4)}});
  EXPECT_EQ(loop.amplitude(1), "2.0000");
  EXPECT_EQ(loop.amplitude(2), "0.0001");
  EXPECT_EQ(loop.amplitude(3), "0.0001");

  // The locked amplitude is reset too, and stays locked.
  loop.run({{std::string("Z"), main_with({1, 4}), kCardNone, kFrequencyEnd, kHnum}});
  // The reset values are not all zero: harmonic 1 goes back to 1.0000, the others to 0.0000.
  EXPECT_EQ(loop.amplitude(1), "1.0000");
  EXPECT_EQ(loop.amplitude(2), "0.0000");
  EXPECT_EQ(loop.amplitude(3), "0.0000");

  // In card mode the card field stays current; the frequency is current once card mode is left.
  loop.press(Key::Tab);
  // Tab leads from the frequency to amplitude 1, whose cursor was left on the units before the
  // reset. The step is therefore 1 again and not 0.0001.
  loop.press(Key::Up);
  loop.press(Key::Tab);
  EXPECT_EQ(loop.amplitude(1), "2.0000") << "the cursor stayed on the units";
  loop.run({
      {std::string("S"), main_with({4}), card_with({0}), {8, 5}},
      {Key::Tab, main_with({4}), card_with({1}), {8, 24}},
      {std::string("z"), main_with({4}), card_with({1}), {8, 24}, kHbits},
  });
  EXPECT_EQ(loop.amplitude(1), "1.0000");
  EXPECT_EQ(loop.mode_message(), info_row(kMcard).text);
  // Amplitude 2, index 3, was current when card mode was entered. Coming back to index 1 instead
  // shows that 'z' moved the main list's current field from within card mode.
  loop.run({{std::string("S"), main_with({1, 4}), kCardNone, kFrequencyEnd, kHnum}});
}

// A typed digit is appended and pushes the number left, 440 to 4405, and Backspace drops the last
// one. A step works on the digit under the cursor: one column left of the end, '+' adds 10.
TEST(ScreenKeys, EditsShowInTheFields) {
  Loop loop;
  loop.press(std::string("5"));
  EXPECT_EQ(loop.frequency(), "  4405");
  loop.press(Key::Backspace);
  EXPECT_EQ(loop.frequency(), "   440");
  loop.press(Key::Left);
  loop.press(std::string("+"));
  EXPECT_EQ(loop.frequency(), "   450");
  EXPECT_EQ(loop.s.term().cursor(), (Pos{9, 24}));

  loop.press(Key::Tab);
  for (int i = 0; i < 4; ++i) loop.press(Key::Left);
  loop.press(Key::Up);
  EXPECT_EQ(loop.amplitude(1), "2.0000");
  EXPECT_EQ(loop.s.term().cursor(), (Pos{9, 42}));
  // The first Down only undoes the Up, 2.0000 to 1.0000; the second brings the amplitude to
  // 0.0000.
  loop.press(Key::Down);
  loop.press(Key::Down);
  EXPECT_EQ(loop.amplitude(1), "0.0000");

  // The waveform: Space and Down the next, Up the previous, Home the first.
  loop.press(Key::Home);
  // Each choice starts from the one before, beginning at sine. Up from sine shows off, yet Home
  // then returns to sine, so the first waveform for Home is sine and not off.
  const std::pair<Input, std::string> choices[] = {
      {std::string(" "), "cosine    "}, {Key::Down, "square    "}, {Key::Up, "cosine    "},
      {Key::Up, "sine      "},         {Key::Up, "off       "},    {Key::Home, "sine      "},
  };
  for (const auto& [input, shown] : choices) {
    loop.press(input);
    EXPECT_EQ(loop.waveform(), shown) << describe(input);
    // After a choice the cursor is on the first cell of the name, whereas arriving at the field
    // puts it on the last, column 16.
    EXPECT_EQ(loop.s.term().cursor(), (Pos{9, 7})) << describe(input);
  }
  EXPECT_EQ(loop.main_marks(), main_with({0}));
}

// A fundamental at half the rate or above plays nothing: the help row says
// why while it lasts, and shows the field's help again after.
TEST(ScreenKeys, AFrequencyAtHalfTheRateOrAboveIsSaidToPlayNothing) {
  Loop loop;
  const std::string silent = "44099 Hz is not below half the sampling rate (22050): nothing sounds";
  // Typing 99 behind 440 gives 44099, far above the limit of 22050 / 2 = 11025. Tab, Home and Tab
  // go by amplitude 1 and the waveform back to the frequency, and the message must outlast each
  // field's own help. Backspace leaves 4409, below the limit.
  const struct {
    Input input;
    std::string frequency, help;
  } steps[] = {
      {std::string("99"), " 44099", silent},
      {Key::Tab, " 44099", silent},
      {Key::Home, " 44099", silent},
      {Key::Tab, " 44099", silent},
      {Key::Backspace, "  4409", kHnum},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(describe(step.input));
    loop.press(step.input);
    EXPECT_EQ(loop.frequency(), step.frequency);
    EXPECT_EQ(loop.s.term().row_text(kHelpRow), info_row(step.help).text);
  }
}

TEST(ScreenKeys, ViKeysFromTheConfigurationMoveAndStep) {
  Loop loop({.conf = "vi_keys 1\n"});
  // 'j' raises the value and 'k' lowers it, in either case of the letter.
  const std::pair<std::string, std::string> digits[] = {
      {"j", "   441"}, {"J", "   442"}, {"k", "   441"}, {"K", "   440"},
  };
  for (const auto& [key, shown] : digits) {
    loop.press(key);
    EXPECT_EQ(loop.frequency(), shown) << key;
  }
  // Here 'l' and 'L' are moves, so '!' is the key left for locking. The 'j' is typed on the tens
  // digit and adds 10 without moving the cursor, which the check of 450 after the run confirms.
  loop.run({
      {std::string("h"), main_with({1}), kCardNone, {9, 24}},
      {std::string("j"), main_with({1}), kCardNone, {9, 24}},
      {std::string("H"), main_with({1}), kCardNone, {9, 23}},
      {std::string("l"), main_with({1}), kCardNone, {9, 24}},
      {std::string("L"), main_with({1}), kCardNone, kFrequencyEnd},
      {std::string("l"), main_with({2}), kCardNone, amplitude_end(1)},  // moves on, locks nothing
      {std::string("L"), main_with({3}), kCardNone, amplitude_end(2)},
      {std::string("!"), main_with({3, 4}), kCardNone, amplitude_end(3)},
  });
  EXPECT_EQ(loop.frequency(), "   450");
}

TEST(ScreenKeys, RRepaintsNothingCtrlLAndItsCodesRepaintEverything) {
  Loop loop;
  const std::string before = loop.screen_without_clock();
  // Row 25 is blank in this form, between the last label on row 21 and the help row 27, so only a
  // repaint of the whole screen would clear the marks.
  loop.s.scribble(25, 0, "#####");
  const std::string scribbled = loop.screen_without_clock();
  loop.press(std::string("R"));
  loop.press(std::string("r"));
  EXPECT_EQ(loop.screen_without_clock(), scribbled);

  // The byte 0x8c is Ctrl-L, 0x0c, with its top bit set.
  const Input repaints[] = {Key::CtrlL, std::string("\x8c"), Key::F4};
  for (const Input& input : repaints) {
    SCOPED_TRACE(describe(input));
    // Scribbled anew for every key, since the repaint before it has already wiped the marks.
    loop.s.scribble(25, 0, "#####");
    loop.press(input);
    EXPECT_EQ(loop.screen_without_clock(), before);
    EXPECT_EQ(loop.s.term().cursor(), kFrequencyEnd);
  }
  EXPECT_EQ(loop.main_marks(), main_with({1}));
}

// Seconds since midnight: "01:02:03" gives 3723. A leading blank in the hour is skipped by %d;
// text that does not hold three numbers gives -1.
int seconds_of(const std::string& clock) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(clock.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

TEST(ScreenKeys, ClockTicksEverySecondWithTheCursorLeftOnTheField) {
  Loop loop;
  loop.press(Key::Tab);
  loop.press(Key::Left);
  // Amplitude 1, one digit left of its end: a place the cursor reaches only by a key, so a clock
  // redraw that left it elsewhere would show.
  const Pos editing{9, 46};
  ASSERT_EQ(loop.s.term().cursor(), editing);

  std::vector<int> seen;
  std::string shown = loop.text_at(8, 69, 10);
  for (int tick = 0; tick < 2; ++tick) {
    // Waits for the text to differ from the last one seen, not for a fixed time, so the two
    // readings are of successive redraws. The lambda sees each new value of shown by reference.
    ASSERT_TRUE(loop.s.term().wait_until([&] { return loop.text_at(8, 69, 10) != shown; }, harness::Millis(3000)));
    ASSERT_TRUE(loop.s.term().settle());
    shown = loop.text_at(8, 69, 10);
    seen.push_back(seconds_of(shown));
    EXPECT_EQ(loop.s.term().cursor(), editing);
  }
  // Adding a day before the remainder carries the difference over midnight: from 23:59:59 to
  // 00:00:00 it is 0 - 86399 + 86400 = 1.
  EXPECT_EQ((seen[1] - seen[0] + 86400) % 86400, 1) << "one redraw per second";
  const std::time_t now = std::time(nullptr);
  const int utc = static_cast<int>(now % 86400);
  // The clock may be one second behind, as time can pass between reading the screen and calling
  // time(). A clock ahead by one would give 86399 and fail.
  EXPECT_LE((utc - seen[1] + 86400) % 86400, 1) << "the local time (TZ=UTC0)";
}

TEST(ScreenKeys, QuitEndsWithStatus0TheTerminalRestoredAndTheDeviceClosed) {
  // The last key of each way quits; those before it only set the scene, so the third way quits
  // from card mode.
  const std::vector<std::string> ways[] = {{"Q"}, {"q"}, {"S", "q"}};
  for (const auto& keys : ways) {
    SCOPED_TRACE(keys.back() + " after " + std::to_string(keys.size() - 1) + " keys");
    Loop loop;
    ASSERT_TRUE(loop.s.term().alternate_screen());
    for (size_t i = 0; i + 1 < keys.size(); ++i) loop.press(keys[i]);
    // Sent directly and not through press(): the program ends on this key, and wait_exit() does
    // the waiting.
    loop.s.term().send_text(keys.back());
    EXPECT_EQ(loop.s.term().wait_exit(), 0);
    EXPECT_FALSE(loop.s.term().alternate_screen());
    EXPECT_TRUE(loop.s.term().cursor_visible());
    EXPECT_FALSE(loop.s.term().application_cursor_keys());
    const auto log = loop.s.log();
    ASSERT_FALSE(log.empty());
    // The last request in the log, so nothing is asked of the device after its close, and the
    // close itself succeeded.
    EXPECT_EQ(log.back(), "close FD = 0");
  }
}

// Without an alternate screen the form stays behind; the cursor is left at
// the start of the bottom row, where the shell's prompt takes over.
TEST(ScreenKeys, QuitLeavesTheCursorOnTheBottomRow) {
  // A plain Session, because Loop would force 30 rows; the bottom row is 23 here.
  Session s({.term = "vt100"});
  ASSERT_TRUE(s.term().settle());
  s.term().send_text("q");
  EXPECT_EQ(s.term().wait_exit(), 0);
  EXPECT_EQ(s.term().cursor(), (Pos{23, 0}));
  // The version text is still there under the cursor, so quitting has neither cleared nor scrolled
  // the row.
  EXPECT_EQ(s.term().row_text(23).substr(0, kVersion.size()), kVersion);
}

}  // namespace
}  // namespace screen
