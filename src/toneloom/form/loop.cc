// SPDX-License-Identifier: BSD-2-Clause
// The interactive loop: keeps the device fed, reads one key at a time and
// either runs a command from the table of keys or hands the key to the
// current field.
#include "loop.h"

#include <curses.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "channels.h"
#include "device.h"
#include "errors.h"
#include "generators.h"
#include "keys.h"
#include "level.h"
#include "mixer.h"
#include "panel_control.h"
#include "preset_prompt.h"
#include "screen.h"
#include "sound.h"
#include "sound_presets.h"
#include "sweep.h"
#include "terminal.h"
#include "tuning.h"
#include "wavegen.h"

namespace {

const char Mbase[] = "Problem generating Base waveforms.";
const char Moutput[] = "Problem generating output samples.";

// A write or state that failed while playing: the fixed line, then with -v
// the output's own reason on one more line, as a failed open prints it.
int report_output_failure(int err) {
  const int status = close_screen_and_report(err, Moutput);
  if (vflg)
    if (const std::string line = own_failure_line(); !line.empty()) std::fprintf(stderr, "[%s] %s\n", sys, line.c_str());
  return status;
}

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

}  // namespace

// Everything the loop owns: the settings it started from, the device open
// now, the card values being edited, the sound and where the cursor is.
struct Loop {
  const Settings& settings;
  Device device;
  CardValues card{};
  Sound sound{};
  // What the mixer keeps between calls.
  MixState mixer{};
  scfield** list = CHvals;
  const char* const* helps = Hvals;
  int cur = 1;
  int saved_main = 0;
  bool card_mode = false;
  int failed = 0;  // the error number after Reaction::fail
  int stereo_mode = kBoth;      // the stereo mode last chosen: the card field's STEREO goes back to it
  int asked_stereo = 0;         // what the device was last asked for, 0 mono or 1 stereo
  int card_field_stereo = 0;    // the card field's choice when card mode was entered
  Sweep sweep{};          // the sweep or steps playing, or last played
  bool sweeping = false;  // the mixer follows it
  long long sweep_shown_us = 0;  // when the form last showed where it is
};

