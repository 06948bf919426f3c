// SPDX-License-Identifier: BSD-2-Clause
// Layout of the synthesiser's form and the small routines that draw it.
#include "screen.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <utility>

#include "channels.h"
#include "device.h"
#include "errors.h"
#include "level.h"
#include "looks.h"
#include "sound_presets.h"
#include "terminal.h"
#include "tuning.h"
#include "util.h"
#include "wavegen.h"

scfield** CHvals;
const char** Hvals;
scfield* setV[6];
scfield *Ffrag, *Ffragtim, *Ftime, *Finfo, *Finfo2;

namespace {

const char Hwav[] = "DOWN ARROW (or SPACE) & UP ARROW to select WaveForm";
const char Hnum[] = "Enter Digits, DEL or <- to delete, LEFT/RIGHT move digits, UP/DOWN Inc/Dec";
const char Hbits[] = "Press <SPACE> to toggle 8 / 16 bit setting";
const char Hchan[] = "Press <SPACE> to toggle Mono / Stereo setting";
const char McardL[] = "       samples/sec                 x       byte         ms buffers";
const char Minfo[] = " : ";
const char Mstarting[] = " Starting up .......... ";
const char M8b[] = " 8 bit";
const char M16b[] = "16 bit";
const char Mmono[] = " MONO ";
const char Mstereo[] = "STEREO";
const char* Mbits[] = {M8b, M16b, nullptr};
const char* Mchans[] = {Mmono, Mstereo, nullptr};
const char Mheading[] = "Wave                       Hz  amplitude";
const char Mphase_heading[] = "Wave                       Hz      phase";
const char Hphase[] = "Phase in degrees 0..359: Digits, DEL or <- delete, UP/DOWN Inc/Dec";
// Phase fields right-aligned under the amplitudes' last digits.
constexpr int kPhaseCol = 45;
constexpr int kPhaseWidth = 3;
// Row 9 beside the fields: the frequency's hundredths, and right of harmonic
// 1's amplitude the nearest note ("A#4 +0.0c", "C#-1 -50.0c" at the
// longest). Columns 63 to 79 show a sweep while it runs.
constexpr int kHundredthsCol = 26;
constexpr int kSweepCol = 63;
constexpr int kSweepWidth = 17;
constexpr int kNoteCol = 50;
constexpr int kNoteWidth = 12;
char Mempty[] = "";
const char Mnomem[] = "Problem setting up the screen.";

// The program's name in block letters, then the tag line and a rule.
const char* const hl[] = {
    "    #####  ###  #   # #####  #      ###   ###  #   #",
    "      #   #   # ##  # #      #     #   # #   # ## ##",
    "      #   #   # # # # ####   #     #   # #   # # # #",
    "      #   #   # #  ## #      #     #   # #   # #   #",
    "      #    ###  #   # #####  #####  ###   ###  #   #",
    "    ~^~^~^~^~^~^~^~^~^~^",
    "  Digital Fourier      Waveform Synthesiser  ",
    " -----------------------------------------------------------------------------",
    nullptr};
const char* const oh[] = {
    "      /\\         ",
    "   --/--\\--/--   ",
    "         \\/      ",
    nullptr};
// "harmonics mixed live on OSS sound", naming the output that plays.
char sig[64];
// The channel mode on the header's row 5, left of the level.
constexpr int kChannelsCol = 26;
constexpr int kChannelsWidth = 35;

char Mtime[12];
int fragtim_shown;  // the fragment's time in the unit Ffragtim's decimals leave
int harmonics;      // harmonic rows of the form, fixed at start-up
// The harmonic fields not shown now, amplitudes or phases, indexed as
// CHvals; 'A' swaps them with the shown ones.
scfield** hidden_fields;
bool phases_on = false;

const char* heading() { return phases_on ? Mphase_heading : Mheading; }
// The info field shows its text in place: a message said has to stay.
std::string said;
char VERS[128];

chtype hdr_attr, art_attr, info_attr, card_attr, label_attr, field_attr;

void draw_text(int row, chtype attr, const char* text) {
  if (wmove(stdscr, row, 0) != ERR) putfstr(attr, text, 80);
}

const char* ordinal_suffix(int n) { return n == 2 ? "nd" : n == 3 ? "rd" : "th"; }

// The window onto harmonics 2 .. the last: rows kWindowTop to LINES - 4.
constexpr int kWindowTop = 10;
constexpr int kFewestWindowRows = 3;  // room for both markers and a row between
constexpr int kMarkerCol = 50;        // right of the amplitude fields
constexpr int kOffScreen = -1;        // a field row curses refuses to move to
int window_first = 2;                 // the harmonic on the window's top row

int window_rows() { return LINES - 3 - kWindowTop; }
bool window_holds_all() { return harmonics - 1 <= window_rows(); }
int form_min_rows() { return kWindowTop + 3 + std::clamp(harmonics - 1, 0, kFewestWindowRows); }

// "^ 3 more" on the top row and "v 27 more" on the bottom row, plain
// characters so that any terminal and locale shows them.
void draw_marker(int row, char arrow, int more) {
  if (more <= 0) return;
  char text[32];
  std::snprintf(text, sizeof text, "%c %d more", arrow, more);
  if (wmove(stdscr, row, kMarkerCol) != ERR) putfstr(label_attr, text, static_cast<int>(std::strlen(text)));
}

// Labels, markers and the amplitude fields in the window.
void draw_harmonic_rows() {
  const int last_row = LINES - 4;
  for (int r = kWindowTop; r <= last_row; ++r) {
    const int i = window_first + r - kWindowTop;
    char label[64] = "";
    if (i <= harmonics) {
      // From the thousandth on, the number takes its room from the gap, so
      // that the label never runs into the field at column 42.
      const int digits = std::snprintf(nullptr, 0, "%d", i);
      const int gap = 14 - std::clamp(digits - 3, 0, 13);
      std::snprintf(label, sizeof label, "    %2d%s Harmonic%*s%s ", i, ordinal_suffix(i), gap, "",
                    phases_on ? "    phase" : "amplitude");
    }
    draw_text(r, label_attr, label);
  }
  if (!window_holds_all()) {
    draw_marker(kWindowTop, '^', window_first - 2);
    draw_marker(last_row, 'v', harmonics - (window_first + window_rows() - 1));
  }
  for (int j = 2; j <= harmonics; ++j) putfield(CHvals[j + 1]);
}

void draw_size_message() {
  char text[96];
  std::snprintf(text, sizeof text, "%s needs at least 80x%d (this terminal is %dx%d)", sys, form_min_rows(), COLS,
                LINES);
  // On a terminal narrower than the line it goes on in the rows below.
  mvwaddstr(stdscr, 0, 0, text);
  wmove(stdscr, 0, 0);
}

// The attributes of each kind of cell: colour pairs, or bold and reverse
// on a terminal without colours.
void choose_looks() {
  const bool colours = colours_wanted();
  if (colours) {
    start_color();
    init_colours();
  }
  hdr_attr = look_of(Look::banner, colours);
  art_attr = look_of(Look::art, colours);
  info_attr = look_of(Look::info, colours);
  card_attr = look_of(Look::card, colours);
  label_attr = look_of(Look::label, colours);
  field_attr = look_of(Look::field, colours);
}

// The card settings row, the clock and the info rows; false when a field
// could not be had.
bool create_card_fields(CardValues& card, Device& device) {
  setV[0] = newfield(FLD_NUM, card_attr, 0, 8, 6, &card.samplerate, 0, 0);
  setV[1] = newfield(FLD_OPT, card_attr, 19, 8, 6, Mbits, 0, 0);
  setV[2] = newfield(FLD_OPT, card_attr, 26, 8, 6, Mchans, 0, 0);
  setV[3] = newfield(FLD_NUM, card_attr, 33, 8, 2, &card.fragments, 0, 0);
  setV[4] = nullptr;
  Ffrag = newfield(FLD_NUM, card_attr, 36, 8, 6, &device.fragment_bytes, 0, 0);
  Ffragtim = newfield(FLD_NUM, card_attr, 48, 8, 8, &fragtim_shown, 0, 3);
  Ftime = newfield(FLD_STR, card_attr, 69, 8, 10, Mtime, 0, 0);
  Finfo = newfield(FLD_STR, info_attr, 3, LINES - 3, 75, const_cast<char*>(Mstarting), 0, 0);
  Finfo2 = newfield(FLD_STR, info_attr, 3, LINES - 2, 75, Mempty, 0, 0);
  for (scfield* f : {setV[0], setV[1], setV[2], setV[3], Ffrag, Ffragtim, Ftime, Finfo, Finfo2})
    if (!f) return false;
  setV[1]->pos = device.format == 16 ? 1 : 0;
  setV[2]->pos = device.stereo;
  return true;
}

}  // namespace

