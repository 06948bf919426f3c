// SPDX-License-Identifier: BSD-2-Clause
// The interactive loop: keeps the device fed, reads one key at a time and
// either runs a command or hands the key to the current field.
#include "loop.h"

#include <curses.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "device.h"
#include "mixer.h"
#include "panel_view.h"
#include "preset_keys.h"
#include "preset_prompt.h"
#include "screen.h"
#include "settings.h"
#include "terminal.h"
#include "wavegen.h"

namespace {

const char Mbase[] = "Problem generating Base waveforms.";
const char Moutput[] = "Problem generating output samples.";

// What the mixer keeps between calls, for the life of the process.
MixState mixer;

bool is_locked(const scfield* field) { return (field->type & FLD_LOCK) != 0; }

int vi_key(int key) {
  switch (key) {
    case 'H': case 'h': return KEY_LEFT;
    case 'J': case 'j': return KEY_UP;
    case 'K': case 'k': return KEY_DOWN;
    case 'L': case 'l': return KEY_RIGHT;
    default: return key;
  }
}

struct Loop {
  int fd;
  scfield** list = CHvals;
  const char* const* helps = Hvals;
  int cur = 1;
  int saved_main = 0;
  bool card_mode = false;
};

void enter_card_mode(Loop& loop) {
  dispfield(CHvals, Hvals, Finfo, loop.cur);
  const int first = next_field(setV, -1);
  doinfo(Mcard_text, 0, Finfo2);
  dispfield(setV, Hset, Finfo, first);
  loop.saved_main = loop.cur;
  loop.cur = first;
  loop.list = setV;
  loop.helps = Hset;
  loop.card_mode = true;
}

// Applies the card settings; returns 0, or the error number after a fatal
// failure (the screen is closed by then).
int apply_card_settings(Loop& loop) {
  Lafmt = setV[1]->pos != 0 ? 16 : 8;
  Lstereo = 0;
  if (Lsamplerate != static_cast<int>(samplerate) || Lafmt != afmt || stereo != 0 || LNfb != Nfragbufs) {
    device_output().close(loop.fd);
    output_reopened(mixer);
    // Whatever the device grants is played: no format is insisted on here.
    const OutputAsk ask{dac, Lsamplerate, Lafmt, Lstereo, LNfb, Bufspersec, false};
    Device granted{};
    OpenStep failed{};
    loop.fd = DAC = open_device(ask, &granted, &failed);
    if (loop.fd < 0) {
      const int err = errno;
      return close_screen_and_report(err, reopen_failure_message(failed, granted));
    }
    Lsamplerate = granted.rate;
    Lafmt = granted.format;
    Lstereo = granted.stereo;
    fragsize = granted.fragment_bytes;
    fragsamplesize = granted.fragment_frames;
    fragtim = granted.fragment_us;
    LNfb = granted.fragments;
    putfield(Ffrag);
    put_fragment_time();
  }
  dofields(setV);
  if (Lsamplerate != static_cast<int>(samplerate) || Lafmt != afmt) {
    // The generators' traces would print over the form: silence them here.
    const int verbosity = vflg;
    vflg = 0;
    const int built = genAllWaveforms(&WAVEFORMS, &wavbufs, 1, static_cast<unsigned>(Lsamplerate), Lafmt);
    vflg = verbosity;
    if (built != 0) return close_screen_and_report(built, Mbase);
    tables_rebuilt(mixer);
  }
  samplerate = static_cast<unsigned>(Lsamplerate);
  Nfragbufs = LNfb;
  stereo = Lstereo;
  afmt = Lafmt;
  setV[1]->pos = Lafmt == 16 ? 1 : 0;
  setV[2]->pos = Lstereo;
  playsamples(-1);
  dispfield(setV, Hset, Finfo, loop.cur);
  loop.list = CHvals;
  loop.helps = Hvals;
  doinfo(Mmain_text, 0, Finfo2);
  dispfield(CHvals, Hvals, Finfo, loop.saved_main);
  loop.cur = loop.saved_main;
  loop.card_mode = false;
  return 0;
}

void zero_amplitudes(Loop& loop) {
  dispfield(loop.list, loop.helps, Finfo, loop.cur);
  go_to_start(CHvals[0], levels, channels);
  dofields(CHvals);
  if (loop.card_mode)
    loop.saved_main = 1;
  else
    loop.cur = 1;
  dispfield(loop.list, loop.helps, Finfo, loop.cur);
  wrefresh(stdscr);
}

// 'P': the next preset on the form at once; the mixer plays it from the
// next fragment on, each harmonic going on from its phase.
void recall(const Loop& loop) {
  const std::string message = recall_next_preset(CHvals[0], levels, channels);
  dofields(CHvals);
  say(message);
  putfield(CHvals[loop.cur]);
  wrefresh(stdscr);
}

// After a resize: the whole form again, the info rows moved to the new
// bottom and kept whole, the current field on top with the cursor on it.
void redraw(const Loop& loop) {
  werase(stdscr);
  draw_form();
  draw_bottom_rows();
  putfield(Ftime);
  putfield(loop.list[loop.cur]);
  panel_hint();
  panel_refresh(true);
  wrefresh(stdscr);
}

}  // namespace

int playsamples(int fd) {
  if (fd < 0) {
    restart_phases(mixer);
    return 0;
  }
  const int wave = CHvals && CHvals[0] ? CHvals[0]->pos : 0;
  const MixInput in{wavbufs[wave], levels, channels, freq,           samplerate,
                    afmt,          stereo, fragsize, fragsamplesize, Nfragbufs};
  return mix_and_play(mixer, in, device_output(), fd);
}

