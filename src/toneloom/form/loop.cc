// SPDX-License-Identifier: BSD-2-Clause
// The interactive loop: keeps the device fed, reads one key at a time and
// either runs a command or hands the key to the current field.
#include "loop.h"

#include <curses.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "device.h"
#include "level.h"
#include "mixer.h"
#include "output.h"
#include "panel_control.h"
#include "sound_presets.h"
#include "preset_prompt.h"
#include "screen.h"
#include "settings.h"
#include "sound.h"
#include "terminal.h"
#include "wavegen.h"

namespace {

const char Mbase[] = "Problem generating Base waveforms.";
const char Moutput[] = "Problem generating output samples.";

// What the mixer keeps between calls, for the life of the process.
MixState mixer;
// The sound the loop plays, for playsamples().
const Sound* playing = nullptr;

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
  Sound sound;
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
  const unsigned old_rate = samplerate;
  const int old_format = afmt;
  if (Lsamplerate != static_cast<int>(samplerate) || Lafmt != afmt || stereo != 0 || LNfb != Nfragbufs) {
    device_output().close(DAC);
    DAC = -1;
    output_reopened(mixer);
    // Whatever the device grants is played: no format is insisted on here.
    const OutputAsk ask{dac, Lsamplerate, Lafmt, Lstereo, LNfb, Bufspersec, false};
    Device granted{};
    OpenStep failed{};
    if (open_device(ask, &granted, &failed) < 0) {
      const int err = errno;
      return close_screen_and_report(err, reopen_failure_message(failed, granted));
    }
    apply_grant(granted);
    Lsamplerate = granted.rate;
    Lafmt = granted.format;
    Lstereo = granted.stereo;
    LNfb = granted.fragments;
    putfield(Ffrag);
    put_fragment_time();
  }
  Nfragbufs = LNfb;
  dofields(setV);
  if (samplerate != old_rate || afmt != old_format) {
    // The generators' traces would print over the form: silence them here.
    const int verbosity = vflg;
    vflg = 0;
    const int built = genAllWaveforms(&WAVEFORMS, &wavbufs, 1, samplerate, afmt);
    vflg = verbosity;
    if (built != 0) return close_screen_and_report(built, Mbase);
    tables_rebuilt(mixer);
  }
  setV[1]->pos = afmt == 16 ? 1 : 0;
  setV[2]->pos = stereo;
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

// The waveform field holds the waveform as its position: after a key, the
// sound takes it; after the sound changed, the field shows it.
void take_waveform(Loop& loop) { loop.sound.wave = CHvals[0]->pos; }
void show_sound(const Loop& loop) {
  CHvals[0]->pos = loop.sound.wave;
  if (!screen_too_small()) dofields(CHvals);
}

void zero_amplitudes(Loop& loop) {
  dispfield(loop.list, loop.helps, Finfo, loop.cur);
  go_to_start(loop.sound);
  show_sound(loop);
  if (loop.card_mode)
    loop.saved_main = 1;
  else
    loop.cur = 1;
  dispfield(loop.list, loop.helps, Finfo, loop.cur);
  wrefresh(stdscr);
}

// 'P': the next preset on the form at once; the mixer plays it from the
// next fragment on, each harmonic going on from its phase.
void recall(Loop& loop) {
  const std::string message = recall_next_preset(loop.sound);
  show_sound(loop);
  say(message);
  if (screen_too_small()) return;
  putfield(CHvals[loop.cur]);
  wrefresh(stdscr);
}

// The level keys: '[' and ']' a dB down and up, '{' and '}' a tenth of
// one, 'm' mute on and off. Heard from the next fragment on; the header and
// the panel's meter show it at once.
void change_level(int key) {
  switch (key) {
    case '[': output_level -= 10; break;
    case ']': output_level += 10; break;
    case '{': output_level -= 1; break;
    case '}': output_level += 1; break;
    default: output_muted = !output_muted;
  }
  output_level = std::clamp(output_level, kLevelLowest, kLevelFull);
  draw_level();
  panel_meter(mixer.frag, mixer.size, mixer.filled_bits, true);
  wrefresh(stdscr);
}

// After a resize: the whole form again, the window on the harmonics moved
// as little as keeps the main field in view, the info rows moved to the new
// bottom and kept whole, the current field on top with the cursor on it.
void redraw(const Loop& loop) {
  werase(stdscr);
  place_harmonics(loop.card_mode ? loop.saved_main : loop.cur);
  draw_form();
  if (!screen_too_small()) {
    draw_bottom_rows();
    putfield(Ftime);
    putfield(loop.list[loop.cur]);
    panel_hint();
    panel_refresh(loop.sound, true);
  }
  wrefresh(stdscr);
}

// A fundamental at half the rate or above is never mixed, and nothing else
// on the form would tell why nothing sounds: the help row says so while it
// lasts, then shows the current field's help again.
void tell_when_silent(const Loop& loop) {
  static bool told = false;
  static char text[80];
  const bool silent = static_cast<unsigned>(loop.sound.freq) >= samplerate / 2;
  if (silent) {
    std::snprintf(text, sizeof text, "%d Hz is not below half the sampling rate (%u): nothing sounds",
                  loop.sound.freq, samplerate);
    doinfo(text, 0, Finfo);
  } else if (told) {
    doinfo(loop.helps[loop.cur], 0, Finfo);
  }
  told = silent;
}

// With no form on the screen only the keys that need none act: quit,
// resync, zero, the next preset, the panel's choice, a repaint.
bool acts_without_form(int key, const Loop& loop) {
  switch (key) {
    case 'Q': case 'q': case 'R': case 'r': case 'Z': case 'z': case 'V': case 'v': case KEY_RESIZE:
    case '[': case ']': case '{': case '}': case 'M': case 'm':
      return true;
    case 'P': case 'p':
      return !loop.card_mode;
    default:
      return (key & 0x7f) == 12;
  }
}

long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The loop's fixed rhythm, kept where the device cannot tell better (and
// then at least twice a fragment, so that a short queue is not run dry).
constexpr long kRhythmUs = 25000;

// How long the loop may wait for a key before it must turn again: until the
// device has room for the next whole fragment (from the bytes it can take
// now; the fragments still queued are the margin against a late wake), or
// the clock's next second, whichever comes first. When the device took all
// the mixer wrote and has room still, it drains faster than it reports:
// one fragment's time, at most the old 25 ms. In milliseconds, rounded up
// so that the wake finds the room there.
int next_wait_ms(const OutputOps& out, int handle) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // time() reads a clock that can lag this one by a tick: wake a little
  // after the second has turned, so that the clock sees it turn.
  const long to_next_second = 1000000 - now.tv_nsec / 1000 + 5000;
  long wait = std::min(kRhythmUs, std::max(1L, static_cast<long>(fragtim) / 2));
  const long free_bytes = out.free_bytes && handle >= 0 ? out.free_bytes(handle) : -1;
  const long bytes_per_second = static_cast<long>(samplerate) * fragsize / std::max(1, fragsamplesize);
  if (free_bytes >= fragsize)
    wait = std::min(kRhythmUs, static_cast<long>(fragtim));
  else if (free_bytes >= 0 && bytes_per_second > 0)
    wait = static_cast<long>(static_cast<long long>(fragsize - free_bytes) * 1000000 / bytes_per_second);
  wait = std::min(wait, to_next_second);
  return static_cast<int>(std::max(1L, (wait + 999) / 1000));
}

}  // namespace