const char* const Hset[5] = {Hnum, Hbits, Hchan, Hnum, nullptr};
const char* const Mmain_text = "Tab/Return next field,'Z'ero amplitudes,'R'esync chans,'Q'uit,'S'etup Card params";
const char* const Mcard_text = "'S'et new values                         Tab/Return move to next field.";

void dohdr(int first, chtype banner_attr, chtype art_attr_word, chtype text_attr, const char* const* rows,
           const char* const* art, const char* credit, const char* version) {
  for (int i = 0; rows[i]; ++i)
    if (wmove(stdscr, first + i, 0) != ERR) putfstr(banner_attr, rows[i], 80);
  for (int i = 0; art[i]; ++i)
    if (wmove(stdscr, first + 1 + i, 55) != ERR) putfstr(art_attr_word, art[i], 17);
  if (wmove(stdscr, first + 6, 44) != ERR) putfstr(text_attr, credit, static_cast<int>(std::strlen(credit)));
  if (wmove(stdscr, LINES - 2, 0) != ERR) putfstr(text_attr, " ", 80);
  if (wmove(stdscr, LINES - 1, 0) != ERR) putfstr(banner_attr, version, 80);
}

bool screen_too_small() { return COLS < 80 || LINES < form_min_rows(); }

bool place_harmonics(int keep) {
  const int rows = window_rows();
  const int before = window_first;
  if (window_holds_all()) {
    window_first = 2;
  } else if (rows >= 1) {
    window_first = std::clamp(window_first, 2, std::max(harmonics - rows + 1, 2));
    // The harmonic of field `keep`; harmonic 1 is on the waveform's row,
    // not in the window.
    const int j = keep - 1;
    if (j >= 2 && j < window_first) window_first = j;
    if (j >= 2 && j >= window_first + rows) window_first = j - rows + 1;
  }
  for (int j = 2; j <= harmonics; ++j) {
    const bool shown = rows >= 1 && j >= window_first && j < window_first + rows;
    CHvals[j + 1]->row = shown ? kWindowTop + j - window_first : kOffScreen;
  }
  return window_first != before;
}