namespace {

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

void dotime(scfield* clock) {
  const time_t t = time(nullptr);
  // localtime_r reads the time zone once; localtime looks at the zone file
  // again at every call, once a second here.
  tm local{};
  localtime_r(&t, &local);
  std::snprintf(static_cast<char*>(clock->data), 12, "%2d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  if (screen_too_small()) return;
  int y = -1, x = -1;
  if (stdscr) getyx(stdscr, y, x);
  putfield(clock);
  wmove(stdscr, y, x);
  wrefresh(stdscr);
}

// How often the form shows a sweep's pitch (and the panel follows it).
constexpr long long kSweepShownUs = 250000;

void tell_when_silent(const Loop& loop);

void delay(int microseconds) {
  timeval timeout{0, microseconds};
  select(1, nullptr, nullptr, nullptr, &timeout);
}

// Writes as many whole fragments of the sound as the device takes without
// blocking; 0, or -1 with errno set.
int play(Loop& loop) {
  const Device& d = loop.device;
  const Sound& s = loop.sound;
  MixInput in{wavbufs[s.wave],      s.levels.data(), s.harmonics(),       s.freq,
                    static_cast<unsigned>(d.rate), d.format, d.stereo,         d.fragment_bytes,
                    d.fragment_frames,    d.fragments,     s.output_level,     s.muted,
                    s.fraction != 0 ? s.pitch() : 0, s.phases.data(), s.channel_mode, s.beat};
  if (loop.sweeping) in.sweep = &loop.sweep;
  return mix_and_play(loop.mixer, in, device_sink(), d.stream);
}

long long monotonic_us();

// Where the sweep is, on row 9 right of the note.
void show_sweep(const Loop& loop) {
  if (!loop.sweeping) {
    draw_sweep(nullptr);
    return;
  }
  const SweepState& at = loop.mixer.sweep;
  char text[32];
  if (loop.sweep.steps)
    std::snprintf(text, sizeof text, "Step %zu of %zu", at.at.leg + 1, loop.sweep.legs.size());
  else
    std::snprintf(text, sizeof text, "Sweep %.1f s",
                  static_cast<double>(at.at.sample) / std::max(1, loop.device.rate));
  draw_sweep(text);
}

// The pitch the form shows, from the sweep; the panel follows.
void show_sweep_pitch(Loop& loop) {
  loop.sound.set_pitch(sweep_pitch(loop.mixer.sweep, static_cast<uint32_t>(loop.device.rate)));
  loop.sweep_shown_us = monotonic_us();
  if (screen_too_small()) return;
  putfield(CHvals[1]);
  draw_pitch(loop.sound);
  show_sweep(loop);
  if (!loop.card_mode) tell_when_silent(loop);
  putfield(loop.list[loop.cur]);  // the cursor back where it was
  panel_refresh(loop.sound, loop.device, panel_over_form());
}

// A running sweep stops where it is: the fundamental stays there.
void stop_sweep_here(Loop& loop) {
  if (!loop.sweeping) return;
  MixState& mixer = loop.mixer;
  loop.sound.set_pitch(
      stop_sweep(mixer.sweep, static_cast<uint32_t>(loop.device.rate), mixer.harmonics, mixer.off, mixer.frac,
                 mixer.shift));
  loop.sweeping = false;
  show_sweep_pitch(loop);
}

// Once a turn while sweeping: a sweep played once that ended stops at its
// end; otherwise the form shows the pitch four times a second.
bool follow_sweep(Loop& loop) {
  if (!loop.sweeping) return false;
  if (loop.mixer.sweep.ended) {
    stop_sweep_here(loop);
    return true;
  }
  if (monotonic_us() - loop.sweep_shown_us < kSweepShownUs) return false;
  show_sweep_pitch(loop);
  return true;
}

// Field moves after the field took a key: lock, unlock, next, previous,
// first. The loop refreshes.
int move_after(Loop& loop, int r) {
  scfield** list = loop.list;
  const int cur = loop.cur;
  if (r == 'u' || r == 'U') {
    for (int i = 0; list[i]; ++i) {
      if (!is_locked(list[i])) continue;
      list[i]->attr = reverse_attr(list[i]->attr);
      putfield(list[i]);
      list[i]->type &= ~FLD_LOCK;
    }
    putfield(list[cur]);
    return cur;
  }
  int b;
  if (r == '!' || r == 'l' || r == 'L') {
    b = next_field(list, cur);
    if (b != cur) {
      list[cur]->type |= FLD_LOCK;
      list[cur]->attr = reverse_attr(list[cur]->attr);
    }
  } else if (r == KEY_LEFT) {
    b = prev_field(list, cur);
  } else if (r == kReturn || r == KEY_RIGHT || r == kTab || r == kLineFeed) {
    b = next_field(list, cur);
  } else if (r == KEY_HOME) {
    b = 0;
  } else {
    return cur;
  }
  dispfield(list, loop.helps, Finfo, cur);
  if (list == CHvals) keep_in_window(b);
  dispfield(list, loop.helps, Finfo, b);
  return b;
}

// A phase field holds 0..359: up from 359 comes round to 0; a number typed
// past 359 is refused, the phase kept, and the help row says why.
void keep_phase(Loop& loop, int field, int before) {
  int& phase = loop.sound.phases[static_cast<size_t>(field - 2)];
  if (phase >= 0 && phase <= 359) return;
  if (phase == 360 && before == 359) {
    phase = 0;
  } else {
    say("Phase " + std::to_string(phase) + " is out of range 0..359 degrees: kept " + std::to_string(before));
    phase = before;
  }
  if (screen_too_small()) return;
  putfield(CHvals[field]);
  putfield(loop.list[loop.cur]);  // the cursor back where it was
}

// A key no command took: the current field's, then the move it asks for.
// In main mode the sound takes the waveform the field holds.
Reaction field_key(Loop& loop, int key) {
  if (loop.settings.vikeys) key = vi_key(key);
  // Typing in the frequency field sets whole hertz: the hundredths go.
  const int freq_before = loop.sound.freq;
  const int field = loop.cur;
  const bool on_frequency = !loop.card_mode && field == 1;
  const bool on_phase = !loop.card_mode && field >= 2 && phases_shown();
  const int phase_before = on_phase ? loop.sound.phases[static_cast<size_t>(field - 2)] : 0;
  // Editing the frequency takes it from a sweep where it is.
  if (on_frequency && key != kTab && key != kReturn && key != kLineFeed && key != KEY_HOME) stop_sweep_here(loop);
  loop.cur = move_after(loop, actfield(key, loop.list[loop.cur]));
  if (on_frequency && (loop.sound.freq != freq_before || (key >= '0' && key <= '9'))) loop.sound.fraction = 0;
  if (on_phase) keep_phase(loop, field, phase_before);
  if (!loop.card_mode) loop.sound.wave = CHvals[0]->pos;
  return Reaction::refresh;
}

// The waveform field holds the waveform as its position: after the sound
// changed, the field shows it.
void show_sound(const Loop& loop) {
  CHvals[0]->pos = loop.sound.wave;
  if (!screen_too_small()) dofields(CHvals);
}

void enter_card_mode(Loop& loop) {
  dispfield(CHvals, Hvals, Finfo, loop.cur);
  const int first = next_field(setV, -1);
  doinfo(Mcard_text, 0, Finfo2);
  dispfield(setV, Hset, Finfo, first);
  loop.saved_main = loop.cur;
  loop.card_field_stereo = setV[2]->pos;
  loop.cur = first;
  loop.list = setV;
  loop.helps = Hset;
  loop.card_mode = true;
}

// Opens the device again with `card`'s values, which become the granted
// ones; 0, or the error number after a fatal failure.
int reopen_device(Loop& loop, CardValues& card) {
  Device& device = loop.device;
  close_device(device);
  output_reopened(loop.mixer);
  // Whatever the device grants is played: no format is insisted on here.
  const OutputAsk ask{loop.settings.dac.c_str(), card.samplerate, card.afmt, card.stereo, card.fragments,
                      loop.settings.Bufspersec,  false};
  Device granted{};
  OpenStep failed{};
  if (open_device(ask, &granted, &failed) < 0) {
    const int err = errno;
    return close_screen_and_report(err, reopen_failure_message(failed, granted));
  }
  device = granted;  // in place: Ffrag shows its fragment
  loop.asked_stereo = card.stereo;
  card = CardValues{granted.rate, granted.format, granted.stereo, granted.fragments};
  if (!screen_too_small()) {
    putfield(Ffrag);
    put_fragment_time(device);
  }
  return 0;
}

// The same, only when the card values differ from what the device plays.
int reopen_for_card(Loop& loop) {
  const CardValues& card = loop.card;
  const Device& device = loop.device;
  if (card.samplerate == device.rate && card.afmt == device.format && device.stereo == card.stereo &&
      card.fragments == device.fragments)
    return 0;
  return reopen_device(loop, loop.card);
}

// After a reopen: the base tables for the granted rate and size when they
// changed; 0, or the error number after a fatal failure.
int rebuild_after_reopen(Loop& loop, int old_rate, int old_format) {
  const Device& device = loop.device;
  if (device.rate == old_rate && device.format == old_format) return 0;
  // The generators' traces would print over the form: none here.
  const int built = genAllWaveforms(&WAVEFORMS, &wavbufs, 1, static_cast<unsigned>(device.rate), device.format, 0);
  if (built != 0) return close_screen_and_report(built, Mbase);
  tables_rebuilt(loop.mixer);
  return 0;
}

// The card field's MONO/STEREO, when the user changed it: STEREO takes the
// stereo mode last chosen, MONO mono. Left as it was, the mode stays.
void take_card_channels(Loop& loop) {
  Sound& sound = loop.sound;
  if (setV[2]->pos != loop.card_field_stereo) sound.channel_mode = setV[2]->pos != 0 ? loop.stereo_mode : kMono;
  loop.card.stereo = sound.channel_mode != kMono ? 1 : 0;
}

// Applies the card settings; 0, or the error number after a fatal failure
// (the screen is closed by then).
int apply_card_settings(Loop& loop) {
  stop_sweep_here(loop);  // its samples were counted at the old rate
  loop.card.afmt = setV[1]->pos != 0 ? 16 : 8;
  const int mode_before = loop.sound.channel_mode;
  take_card_channels(loop);
  const int old_rate = loop.device.rate;
  const int old_format = loop.device.format;
  if (const int failed = reopen_for_card(loop); failed != 0) return failed;
  dofields(setV);
  const Device& device = loop.device;
  if (const int failed = rebuild_after_reopen(loop, old_rate, old_format); failed != 0) return failed;
  if (loop.sound.channel_mode != mode_before || loop.sound.channel_mode != kMono)
    draw_channels(loop.sound, device);
  setV[1]->pos = device.format == 16 ? 1 : 0;
  setV[2]->pos = device.stereo;
  restart_phases(loop.mixer);
  dispfield(setV, Hset, Finfo, loop.cur);
  loop.list = CHvals;
  loop.helps = Hvals;
  doinfo(Mmain_text, 0, Finfo2);
  dispfield(CHvals, Hvals, Finfo, loop.saved_main);
  loop.cur = loop.saved_main;
  loop.card_mode = false;
  return 0;
}

// A fundamental at half the rate or above is never mixed, and nothing else
// on the form would tell why nothing sounds: the help row says so while it
// lasts, then shows the current field's help again.
void tell_when_silent(const Loop& loop) {
  static bool told = false;
  static char text[80];
  const unsigned rate = static_cast<unsigned>(loop.device.rate);
  const Sound& sound = loop.sound;
  const bool silent = sound.fraction != 0 ? static_cast<long long>(sound.pitch()) >= rate * 50LL
                                          : static_cast<unsigned>(sound.freq) >= rate / 2;
  if (silent) {
    const std::string hertz = sound.fraction != 0 ? format_hertz(sound.pitch()) : std::to_string(sound.freq);
    std::snprintf(text, sizeof text, "%s Hz is not below half the sampling rate (%u): nothing sounds",
                  hertz.c_str(), rate);
    doinfo(text, 0, Finfo);
  } else if (told) {
    doinfo(loop.helps[loop.cur], 0, Finfo);
  }
  told = silent;
}

// The commands. Each acts on the loop and says what the loop does next.

// 'S': to the card settings, or back with them applied.
Reaction card_settings(Loop& loop, int) {
  if (!loop.card_mode) {
    enter_card_mode(loop);
    return Reaction::stay;
  }
  loop.failed = apply_card_settings(loop);
  return loop.failed != 0 ? Reaction::fail : Reaction::stay;
}

Reaction quit(Loop&, int) { return Reaction::quit; }

Reaction resync(Loop& loop, int) {
  restart_phases(loop.mixer);
  return Reaction::stay;
}

Reaction zero_amplitudes(Loop& loop, int) {
  stop_sweep_here(loop);
  dispfield(loop.list, loop.helps, Finfo, loop.cur);
  go_to_start(loop.sound);
  show_sound(loop);
  if (loop.card_mode)
    loop.saved_main = 1;
  else
    loop.cur = 1;
  dispfield(loop.list, loop.helps, Finfo, loop.cur);
  return Reaction::refresh;
}

// 'P': the next preset on the form at once; the mixer plays it from the
// next fragment on, each harmonic going on from its phase.
Reaction recall(Loop& loop, int) {
  stop_sweep_here(loop);
  const std::string message = recall_next_preset(loop.sound);
  show_sound(loop);
  say(message);
  if (screen_too_small()) return Reaction::stay;
  putfield(CHvals[loop.cur]);
  return Reaction::refresh;
}

// 'W': the name prompt on the info row, which takes the keys from now on.
Reaction name_prompt(Loop&, int) {
  open_name_prompt();
  return Reaction::stay;
}

// The level keys: '[' and ']' a dB down and up, '{' and '}' a tenth of
// one, 'm' mute on and off. Heard from the next fragment on; the header and
// the panel's meter show it at once.
Reaction change_level(Loop& loop, int key) {
  Sound& sound = loop.sound;
  switch (key) {
    case '[': sound.output_level -= 10; break;
    case ']': sound.output_level += 10; break;
    case '{': sound.output_level -= 1; break;
    case '}': sound.output_level += 1; break;
    default: sound.muted = !sound.muted;
  }
  sound.output_level = std::clamp(sound.output_level, kLevelLowest, kLevelFull);
  draw_level(sound);
  panel_meter(loop.mixer.frag, loop.mixer.size, loop.mixer.filled_bits, loop.mixer.filled_channels, sound, true);
  return Reaction::refresh;
}

// '<' '>' a semitone down and up, ',' '.' a cent, from the fundamental as
// it is, up to half the rate. Below about 17 Hz a cent is less than 0.01 Hz:
// the cent keys then move 0.01 Hz. Heard from the next fragment on, each
// harmonic going on from its phase; the form shows it at once.
Reaction change_pitch(Loop& loop, int key) {
  Sound& sound = loop.sound;
  stop_sweep_here(loop);
  const int cents = key == '<' ? -100 : key == '>' ? 100 : key == ',' ? -1 : 1;
  const int highest = static_cast<int>(std::min<long long>(static_cast<unsigned>(loop.device.rate) * 50LL, INT_MAX));
  // A fundamental typed above half the rate comes back down from there.
  const int from = std::clamp(sound.pitch(), kPitchLowest, std::max(highest, kPitchLowest));
  sound.set_pitch(shift_pitch(from, cents, kPitchLowest, std::max(highest, kPitchLowest)));
  if (screen_too_small()) return Reaction::stay;
  putfield(CHvals[1]);
  draw_pitch(sound);
  putfield(loop.list[loop.cur]);  // the cursor back where it was
  return Reaction::refresh;
}

// 'A': the harmonic rows switch between amplitudes and phases, in either
// mode; on a harmonic's row the cursor stays on that harmonic.
Reaction switch_rows(Loop& loop, int) {
  if (!loop.card_mode) dispfield(CHvals, Hvals, Finfo, loop.cur);
  switch_harmonic_fields(loop.sound);
  if (screen_too_small()) {
    if (!loop.card_mode) CHvals[loop.cur]->attr = reverse_attr(CHvals[loop.cur]->attr);
    return Reaction::stay;
  }
  if (!loop.card_mode)
    dispfield(CHvals, Hvals, Finfo, loop.cur);
  else
    putfield(loop.list[loop.cur]);
  return Reaction::refresh;
}

// 'C': the next channel mode. Between mono and stereo the device is opened
// again, as the card settings do; between stereo modes the next fragment
// plays the new one.
Reaction step_channels(Loop& loop, int) {
  Sound& sound = loop.sound;
  sound.channel_mode = (sound.channel_mode + 1) % kChannelModes;
  if (sound.channel_mode != kMono) loop.stereo_mode = sound.channel_mode;
  const int wanted = sound.channel_mode != kMono ? 1 : 0;
  if (wanted != loop.asked_stereo) {
    Device& device = loop.device;
    const int old_rate = device.rate;
    const int old_format = device.format;
    // Card values being edited stay as they are.
    CardValues now{device.rate, device.format, wanted, device.fragments};
    if ((loop.failed = reopen_device(loop, now)) != 0) return Reaction::fail;
    if ((loop.failed = rebuild_after_reopen(loop, old_rate, old_format)) != 0) return Reaction::fail;
    if (!loop.card_mode) {
      loop.card = now;
      setV[1]->pos = device.format == 16 ? 1 : 0;
    }
    setV[2]->pos = device.stereo;
    loop.card_field_stereo = device.stereo;
    restart_phases(loop.mixer);
    if (!screen_too_small()) dofields(setV);
  }
  draw_channels(sound, loop.device);
  if (!screen_too_small()) putfield(loop.list[loop.cur]);  // the cursor back where it was
  return Reaction::refresh;
}

// 'G': a sweep starts from its first pitch, the phase going on, with the
// sweep or steps of the settings, else two octaves up from the fundamental,
// logarithmic, over 10 s; 'G' again stops it where it is.
Reaction sweep_key(Loop& loop, int) {
  if (loop.sweeping) {
    stop_sweep_here(loop);
    return Reaction::refresh;
  }
  const int highest = static_cast<int>(std::min<long long>(static_cast<unsigned>(loop.device.rate) * 50LL, INT_MAX));
  loop.sweep = loop.settings.sweep.empty() ? default_sweep(std::clamp(loop.sound.pitch(), kPitchLowest, highest), highest)
                                           : loop.settings.sweep;
  MixState& mixer = loop.mixer;
  start_sweep(mixer.sweep, loop.sweep, static_cast<uint32_t>(loop.device.rate), mixer.off, mixer.frac, mixer.shift,
              loop.sound.pitch());
  loop.sweeping = true;
  show_sweep_pitch(loop);
  return Reaction::refresh;
}

Reaction toggle_panel(Loop&, int) {
  panel_toggle();
  return Reaction::redraw;
}

Reaction resized(Loop&, int) { return Reaction::redraw; }

// Ctrl-L: every cell written again.
Reaction repaint(Loop&, int) {
  wtouchln(stdscr, 0, getmaxy(stdscr), 1);
  wrefresh(curscr);
  return Reaction::stay;
}

// key, acts without the form, main mode only, handler.
const Command kCommands[] = {
    {'Q', true, false, quit},           {'q', true, false, quit},
    {'R', true, false, resync},         {'r', true, false, resync},
    {'Z', true, false, zero_amplitudes}, {'z', true, false, zero_amplitudes},
    {'S', false, false, card_settings}, {'s', false, false, card_settings},
    {'V', true, false, toggle_panel},   {'v', true, false, toggle_panel},
    {'[', true, false, change_level},   {']', true, false, change_level},
    {'{', true, false, change_level},   {'}', true, false, change_level},
    {'M', true, false, change_level},   {'m', true, false, change_level},
    {'W', false, true, name_prompt},    {'w', false, true, name_prompt},
    {'P', true, true, recall},          {'p', true, true, recall},
    {kCtrlL, true, false, repaint},     {KEY_RESIZE, true, false, resized},
    {'<', true, false, change_pitch},   {'>', true, false, change_pitch},
    {',', true, false, change_pitch},   {'.', true, false, change_pitch},
    {'A', true, false, switch_rows},    {'a', true, false, switch_rows},
    {'C', true, false, step_channels},  {'c', true, false, step_channels},
    {'G', true, false, sweep_key},      {'g', true, false, sweep_key},
};

// After a resize: the whole form again, the window on the harmonics moved
// as little as keeps the main field in view, the info rows moved to the new
// bottom and kept whole, the current field on top with the cursor on it.
void redraw(Loop& loop) {
  werase(stdscr);
  place_harmonics(loop.card_mode ? loop.saved_main : loop.cur);
  draw_form(loop.sound, loop.device);
  if (!screen_too_small()) {
    draw_bottom_rows();
    putfield(Ftime);
    if (loop.sweeping) show_sweep(loop);
    putfield(loop.list[loop.cur]);
    panel_hint();
    panel_refresh(loop.sound, loop.device, true);
  }
  wrefresh(stdscr);
  if (!screen_too_small()) draw_name_prompt();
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
int next_wait_ms(const Device& device) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // time() reads a clock that can lag this one by a tick: wake a little
  // after the second has turned, so that the clock sees it turn.
  const long to_next_second = 1000000 - now.tv_nsec / 1000 + 5000;
  const long fragment_us = device.fragment_us;
  const long fragment_bytes = device.fragment_bytes;
  long wait = std::min(kRhythmUs, std::max(1L, fragment_us / 2));
  const long free_bytes = device_free_bytes(device);
  const long bytes_per_second = static_cast<long>(device.rate) * fragment_bytes / std::max(1, device.fragment_frames);
  if (free_bytes >= fragment_bytes)
    wait = std::min(kRhythmUs, fragment_us);
  else if (free_bytes >= 0 && bytes_per_second > 0)
    wait = static_cast<long>(static_cast<long long>(fragment_bytes - free_bytes) * 1000000 / bytes_per_second);
  wait = std::min(wait, to_next_second);
  return static_cast<int>(std::max(1L, (wait + 999) / 1000));
}

// The form on the screen, the cursor on the frequency; 0, or the error
// number after its message.
int start_form(Loop& loop) {
  loop.sound.freq = loop.settings.freq;
  loop.sound.fraction = loop.settings.fraction;
  loop.sound.a4 = loop.settings.a4;
  loop.sound.output_level = loop.settings.level;
  loop.sound.channel_mode = loop.settings.channel_mode;
  loop.sound.beat = loop.settings.beat;
  if (loop.settings.channel_mode != kMono) loop.stereo_mode = loop.settings.channel_mode;
  loop.asked_stereo = loop.settings.channel_mode != kMono ? 1 : 0;
  if (!loop.settings.sweep.empty()) {
    // A sweep given at start-up starts with the first sample played.
    loop.sweep = loop.settings.sweep;
    start_sweep(loop.mixer.sweep, loop.sweep, static_cast<uint32_t>(loop.device.rate), nullptr, nullptr);
    loop.sweeping = true;
    loop.sound.set_pitch(loop.sweep.legs.front().from);
  }
  const int setup = WinGenInit(loop.sound, loop.settings, loop.device, loop.card);
  if (setup != 0) return setup;
  loop.list = CHvals;
  loop.helps = Hvals;
  doinfo(Mmain_text, 0, Finfo2);
  dispfield(CHvals, Hvals, Finfo, 1);
  if (!screen_too_small()) {
    panel_hint();
    panel_refresh(loop.sound, loop.device, false);
    if (loop.sweeping) show_sweep(loop);
  }
  if (const std::string message = take_start_message(); !message.empty()) {
    say(message);
    if (!screen_too_small()) putfield(CHvals[1]);  // the cursor back on the frequency
  }
  wrefresh(stdscr);
  return 0;
}

// A key while the name prompt is open.
void prompt_key(Loop& loop, int key) {
  // The sound plays on while another program holds the file's lock.
  const auto said = name_prompt_key(key, loop.sound, [&] {
    play(loop);
    delay(10000);
  });
  if (!said) return;
  say(*said);
  putfield(loop.list[loop.cur]);
  wrefresh(stdscr);
}

// One key: the prompt's, a command's or the field's; what the loop does next.
Reaction take_key(Loop& loop, int key) {
  // Too small, the prompt's field is off the screen: Escape closes it, and
  // the keys that need no form act as they would without it.
  if (key == kEscape && screen_too_small() && name_prompt_open()) {
    name_prompt_key(key, loop.sound, [] {});
    return Reaction::stay;
  }
  const Command* command = find_command(key, loop.card_mode);
  if (screen_too_small() && !(command && command->without_form)) return Reaction::stay;
  if (name_prompt_open() && key != KEY_RESIZE && !screen_too_small()) {
    prompt_key(loop, key);
    return Reaction::stay;
  }
  const Reaction reaction = command ? command->act(loop, key) : field_key(loop, key);
  if (reaction == Reaction::refresh) wrefresh(stdscr);
  if (reaction == Reaction::redraw) redraw(loop);
  if (reaction == Reaction::quit || reaction == Reaction::fail) return reaction;
  // After every key: what it changed shows at once; over the harmonic
  // rows the form may have drawn on the panel.
  if (!screen_too_small()) draw_pitch(loop.sound);
  if (!screen_too_small() && !loop.card_mode) tell_when_silent(loop);
  if (!screen_too_small() && panel_refresh(loop.sound, loop.device, panel_over_form())) wrefresh(stdscr);
  return reaction;
}

}  // namespace

std::span<const Command> key_commands() { return kCommands; }

const Command* find_command(int key, bool card_mode) {
  // Ctrl-L with the meta bit, or in a keypad code, repaints as it always has.
  if ((key & 0x7f) == kCtrlL) key = kCtrlL;
  for (const Command& command : kCommands)
    if (command.key == key && command.act && !(command.main_only && card_mode)) return &command;
  return nullptr;
}

LoopEnd WinGen(const Settings& settings, Device device) {
  Loop loop{settings, device};
  if (const int setup = start_form(loop); setup != 0) return {setup, loop.device};
  time_t last_second = 0;
  bool woke_early = true;  // the keys' terminal is looked at before the first wait
  for (;;) {
    if (stop_requested(woke_early)) break;
    const time_t now = time(nullptr);
    if (now != last_second) dotime(Ftime);
    last_second = now;
    if (play(loop) < 0) return {report_output_failure(errno), loop.device};
    const bool swept = follow_sweep(loop);
    if (panel_meter(loop.mixer.frag, loop.mixer.size, loop.mixer.filled_bits, loop.mixer.filled_channels, loop.sound,
                    false) ||
        swept)
      wrefresh(stdscr);

    const int wait_ms = next_wait_ms(loop.device);
    wtimeout(stdscr, wait_ms);
    const long long waited_from = monotonic_us();
    const int key = wgetch(stdscr);
    // A terminal that hung up, or input at its end, answers at once with no key.
    woke_early = key == ERR && monotonic_us() - waited_from < wait_ms * 500LL;
    if (key == ERR) continue;  // time to feed the device or show the clock: the turn's top does
    const Reaction reaction = take_key(loop, key);
    if (reaction == Reaction::quit) break;
    if (reaction == Reaction::fail) return {loop.failed, loop.device};
  }
  close_screen();
  return {0, loop.device};
}
