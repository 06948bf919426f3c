// SPDX-License-Identifier: BSD-2-Clause
// Layout of the synthesiser's form and the small routines that draw it.
#include "screen.h"

#include <curses.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "device.h"
#include "errors.h"
#include "sound_presets.h"
#include "settings.h"
#include "terminal.h"
#include "util.h"
#include "wavegen.h"

scfield** CHvals;
const char** Hvals;
scfield* setV[6];
int Lsamplerate, Lafmt, Lstereo, LNfb;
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

char Mtime[12];
int fragtim_shown;  // fragtim in the unit Ffragtim's decimals leave
// The info field shows its text in place: a message said has to stay.
std::string said;
char VERS[128];

chtype hdr_attr, art_attr, info_attr, card_attr, label_attr, field_attr;

void draw_text(int row, chtype attr, const char* text) {
  if (wmove(stdscr, row, 0) != ERR) putfstr(attr, text, 80);
}

const char* ordinal_suffix(int n) { return n == 2 ? "nd" : n == 3 ? "rd" : "th"; }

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

void draw_form() {
  dohdr(0, hdr_attr, art_attr, info_attr, hl, oh, sig, VERS);
  draw_text(8, info_attr, McardL);
  draw_text(9, label_attr, "");
  draw_text(LINES - 2, info_attr, Minfo);
  draw_text(LINES - 3, info_attr, Minfo);
  draw_text(LINES - 4, label_attr, "");
  draw_text(9, label_attr, Mheading);
  if (LINES - 3 > 10) {
    for (int r = 10; r < LINES - 3; ++r) {
      const int i = r - 8;
      char label[64] = "";
      if (i <= channels)
        std::snprintf(label, sizeof label, "    %2d%s Harmonic              amplitude ", i, ordinal_suffix(i));
      draw_text(r, label_attr, label);
    }
  }
  // The info rows follow the bottom of the screen.
  Finfo->row = LINES - 3;
  Finfo2->row = LINES - 2;
  putfield(Finfo);
  putfield(Finfo2);
  putfield(Ffrag);
  put_fragment_time();
  dofields(setV);
  dofields(CHvals);
}

void put_fragment_time() {
  // Milliseconds with three decimals while they fit the 8 cells, then with
  // fewer: a long fragment keeps its leading digits.
  int dp = 3;
  int shown = fragtim;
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

int WinGenInit(Sound& sound) {
  Lafmt = afmt;
  Lstereo = 0;
  LNfb = Nfragbufs;
  Lsamplerate = static_cast<int>(samplerate);
  // stereo keeps the mode granted at start-up: a driver that refused mono
  // plays frames of two samples, and the mixer has to fill both.

  const int built = genAllWaveforms(&WAVEFORMS, &wavbufs, 1, samplerate, afmt);
  if (built != 0) return err_rpt(built, "Problem generating Base waveforms.");

  // Allocated before curses starts, so that running out of memory can still
  // be reported on a normal terminal.
  CHvals = static_cast<scfield**>(std::calloc(static_cast<size_t>(channels) + 4, sizeof *CHvals));
  Hvals = static_cast<const char**>(std::calloc(static_cast<size_t>(channels) + 4, sizeof *Hvals));
  if (!CHvals || !Hvals) return err_rpt(ENOMEM, Mnomem);
  try {
    sound.levels.assign(static_cast<size_t>(channels), 0);
  } catch (const std::bad_alloc&) {
    return err_rpt(ENOMEM, Mnomem);
  }
  std::snprintf(sig, sizeof sig, "harmonics mixed live on %s sound", device_output().sound_word);

  tzset();
  if (const char* problem = start_screen()) return err_rpt(errno, problem);

  if (colours_wanted()) {
    start_color();
    init_colours();
    hdr_attr = COLOR_PAIR(kBannerPair);
    art_attr = A_BOLD | COLOR_PAIR(kArtPair);
    info_attr = COLOR_PAIR(kInfoPair);
    card_attr = COLOR_PAIR(kCardPair);
    label_attr = COLOR_PAIR(kLabelPair);
    field_attr = COLOR_PAIR(kFieldPair);
  } else {
    hdr_attr = A_REVERSE;
    art_attr = A_BOLD;
    info_attr = A_NORMAL;
    card_attr = label_attr = field_attr = A_BOLD;
  }

  CHvals[0] = newfield(FLD_OPT, field_attr, 7, 9, 10, WAVEFORMS, 0, 0);
  Hvals[0] = Hwav;
  CHvals[1] = newfield(FLD_NUM, field_attr, 20, 9, 6, &sound.freq, 0, 0);
  Hvals[1] = Hnum;
  for (int j = 1; j <= channels; ++j) {
    CHvals[j + 1] = newfield(FLD_NUM, field_attr, 42, 8 + j, 6, &sound.levels[j - 1], 0, 4);
    Hvals[j + 1] = Hnum;
  }
  CHvals[channels + 2] = nullptr;
  for (int i = 0; i < channels + 2; ++i)
    if (!CHvals[i]) return close_screen_and_report(ENOMEM, Mnomem);
  setwaveform(CHvals[0], wf, WAVEFORMS);
  sound.wave = CHvals[0]->pos;
  try {
    start_amplitudes(sound);
  } catch (const std::bad_alloc&) {
    return close_screen_and_report(ENOMEM, Mnomem);
  }

  std::snprintf(VERS, sizeof VERS, "%s  Ver. %s   Ncurses based Fourier Waveform Synthesiser", sys, version_text);

  setV[0] = newfield(FLD_NUM, card_attr, 0, 8, 6, &Lsamplerate, 0, 0);
  setV[1] = newfield(FLD_OPT, card_attr, 19, 8, 6, Mbits, 0, 0);
  setV[2] = newfield(FLD_OPT, card_attr, 26, 8, 6, Mchans, 0, 0);
  setV[3] = newfield(FLD_NUM, card_attr, 33, 8, 2, &LNfb, 0, 0);
  setV[4] = nullptr;
  Ffrag = newfield(FLD_NUM, card_attr, 36, 8, 6, &fragsize, 0, 0);
  Ffragtim = newfield(FLD_NUM, card_attr, 48, 8, 8, &fragtim_shown, 0, 3);
  Ftime = newfield(FLD_STR, card_attr, 69, 8, 10, Mtime, 0, 0);
  Finfo = newfield(FLD_STR, info_attr, 3, LINES - 3, 75, const_cast<char*>(Mstarting), 0, 0);
  Finfo2 = newfield(FLD_STR, info_attr, 3, LINES - 2, 75, Mempty, 0, 0);
  for (scfield* f : {setV[0], setV[1], setV[2], setV[3], Ffrag, Ffragtim, Ftime, Finfo, Finfo2})
    if (!f) return close_screen_and_report(ENOMEM, Mnomem);
  setV[1]->pos = afmt == 16 ? 1 : 0;
  setV[2]->pos = stereo;

  draw_form();
  return wrefresh(stdscr);
}

int doinfo(const char* message, int seconds, scfield* info) {
  info->data = const_cast<char*>(message);
  putfield(info);
  wrefresh(stdscr);
  return seconds != 0 ? static_cast<int>(sleep(static_cast<unsigned>(seconds))) : 0;
}

void say(const std::string& message) {
  said = message;
  doinfo(said.c_str(), 0, Finfo);
}