int play_sound(const Sound& sound, int fd) {
  if (fd < 0) {
    restart_phases(mixer);
    return 0;
  }
  const MixInput in{wavbufs[sound.wave], sound.levels.data(), sound.channels(), sound.freq, samplerate, afmt,
                    stereo,             fragsize,            fragsamplesize,   Nfragbufs,   output_level,
                    output_muted};
  return mix_and_play(mixer, in, device_output(), fd);
}

int playsamples(int fd) {
  if (fd < 0 || !playing) return play_sound(Sound{}, -1);
  return play_sound(*playing, fd);
}

int WinGen(int fd) {
  DAC = fd;
  Loop loop{};
  // playsamples() plays the loop's sound while the loop runs.
  struct Playing {
    explicit Playing(const Sound* sound) { playing = sound; }
    ~Playing() { playing = nullptr; }
  } const play_this(&loop.sound);
  loop.sound.freq = freq;
  const int setup = WinGenInit(loop.sound);
  if (setup != 0) return setup;
  loop.list = CHvals;
  loop.helps = Hvals;
  doinfo(Mmain_text, 0, Finfo2);
  dispfield(CHvals, Hvals, Finfo, 1);
  if (!screen_too_small()) {
    panel_hint();
    panel_refresh(loop.sound, false);
  }
  if (const std::string message = take_start_message(); !message.empty()) {
    say(message);
    if (!screen_too_small()) putfield(CHvals[1]);  // the cursor back on the frequency
  }
  wrefresh(stdscr);

  time_t last_second = 0;
  bool woke_early = true;  // the keys' terminal is looked at before the first wait
  for (;;) {
    if (stop_requested(woke_early)) {
      close_screen();
      return 0;
    }
    const time_t now = time(nullptr);
    if (now != last_second) dotime(Ftime);
    last_second = now;
    if (playsamples(DAC) < 0) return close_screen_and_report(errno, Moutput);
    if (panel_meter(mixer.frag, mixer.size, mixer.filled_bits, false)) wrefresh(stdscr);

    const int wait_ms = next_wait_ms(device_output(), DAC);
    wtimeout(stdscr, wait_ms);
    const long long waited_from = monotonic_us();
    const int key = wgetch(stdscr);
    // A terminal that hung up, or input at its end, answers at once with no key.
    woke_early = key == ERR && monotonic_us() - waited_from < wait_ms * 500LL;
    // Too small, the prompt's field is off the screen: Escape closes it, and
    // the keys that need no form act as they would without it.
    if (key == 27 && screen_too_small() && name_prompt_open()) {
      name_prompt_key(key, loop.sound, [] {});
      continue;
    }
    if (key != ERR && screen_too_small() && !acts_without_form(key, loop)) continue;
    if (name_prompt_open() && key != ERR && key != KEY_RESIZE && !screen_too_small()) {
      // The sound plays on while another program holds the file's lock.
      const auto said = name_prompt_key(key, loop.sound, [&] {
        playsamples(DAC);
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
      case ERR:  // time to feed the device or show the clock: the turn's top does
        break;
      case '[':
      case ']':
      case '{':
      case '}':
      case 'M':
      case 'm':
        change_level(key);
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
        if (!screen_too_small()) draw_name_prompt();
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
        if (!loop.card_mode) take_waveform(loop);
    }
    // After every key: what it changed shows at once; over the harmonic
    // rows the form may have drawn on the panel.
    if (key != ERR && !screen_too_small() && !loop.card_mode) tell_when_silent(loop);
    if (key != ERR && !screen_too_small() && panel_refresh(loop.sound, panel_over_form())) wrefresh(stdscr);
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
  if (list == CHvals) keep_in_window(b);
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
  if (!screen_too_small()) putfield(list[i]);
}

int dotime(scfield* clock) {
  const time_t t = time(nullptr);
  // localtime_r reads the time zone once; localtime looks at the zone file
  // again at every call, once a second here.
  tm local{};
  localtime_r(&t, &local);
  std::snprintf(static_cast<char*>(clock->data), 12, "%2d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  if (screen_too_small()) return OK;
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