void keep_in_window(int keep) {
  if (place_harmonics(keep) && !screen_too_small()) draw_harmonic_rows();
}

void draw_form(const Sound& sound, const Device& device) {
  if (screen_too_small()) {
    draw_size_message();
    return;
  }
  dohdr(0, hdr_attr, art_attr, info_attr, hl, oh, sig, VERS);
  draw_level(sound);
  if (sound.channel_mode != kMono) draw_channels(sound, device);
  draw_text(8, info_attr, McardL);
  draw_text(9, label_attr, "");
  draw_text(LINES - 2, info_attr, Minfo);
  draw_text(LINES - 3, info_attr, Minfo);
  draw_text(LINES - 4, label_attr, "");
  draw_text(9, label_attr, heading());
  draw_harmonic_rows();
  // The info rows follow the bottom of the screen.
  Finfo->row = LINES - 3;
  Finfo2->row = LINES - 2;
  putfield(Finfo);
  putfield(Finfo2);
  putfield(Ffrag);
  put_fragment_time(device);
  dofields(setV);
  dofields(CHvals);
  draw_pitch(sound);
}

void put_fragment_time(const Device& device) {
  // Milliseconds with three decimals while they fit the 8 cells, then with
  // fewer: a long fragment keeps its leading digits.
  int dp = 3;
  int shown = device.fragment_us;
  while (dp > 0 && shown > 9999999) {
    shown /= 10;
    --dp;
  }
  fragtim_shown = shown;
  Ffragtim->dp = dp;
  putfield(Ffragtim);
}

