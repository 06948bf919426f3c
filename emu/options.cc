// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include <algorithm>

#include "text.h"

namespace ossemu {

namespace {

// Turns the text of settings into a Config. One table ties each launcher option and its variable
// to a function that checks a value, stores it, and returns an empty string or the reason for a
// refusal. load_config resets the Config, applies a profile and then runs the table over the
// variables that are set. parse_launcher_args runs option values through the same functions on a
// throwaway Config, to refuse bad ones early, and passes on only their text as variables. The
// profile has to come first, because it replaces the whole DSP and mixer parts.
constexpr int kMaxRate = 1000000;
constexpr int kMaxFragmentBytes = 1 << 20;
constexpr int kMaxFragments = 1024;

// Left goes in the low byte and right in the next one: level(75, 75) is 0x4b4b.
constexpr int level(int left, int right) { return left | right << 8; }

void set_all_levels(MixerProfile& mixer, int value) { mixer.levels.fill(value); }

DspProfile oss_dsp() {
  DspProfile dsp;
  // Each single rate is a range with equal ends. Members not set in this function keep the
  // defaults of DspProfile, such as the fragment limits.
  dsp.rates = {{8000, 8000},   {11025, 11025}, {16000, 16000}, {22050, 22050}, {32000, 32000},
               {44100, 44100}, {48000, 48000}, {96000, 96000}, {192000, 192000}};
  dsp.formats = AFMT_U8 | AFMT_S16_LE;
  dsp.caps = 0x1301;
  dsp.layout = {16, 4096};
  return dsp;
}

MixerProfile oss_mixer() {
  MixerProfile mixer;
  mixer.id = "OSSEMU";
  mixer.name = "Emulated OSS Mixer";
  // Vol, Pcm, Line, Mic, CD, Rec; Mic selected for recording.
  mixer.devmask = 1 << 0 | 1 << 4 | 1 << 6 | 1 << 7 | 1 << 8 | 1 << 11;
  // Bit n stands for channel n. Mic (7) and Rec (11) are left out, so a write to them copies the
  // left level to the right side.
  mixer.stereodevs = 1 << 0 | 1 << 4 | 1 << 6 | 1 << 8;
  mixer.recmask = 1 << 6 | 1 << 7 | 1 << 8;
  mixer.recsrc = 1 << 7;
  mixer.caps = SOUND_CAP_EXCL_INPUT;
  set_all_levels(mixer, level(75, 75));
  return mixer;
}

// Numbers --------------------------------------------------------------------

std::optional<long long> number_in(const std::string& text, long long low, long long high) {
  const auto n = parse_number(text);
  // Both bounds are allowed values. Unreadable text and a number out of range give the same empty
  // result, so callers have one message for both.
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

std::string apply_word(unsigned& target, const std::string& value) {
  // The bounds are long long because 0xffffffff does not fit a signed 32-bit int. On refusal
  // target keeps its value.
  const auto n = number_in(value, 0, 0xffffffffLL);
  if (!n) return "not a number from 0 to 0xffffffff";
  target = static_cast<unsigned>(*n);
  return "";
}

// A power of two has a single bit set, which n - 1 clears: 8 & 7 is 0, while 12 & 11 is 8. The
// test for n > 0 keeps out 0, which would pass the second test.
bool is_power_of_two(long long n) { return n > 0 && (n & (n - 1)) == 0; }

// "LOW-HIGH" within [low, high].
std::optional<std::pair<int, int>> parse_span(const std::string& value, long long low, long long high) {
  // The first dash splits the text, so "4000-192000" gives 4000 and 192000. Equal ends are
  // accepted, reversed ones refused. The casts below rely on callers passing bounds that fit an
  // int.
  const size_t dash = value.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto a = number_in(value.substr(0, dash), low, high);
  const auto b = number_in(value.substr(dash + 1), low, high);
  if (!a || !b || *a > *b) return std::nullopt;
  return std::make_pair(static_cast<int>(*a), static_cast<int>(*b));
}

// Settings -------------------------------------------------------------------

std::string set_profile(Config& c, const std::string& v) {
  // Success replaces c.dsp and c.mixer whole, so any setting applied earlier to either would be
  // lost.
  return apply_profile(v, c) ? "" : "unknown profile (oss, padsp or aoss)";
}

std::string add_paths(std::vector<std::string>& paths, const std::string& v) {
  // Every piece is checked before the first is stored, so a refused list adds no path. An accepted
  // one is appended to the paths already there.
  const auto pieces = split(v, ':');
  if (pieces.empty()) return "empty path";
  for (const auto& p : pieces)
    if (p.empty()) return "empty path";
  paths.insert(paths.end(), pieces.begin(), pieces.end());
  return "";
}

std::string set_flag(bool& flag, const std::string& v) {
  // An empty value is accepted and counts as 0: a variable that is set but empty leaves the flag
  // off.
  if (v != "0" && v != "1" && !v.empty()) return "not 0 or 1";
  flag = v == "1";
  return "";
}

std::string set_rates(Config& c, const std::string& v) {
  const char* why = "not a rate list such as 8000,22050 or 4000-192000 (rates 1 to 1000000)";
  // Collected apart from the Config, so that a bad piece leaves the old rates whole.
  // "22050-44100,8000" ends as {8000, 8000}, {22050, 44100}.
  std::vector<RateRange> rates;
  for (const auto& piece : split(v, ',')) {
    if (piece.find('-') != std::string::npos) {
      const auto span = parse_span(piece, 1, kMaxRate);
      if (!span) return why;
      rates.push_back({span->first, span->second});
    } else {
      const auto n = number_in(piece, 1, kMaxRate);
      if (!n) return why;
      rates.push_back({static_cast<int>(*n), static_cast<int>(*n)});
    }
  }
  if (rates.empty()) return why;
  // Sorted by lower end only; overlapping ranges stay separate.
  std::sort(rates.begin(), rates.end(), [](RateRange a, RateRange b) { return a.low < b.low; });
  c.dsp.rates = rates;
  return "";
}

std::string set_channels(Config& c, const std::string& v) {
  if (v == "mono")
    c.dsp.modes = Modes::mono;
  else if (v == "stereo")
    c.dsp.modes = Modes::stereo;
  else if (v == "both")
    c.dsp.modes = Modes::both;
  else
    return "not mono, stereo or both";
  return "";
}

std::string set_blksize(Config& c, const std::string& v) {
  const auto n = number_in(v, 1, kMaxFragmentBytes);
  if (!n) return "not a byte count from 1 to 1048576";
  // Only the size changes; the count stays what the profile or set_fragments gave. Over padsp,
  // 2048 leaves 12 fragments of 2048 bytes. Setting the rule to none takes the layout away from
  // the emulated layer.
  c.dsp.layout.size = static_cast<int>(*n);
  c.dsp.layout_rule = Layer::none;
  return "";
}

std::string set_fragments(Config& c, const std::string& v) {
  const auto n = number_in(v, 1, kMaxFragments);
  if (!n) return "not a fragment count from 1 to 1024";
  // The counterpart of set_blksize: over aoss, 8 leaves 8 fragments of 256 bytes. Either setter
  // alone is enough to drop the layer's layout rule.
  c.dsp.layout.count = static_cast<int>(*n);
  c.dsp.layout_rule = Layer::none;
  return "";
}

std::string set_frag_size(Config& c, const std::string& v) {
  const auto span = parse_span(v, 1, kMaxFragmentBytes);
  // The test of span comes first because the others read through it.
  if (!span || !is_power_of_two(span->first) || !is_power_of_two(span->second))
    return "not MIN-MAX, powers of two from 1 to 1048576";
  c.dsp.size_min = span->first;
  c.dsp.size_max = span->second;
  // Giving limits replaces a layer's way of granting fragments. No profile sets the count limits,
  // so 2 to 256 hold beside these sizes unless set_frag_count changes them.
  c.dsp.grant_rule = Layer::none;
  return "";
}

std::string set_frag_count(Config& c, const std::string& v) {
  const auto span = parse_span(v, 1, kMaxFragments);
  if (!span) return "not MIN-MAX, counts from 1 to 1024";
  c.dsp.count_min = span->first;
  c.dsp.count_max = span->second;
  // As with the sizes, one pair of limits is enough to drop the layer's grant rule; the size
  // limits then are 16 to 65536 unless set.
  c.dsp.grant_rule = Layer::none;
  return "";
}

std::string set_frag_fixed(Config& c, const std::string& v) {
  const char* why = "not COUNTxBYTES (count 1 to 1024, bytes 1 to 1048576)";
  // A leading "0x" belongs to a hexadecimal count, so the search starts behind it: "0x10x4096"
  // splits at index 4 into "0x10" and "4096". "0x4096" then has no separator left and is refused,
  // as a count of 0 would be.
  const size_t x = v.find('x', v.rfind("0x", 0) == 0 ? 2 : 0);
  if (x == std::string::npos) return why;
  const auto count = number_in(v.substr(0, x), 1, kMaxFragments);
  const auto bytes = number_in(v.substr(x + 1), 1, kMaxFragmentBytes);
  if (!count || !bytes) return why;
  c.dsp.fixed = Layout{static_cast<int>(*count), static_cast<int>(*bytes)};
  return "";
}

std::string set_after_write(Config& c, const std::string& v) {
  if (v != "refuse" && v != "allow") return "not refuse or allow";
  c.dsp.setfragment_after_write = v == "allow";
  return "";
}

std::string set_text(std::string& target, const std::string& v, size_t longest) {
  // Too long a text is refused here, because Mixer::request copies only what fits its record and
  // drops the rest silently.
  if (v.size() > longest) return "longer than " + std::to_string(longest) + " characters";
  target = v;
  return "";
}

std::string set_levels(Config& c, const std::string& v) {
  const char* why = "not CH=LEFT[/RIGHT] (channel 0 to 24, sides 0 to 255)";
  const auto pieces = split(v, ',');
  if (pieces.empty()) return why;
  // Each channel is stored as soon as its piece is read, so a refusal further on leaves the
  // earlier channels changed. load_config stops at such an error.
  for (const auto& piece : pieces) {
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) return why;
    // The upper bound also keeps the index inside the levels array.
    const auto channel = number_in(piece.substr(0, equals), 0, SOUND_MIXER_NRDEVICES - 1);
    const std::string sides = piece.substr(equals + 1);
    const size_t slash = sides.find('/');
    // Without a slash, substr takes the whole text and right copies left: "7=60" stores 0x3c3c,
    // "7=60/40" stores 0x283c. Sides may reach 255 here, though a mixer write is cut to 100.
    const auto left = number_in(sides.substr(0, slash), 0, 255);
    const auto right = slash == std::string::npos ? left : number_in(sides.substr(slash + 1), 0, 255);
    if (!channel || !left || !right) return why;
    c.mixer.levels[static_cast<size_t>(*channel)] = level(static_cast<int>(*left), static_cast<int>(*right));
  }
  return "";
}

std::string set_clock(Config& c, const std::string& v) {
  if (v == "realtime")
    c.clock = ClockKind::realtime;
  else if (v == "instant")
    c.clock = ClockKind::instant;
  else if (v == "stalled")
    c.clock = ClockKind::stalled;
  else
    return "not realtime, instant or stalled";
  return "";
}

std::string add_faults(Config& c, const std::string& v) {
  const auto pieces = split(v, ',');
  if (pieces.empty()) return "expected WHAT=ERRNO[@N[+]]";
  for (const auto& piece : pieces) {
    // parse_fault supplies the reason for a refusal, which goes to the caller unchanged. Accepted
    // specs are appended, so their order is that of the list.
    std::string why;
    const auto spec = parse_fault(piece, why);
    if (!spec) return why;
    c.faults.push_back(*spec);
  }
  return "";
}

std::string add_grants(Config& c, const std::string& v) {
  const auto pieces = split(v, ',');
  if (pieces.empty()) return "expected REQUEST=VALUE[@N[+]]";
  for (const auto& piece : pieces) {
    // Works as add_faults does, with the specs kept in a list of their own.
    std::string why;
    const auto spec = parse_grant(piece, why);
    if (!spec) return why;
    c.grants.push_back(*spec);
  }
  return "";
}

std::string add_short_writes(Config& c, const std::string& v) {
  const auto pieces = split(v, ',');
  if (pieces.empty()) return "expected BYTES[@N[+]]";
  for (const auto& piece : pieces) {
    std::string why;
    const auto spec = parse_short_write(piece, why);
    if (!spec) return why;
    c.short_writes.push_back(*spec);
  }
  return "";
}

// Quirks are only ever switched on. padsp already has negative-ispace, and no value given here
// takes it away.
std::string set_quirks(Config& c, const std::string& v) {
  const char* why = "unknown quirk (negative-ospace, negative-ispace)";
  const auto pieces = split(v, ',');
  if (pieces.empty()) return why;
  for (const auto& piece : pieces) {
    if (piece == "negative-ospace")
      c.dsp.negative_ospace = true;
    else if (piece == "negative-ispace")
      c.dsp.negative_ispace = true;
    else
      return why;
  }
  return "";
}

std::string set_file(std::string& target, const std::string& v) {
  if (v.empty()) return "empty file name";
  target = v;
  return "";
}

// Built on first use: the preload library reads it from its constructor,
// which may run before this file's static initialisers.
const std::vector<Setting>& all_settings() {
  // The fields follow the order of Setting. A joiner must be the character its function splits on,
  // since two --dsp options become one "a:b" for add_paths to take apart. With 0 the last option
  // given wins. The lambdas must capture nothing, or they would not convert to the plain function
  // pointer.
  static const std::vector<Setting> settings = {
    {"--profile", "OSSEMU_PROFILE", true, 0, set_profile},
    {"--dsp", "OSSEMU_DSP", true, ':', [](Config& c, const std::string& v) { return add_paths(c.dsp_paths, v); }},
    {"--mixer", "OSSEMU_MIXER", true, ':', [](Config& c, const std::string& v) { return add_paths(c.mixer_paths, v); }},
    {"--no-dsp", "OSSEMU_NO_DSP", false, 0, [](Config& c, const std::string& v) { return set_flag(c.no_dsp, v); }},
    {"--no-mixer", "OSSEMU_NO_MIXER", false, 0,
     [](Config& c, const std::string& v) { return set_flag(c.no_mixer, v); }},
    {"--rates", "OSSEMU_RATES", true, 0, set_rates},
    {"--formats", "OSSEMU_FORMATS", true, 0,
     [](Config& c, const std::string& v) {
       // A mask given by hand takes the formats away from the rule that padsp and aoss set.
       c.dsp.format_rule = Layer::none;
       return apply_word(c.dsp.formats, v);
     }},
    {"--channels", "OSSEMU_CHANNELS", true, 0, set_channels},
    {"--caps", "OSSEMU_CAPS", true, 0, [](Config& c, const std::string& v) { return apply_word(c.dsp.caps, v); }},
    {"--blksize", "OSSEMU_BLKSIZE", true, 0, set_blksize},
    {"--fragments", "OSSEMU_FRAGMENTS", true, 0, set_fragments},
    {"--frag-size", "OSSEMU_FRAG_SIZE", true, 0, set_frag_size},
    {"--frag-count", "OSSEMU_FRAG_COUNT", true, 0, set_frag_count},
    {"--frag-fixed", "OSSEMU_FRAG_FIXED", true, 0, set_frag_fixed},
    {"--setfragment-after-write", "OSSEMU_SETFRAGMENT_AFTER_WRITE", true, 0, set_after_write},
    {"--mixer-id", "OSSEMU_MIXER_ID", true, 0,
     [](Config& c, const std::string& v) { return set_text(c.mixer.id, v, 15); }},
    {"--mixer-name", "OSSEMU_MIXER_NAME", true, 0,
     [](Config& c, const std::string& v) { return set_text(c.mixer.name, v, 31); }},
    {"--devmask", "OSSEMU_DEVMASK", true, 0, [](Config& c, const std::string& v) { return apply_word(c.mixer.devmask, v); }},
    {"--recmask", "OSSEMU_RECMASK", true, 0, [](Config& c, const std::string& v) { return apply_word(c.mixer.recmask, v); }},
    {"--recsrc", "OSSEMU_RECSRC", true, 0, [](Config& c, const std::string& v) { return apply_word(c.mixer.recsrc, v); }},
    {"--stereodevs", "OSSEMU_STEREODEVS", true, 0,
     [](Config& c, const std::string& v) { return apply_word(c.mixer.stereodevs, v); }},
    {"--mixer-caps", "OSSEMU_MIXER_CAPS", true, 0,
     [](Config& c, const std::string& v) { return apply_word(c.mixer.caps, v); }},
    {"--level", "OSSEMU_LEVELS", true, ',', set_levels},
    {"--clock", "OSSEMU_CLOCK", true, 0, set_clock},
    {"--fail", "OSSEMU_FAIL", true, ',', add_faults},
    {"--grant", "OSSEMU_GRANT", true, ',', add_grants},
    {"--short-write", "OSSEMU_SHORT_WRITE", true, ',', add_short_writes},
    {"--quirk", "OSSEMU_QUIRKS", true, ',', set_quirks},
    {"--log", "OSSEMU_LOG", true, 0, [](Config& c, const std::string& v) { return set_file(c.log, v); }},
    {"--wav", "OSSEMU_WAV", true, 0, [](Config& c, const std::string& v) { return set_file(c.wav, v); }},
  };
  return settings;
}

// The result points into the static table, so it stays valid. The option must match in full;
// abbreviations are not found.
const Setting* find_option(const std::string& option) {
  for (const auto& s : all_settings())
    if (option == s.option) return &s;
  return nullptr;
}

}  // namespace

// Paths are compared as text, so "/dev//dsp" is not "/dev/dsp". The added paths come first: naming
// /dev/dsp with --dsp keeps it emulated despite --no-dsp, and a path in both lists is a DSP. The
// caller in the preload layer fails an absent path with ENOENT but passes a path of kind none on
// to the next open.
PathKind Config::kind_of(const std::string& path) const {
  if (std::find(dsp_paths.begin(), dsp_paths.end(), path) != dsp_paths.end()) return PathKind::dsp;
  if (std::find(mixer_paths.begin(), mixer_paths.end(), path) != mixer_paths.end()) return PathKind::mixer;
  if (path == "/dev/dsp") return no_dsp ? PathKind::absent : PathKind::dsp;
  if (path == "/dev/mixer") return no_mixer ? PathKind::absent : PathKind::mixer;
  return PathKind::none;
}

// Every profile starts from the oss values and changes what differs, in local copies. An unknown
// name therefore returns false with config untouched. Paths, clock, faults and the other members
// outside dsp and mixer are kept.
bool apply_profile(const std::string& name, Config& config) {
  DspProfile dsp = oss_dsp();
  MixerProfile mixer = oss_mixer();
  // Measured on pulseaudio 16.1 and alsa-oss 1.1.8 (ossemu(1) lists the answers).
  if (name == "padsp") {
    dsp.rates = {{1, 192000}};
    dsp.formats = 0x3b;
    dsp.caps = 0x5100;
    dsp.format_rule = dsp.layout_rule = dsp.grant_rule = Layer::padsp;
    dsp.layout = {12, 1024};  // what the rule gives a fresh open
    dsp.setfragment_after_write = true;
    dsp.answers_iptr = false;
    dsp.negative_ispace = true;
    mixer.id = "PULSEAUDIO";
    mixer.name = "PulseAudio Virtual OSS";
    // Measured: padsp's channels have one level each.
    mixer.devmask = 0x1010;
    // With no stereo bit set, a write to either channel, 4 or 12, gives both sides the left level.
    mixer.stereodevs = 0;
    mixer.recmask = mixer.recsrc = 0x1000;
    mixer.caps = 0;
    set_all_levels(mixer, level(100, 100));
  } else if (name == "aoss") {
    dsp.rates = {{4000, 192000}};
    dsp.formats = 0x1ff;
    dsp.caps = 0x3300;
    dsp.duplex_needs_read_write = true;
    dsp.format_rule = dsp.layout_rule = dsp.grant_rule = Layer::aoss;
    dsp.layout = {4, 256};
    dsp.setfragment_after_write = true;
    dsp.checks_direction = true;
    mixer.id = mixer.name = "alsa-oss";
    mixer.devmask = 1 << 0 | 1 << 12;  // Vol, IGain
    mixer.recmask = mixer.recsrc = 1 << 12;
    mixer.stereodevs = 0;
    mixer.caps = 0;
    // Bits 16-31 (and IGain's right side) are whatever the layer's stack
    // held; these are one run's answers. The levels proper read 0.
    mixer.levels.fill(0);
    mixer.levels[0] = 0x01010000;
    mixer.levels[12] = 0x7f55c000;
  } else if (name != "oss") {
    return false;
  }
  config.profile = name;
  config.dsp = dsp;
  config.mixer = mixer;
  return true;
}

const std::vector<Setting>& settings() { return all_settings(); }

std::string load_config(const std::function<const char*(const char*)>& lookup, Config& config) {
  // Drops whatever the caller's Config held, so a second load does not add to the lists of the
  // first. The oss values then serve when no profile is named.
  config = Config{};
  apply_profile("oss", config);
  // The profile first: every other setting overrides its values.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& s : all_settings()) {
      const bool is_profile = std::string(s.option) == "--profile";
      // Pass 0 lets only --profile through and pass 1 everything else, wherever the profile stands
      // in the table.
      if (is_profile != (pass == 0)) continue;
      const char* value = lookup(s.variable);
      // Only an unset variable is skipped. An empty one goes to its setter, which may refuse it,
      // as set_file does.
      if (!value) continue;
      const std::string why = s.apply(config, value);
      if (!why.empty()) return std::string(s.variable) + "=" + value + ": " + why;
    }
  }
  return "";
}