int WinGen(int fd) {
  const int setup = WinGenInit();
  if (setup != 0) return setup;
  Loop loop{fd};
  doinfo(Mmain_text, 0, Finfo2);
  dispfield(CHvals, Hvals, Finfo, 1);
  panel_hint();
  panel_refresh(false);
  if (const std::string message = take_start_message(); !message.empty()) {
    say(message);
    putfield(CHvals[1]);  // the cursor back on the frequency
  }
  wrefresh(stdscr);

  time_t last_second = 0;
  for (;;) {
    if (stop_requested()) {
      close_screen();
      return 0;
    }
    const time_t now = time(nullptr);
    if (now != last_second) dotime(Ftime);
    last_second = now;
    if (playsamples(loop.fd) < 0) return close_screen_and_report(errno, Moutput);

    const int key = wgetch(stdscr);
    if (name_prompt_open() && key != ERR && key != KEY_RESIZE) {
      // The sound plays on while another program holds the file's lock.
      const auto said = name_prompt_key(key, [&] {
        playsamples(loop.fd);
        delay(10000);
      });
      if (said) {
        say(*said);
        putfield(loop.list[loop.cur]);
        wrefresh(stdscr);
      }
      continue;
    }
    switch (key) {
      case ERR:
        if (playsamples(loop.fd) < 0) return close_screen_and_report(errno, Moutput);
        delay(25000);
        break;
      case 'S':
      case 's':
        if (!loop.card_mode) {
          enter_card_mode(loop);
        } else if (const int failed = apply_card_settings(loop); failed != 0) {
          return failed;
        }
        break;
      case 'Q':
      case 'q':
        close_screen();
        return 0;
      case 'R':
      case 'r':
        playsamples(-1);
        break;
      case 'Z':
      case 'z':
        zero_amplitudes(loop);
        break;
      case KEY_RESIZE:
        redraw(loop);
        draw_name_prompt();
        break;
      case 'W':
      case 'w':
        if (loop.card_mode)
          loop.cur = doinput(key, loop.list, loop.helps, Finfo, loop.cur);
        else
          open_name_prompt();
        break;
      case 'P':
      case 'p':
        if (loop.card_mode)
          loop.cur = doinput(key, loop.list, loop.helps, Finfo, loop.cur);
        else
          recall(loop);
        break;
      case 'V':
      case 'v':
        panel_toggle();
        redraw(loop);
        break;
      default:
        loop.cur = doinput(key, loop.list, loop.helps, Finfo, loop.cur);
    }
    // After every key: what it changed shows at once; over the harmonic
    // rows the form may have drawn on the panel.
    if (key != ERR && panel_refresh(panel_over_form())) wrefresh(stdscr);
  }
}

int doinput(int key, scfield** list, const char* const* helps, scfield* info, int cur) {
  if ((key & 0x7f) == 12) {
    wtouchln(stdscr, 0, getmaxy(stdscr), 1);
    wrefresh(curscr);
    return cur;
  }
  if (vikeys) key = vi_key(key);
  const int r = actfield(key, list[cur]);
  int b;
  if (r == 'u' || r == 'U') {
    for (int i = 0; list[i]; ++i) {
      if (!is_locked(list[i])) continue;
      list[i]->attr = reverse_attr(list[i]->attr);
      putfield(list[i]);
      list[i]->type &= ~FLD_LOCK;
    }
    putfield(list[cur]);
    wrefresh(stdscr);
    return cur;
  } else if (r == '!' || r == 'l' || r == 'L') {
    b = next_field(list, cur);
    if (b != cur) {
      list[cur]->type |= FLD_LOCK;
      list[cur]->attr = reverse_attr(list[cur]->attr);
    }
  } else if (r == KEY_LEFT) {
    b = prev_field(list, cur);
  } else if (r == 13 || r == KEY_RIGHT || r == 9 || r == 10) {
    b = next_field(list, cur);
  } else if (r == KEY_HOME) {
    b = 0;
  } else {
    wrefresh(stdscr);
    return cur;
  }
  dispfield(list, helps, info, cur);
  dispfield(list, helps, info, b);
  wrefresh(stdscr);
  return b;
}

int next_field(scfield* const* list, int cur) {
  int i = cur;
  do {
    i = list[i + 1] ? i + 1 : 0;
  } while (is_locked(list[i]) && i != cur);
  return i;
}

int prev_field(scfield* const* list, int cur) {
  int last = 0;
  while (list[last + 1]) ++last;
  int i = cur;
  do {
    i = i == 0 ? last : i - 1;
  } while (is_locked(list[i]) && i != cur);
  return i;
}

void dispfield(scfield** list, const char* const* helps, scfield* info, int i) {
  doinfo(helps[i], 0, info);
  list[i]->attr = reverse_attr(list[i]->attr);
  putfield(list[i]);
}

int doinfo(const char* message, int seconds, scfield* info) {
  info->data = const_cast<char*>(message);
  putfield(info);
  wrefresh(stdscr);
  return seconds != 0 ? static_cast<int>(sleep(static_cast<unsigned>(seconds))) : 0;
}

int dotime(scfield* clock) {
  const time_t t = time(nullptr);
  // localtime_r reads the time zone once; localtime looks at the zone file
  // again at every call, once a second here.
  tm local{};
  localtime_r(&t, &local);
  std::snprintf(static_cast<char*>(clock->data), 12, "%2d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  int y = -1, x = -1;
  if (stdscr) getyx(stdscr, y, x);
  putfield(clock);
  wmove(stdscr, y, x);
  return wrefresh(stdscr);
}

int delay(int microseconds) {
  timeval timeout{0, microseconds};
  return select(1, nullptr, nullptr, nullptr, &timeout);
}