void draw_bottom_rows() {
  draw_text(LINES - 3, info_attr, Minfo);
  draw_text(LINES - 2, info_attr, Minfo);
  putfield(Finfo);
  putfield(Finfo2);
  draw_text(LINES - 1, hdr_attr, VERS);
}

int WinGenInit(Sound& sound, const Settings& settings, Device& device, CardValues& card) {
  card = CardValues{static_cast<int>(device.rate), device.format, 0, device.fragments};
  // The device keeps the mode granted at start-up: a driver that refused
  // mono plays frames of two samples, and the mixer has to fill both.
  harmonics = settings.channels;

  const int built = genAllWaveforms(&WAVEFORMS, &wavbufs, 1, static_cast<unsigned>(device.rate), device.format);
  if (built != 0) return err_rpt(built, "Problem generating Base waveforms.");

  // Allocated before curses starts, so that running out of memory can still
  // be reported on a normal terminal.
  CHvals = static_cast<scfield**>(std::calloc(static_cast<size_t>(harmonics) + 4, sizeof *CHvals));
  Hvals = static_cast<const char**>(std::calloc(static_cast<size_t>(harmonics) + 4, sizeof *Hvals));
  hidden_fields = static_cast<scfield**>(std::calloc(static_cast<size_t>(harmonics) + 4, sizeof *hidden_fields));
  if (!CHvals || !Hvals || !hidden_fields) return err_rpt(ENOMEM, Mnomem);
  try {
    sound.levels.assign(static_cast<size_t>(harmonics), 0);
    sound.phases.assign(static_cast<size_t>(harmonics), 0);
  } catch (const std::bad_alloc&) {
    return err_rpt(ENOMEM, Mnomem);
  }
  std::snprintf(sig, sizeof sig, "harmonics mixed live on %s sound", device_output().sound_word);

  tzset();
  if (const char* problem = start_screen()) return err_rpt(errno, problem);

  choose_looks();

  CHvals[0] = newfield(FLD_OPT, field_attr, 7, 9, 10, WAVEFORMS, 0, 0);
  Hvals[0] = Hwav;
  CHvals[1] = newfield(FLD_NUM, field_attr, 20, 9, 6, &sound.freq, 0, 0);
  Hvals[1] = Hnum;
  if (!CHvals[0] || !CHvals[1]) return close_screen_and_report(ENOMEM, Mnomem);
  // Checked one by one: once memory runs out every further allocation may
  // take long to fail, and a huge count would take minutes to be refused.
  for (int j = 1; j <= harmonics; ++j) {
    CHvals[j + 1] = newfield(FLD_NUM, field_attr, 42, 8 + j, 6, &sound.levels[j - 1], 0, 4);
    hidden_fields[j + 1] = newfield(FLD_NUM, field_attr, kPhaseCol, 8 + j, kPhaseWidth, &sound.phases[j - 1], 0, 0);
    if (!CHvals[j + 1] || !hidden_fields[j + 1]) return close_screen_and_report(ENOMEM, Mnomem);
    Hvals[j + 1] = Hnum;
  }
  CHvals[harmonics + 2] = nullptr;
  setwaveform(CHvals[0], settings.wf, WAVEFORMS);
  sound.wave = CHvals[0]->pos;
  try {
    start_amplitudes(sound);
  } catch (const std::bad_alloc&) {
    return close_screen_and_report(ENOMEM, Mnomem);
  }

  std::snprintf(VERS, sizeof VERS, "%s  Ver. %s   Ncurses based Fourier Waveform Synthesiser", sys, version_text);

  if (!create_card_fields(card, device)) return close_screen_and_report(ENOMEM, Mnomem);

  place_harmonics(1);
  draw_form(sound, device);
  return wrefresh(stdscr);
}