// Reads options up to "--" or the first word that is not one; the rest is the command, whose own
// dashes are not looked at. An error or --help returns at once, with the variables gathered so far
// still in the request, so callers must look at error and help first.
LaunchRequest parse_launcher_args(const std::vector<std::string>& args) {
  LaunchRequest request;
  // Keeps one entry per variable, at the place of its first use. Repeating --fail with A and then
  // B gives "A,B"; repeating --clock replaces the value.
  auto set = [&](const std::string& name, const std::string& value, char joiner) {
    for (auto& [n, v] : request.variables) {
      if (n == name) {
        v = joiner ? v + joiner + value : value;
        return;
      }
    }
    request.variables.emplace_back(name, value);
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Steps over the "--" so that it does not become the command's first word.
      ++i;
      break;
    }
    // A lone "-" counts as the command, not as an option.
    if (arg.rfind("-", 0) != 0 || arg == "-") break;
    if (arg == "--help" || arg == "-h") {
      request.help = true;
      return request;
    }
    // Only the first equals sign splits, so "--level=7=60" gives the value "7=60". Without one,
    // substr returns the whole argument.
    const size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    if (option == "--spectrogram") {
      // The launcher draws it after the command ends: no variable.
      if (equals != std::string::npos) {
        request.spectrogram = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value whatever it looks like, even "--"; the increment
        // keeps the loop from reading it again.
        request.spectrogram = args[++i];
      } else {
        request.error = option + " needs a value";
        return request;
      }
      if (request.spectrogram.empty()) {
        request.error = option + " needs a file name";
        return request;
      }
      continue;
    }
    const Setting* setting = find_option(option);
    if (!setting) {
      request.error = "unknown option " + option;
      return request;
    }
    // The value of a flag, which set_flag reads as true.
    std::string value = "1";
    if (setting->takes_value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        request.error = option + " needs a value";
        return request;
      }
      // A fresh Config for each option, thrown away after the check: only the text travels on, and
      // load_config applies it again on its side.
      Config scratch;
      const std::string why = setting->apply(scratch, value);
      if (!why.empty()) {
        request.error = option + " " + value + ": " + why;
        return request;
      }
    } else if (equals != std::string::npos) {
      request.error = option + " takes no value";
      return request;
    }
    set(setting->variable, value, setting->joiner);
  }
  // When the options use up all arguments, i equals args.size() and the command is empty, which is
  // an error.
  request.command.assign(args.begin() + static_cast<long>(i), args.end());
  if (request.command.empty()) request.error = "no command given";
  return request;
}