int doinfo(const char* message, int seconds, scfield* info) {
  info->data = const_cast<char*>(message);
  if (!screen_too_small()) {
    putfield(info);
    wrefresh(stdscr);
  }
  return seconds != 0 ? static_cast<int>(sleep(static_cast<unsigned>(seconds))) : 0;
}

void say(const std::string& message) {
  said = message;
  doinfo(said.c_str(), 0, Finfo);
}

bool phases_shown() { return phases_on; }

void switch_harmonic_fields(const Sound& sound) {
  phases_on = !phases_on;
  for (int j = 1; j <= harmonics; ++j) {
    std::swap(CHvals[j + 1], hidden_fields[j + 1]);
    CHvals[j + 1]->row = hidden_fields[j + 1]->row;
    Hvals[j + 1] = phases_on ? Hphase : Hnum;
  }
  if (screen_too_small()) return;
  int y = -1, x = -1;
  getyx(stdscr, y, x);
  draw_text(9, label_attr, heading());
  for (int i = 0; i < 3 && CHvals[i]; ++i) putfield(CHvals[i]);
  draw_harmonic_rows();
  draw_pitch(sound);
  wmove(stdscr, y, x);
}

void draw_pitch(const Sound& sound) {
  if (screen_too_small()) return;
  int y = -1, x = -1;
  getyx(stdscr, y, x);
  // The hundredths right of the frequency field, over the heading's "Hz",
  // only while there are any: a whole-hertz form is as it always was.
  char hundredths[8];
  std::snprintf(hundredths, sizeof hundredths, ".%02d", sound.fraction);
  if (wmove(stdscr, 9, kHundredthsCol) != ERR) {
    if (sound.fraction != 0)
      putfstr(field_attr, hundredths, 3);
    else
      putfstr(label_attr, heading() + kHundredthsCol, 3);
  }
  const std::string note = sound.pitch() > 0 ? describe_pitch(sound.pitch(), sound.a4) : "";
  if (wmove(stdscr, 9, kNoteCol) != ERR) putfstr(label_attr, note.c_str(), kNoteWidth);
  wmove(stdscr, y, x);
}

void draw_channels(const Sound& sound, const Device& device) {
  if (screen_too_small()) return;
  int y = -1, x = -1;
  getyx(stdscr, y, x);
  if (sound.channel_mode == kMono) {
    // The header's own row again.
    if (wmove(stdscr, 5, 0) != ERR) putfstr(hdr_attr, hl[5], 80);
    draw_level(sound);
  } else {
    std::string text = std::string("Channels ") + channel_mode_name(sound.channel_mode);
    if (sound.channel_mode == kBeat) text += " +" + format_hertz(sound.beat) + " Hz";
    if (!device.stereo) text += " (mono only)";
    if (wmove(stdscr, 5, kChannelsCol) != ERR) putfstr(hdr_attr, text.c_str(), kChannelsWidth);
  }
  wmove(stdscr, y, x);
}

void draw_sweep(const char* text) {
  if (screen_too_small()) return;
  int y = -1, x = -1;
  getyx(stdscr, y, x);
  // Without a sweep the cells are the blanks the form was cleared to.
  if (wmove(stdscr, 9, kSweepCol) != ERR) putfstr(text ? label_attr : 0, text, kSweepWidth);
  wmove(stdscr, y, x);
}

void draw_level(const Sound& sound) {
  if (screen_too_small()) return;
  char level[16], text[32];
  format_level(level, sizeof level, sound.output_level);
  std::snprintf(text, sizeof text, "%s  %5s dB", sound.muted ? "MUTE " : "Level", level);
  int y = -1, x = -1;
  getyx(stdscr, y, x);
  if (wmove(stdscr, 5, 63) != ERR) putfstr(hdr_attr, text, 15);
  wmove(stdscr, y, x);
}