// Plain text, not built from the settings table: an option added or changed there has to be
// changed here too.
const char* const kUsage =
    "usage: ossemu [options] [--] command [arguments...]\n"
    "Runs command with an emulated OSS DSP (/dev/dsp) and mixer (/dev/mixer).\n"
    "  --profile oss|padsp|aoss      base values of the device (oss)\n"
    "  --dsp PATH, --mixer PATH      a further emulated path (repeatable)\n"
    "  --no-dsp, --no-mixer          /dev/dsp or /dev/mixer is absent\n"
    "  --rates LIST                  e.g. 8000,22050,44100 or 4000-192000\n"
    "  --formats MASK                formats mask of GETFMTS\n"
    "  --channels mono|stereo|both   modes the DSP accepts\n"
    "  --caps WORD                   capability word of GETCAPS\n"
    "  --blksize BYTES, --fragments COUNT   layout before SETFRAGMENT\n"
    "  --frag-size MIN-MAX, --frag-count MIN-MAX   SETFRAGMENT limits\n"
    "  --frag-fixed COUNTxBYTES      SETFRAGMENT always grants this layout\n"
    "  --setfragment-after-write refuse|allow\n"
    "  --mixer-id TEXT, --mixer-name TEXT\n"
    "  --devmask M, --recmask M, --recsrc M, --stereodevs M, --mixer-caps W\n"
    "  --level CH=LEFT[/RIGHT]       a mixer level (repeatable)\n"
    "  --clock realtime|instant|stalled\n"
    "  --fail WHAT=ERRNO[@N[+]]      make calls fail (repeatable)\n"
    "  --grant REQUEST=VALUE[@N[+]]  a request answers VALUE whatever it asked (repeatable)\n"
    "  --short-write BYTES[@N[+]]    writes accept at most BYTES (repeatable)\n"
    "  --quirk negative-ospace|negative-ispace\n"
    "  --log FILE                    log every call (- for standard error)\n"
    "  --wav FILE                    capture what is played as WAV files\n"
    "  --spectrogram FILE.png        draw the capture with sox when the command ends\n"
    "Every option but --spectrogram has an OSSEMU_* variable; see ossemu(1).\n";

}  // namespace ossemu
