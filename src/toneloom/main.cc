// SPDX-License-Identifier: BSD-2-Clause
// toneloom's start-up: command line, configuration, the DSP device, the
// checks of what it granted and the verbose report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "analyse.h"
#include "channels.h"
#include "device.h"
#include "errors.h"
#include "generators.h"
#include "level.h"
#include "loop.h"
#include "options.h"
#include "sound_presets.h"
#include "presets.h"
#include "render.h"
#include "terminal.h"
#include "tuning.h"
#include "usage.h"
#include "wavegen.h"

[[noreturn]] void end_startup(int status) { std::exit(status); }

namespace {

// Once the device is open, a failure releases it before the process ends,
// as every other way out of toneloom does.
[[noreturn]] void fail_with_device_open(int err, const char* msg) {
  const int status = err_rpt(err, msg);
  close_open_device();
  end_startup(status);
}

Device open_sound_device(const Settings& settings) {
  // Mono is asked for unless a channel mode wants two; a device that has
  // only stereo plays both sides.
  const OutputAsk ask{settings.dac.c_str(), static_cast<int>(settings.samplerate), settings.afmt,
                      settings.channel_mode != kMono ? 1 : 0,
                      settings.Nfragbufs,   settings.Bufspersec,                    true};
  Device granted{};
  OpenStep failed{};
  if (open_device(ask, &granted, &failed) < 0) {
    // The output has closed what it opened.
    const int err = errno;
    const int status = err_rpt(err, open_failure_message(failed, granted));
    // Why each other output tried did not play either; with -v, the failed
    // output's own words when it has more to say than the error number.
    for (const std::string& line : other_failures()) std::fprintf(stderr, "[%s] %s\n", sys, line.c_str());
    if (vflg && other_failures().empty())
      if (const std::string line = own_failure_line(); !line.empty())
        std::fprintf(stderr, "[%s] %s\n", sys, line.c_str());
    end_startup(status);
  }
  return granted;
}

void check_frequency(const Settings& settings, const Device& device) {
  if (settings.fraction != 0) {
    const long long pitch = settings.freq * 100LL + settings.fraction;
    if (pitch <= static_cast<long long>(static_cast<unsigned>(device.rate)) * 50) return;
    std::fprintf(stderr, "%s Hz is more than half the sampling rate\n", format_hertz(static_cast<int>(pitch)).c_str());
    fail_with_device_open(EINVAL, "Frequency setting too great");
  }
  if (static_cast<unsigned>(settings.freq) > static_cast<unsigned>(device.rate) / 2) {
    std::fprintf(stderr, "%d Hz is more than half the sampling rate\n", settings.freq);
    fail_with_device_open(EINVAL, "Frequency setting too great");
  }
}

// A sweep or steps must stay below half the rate the device granted.
void check_sweep(const Settings& settings, const Device& device, bool device_open) {
  if (settings.sweep.empty()) return;
  const int highest = settings.sweep.highest();
  if (highest <= static_cast<long long>(static_cast<unsigned>(device.rate)) * 50) return;
  const std::string message = format_hertz(highest, true) + " Hz is beyond half the sampling rate of " +
                              std::to_string(device.rate) + " samples/sec (" + settings.sweep_from + ").";
  if (device_open) fail_with_device_open(EINVAL, message.c_str());
  end_startup(err_rpt(EINVAL, message.c_str()));
}

// The granted output settings; waits for one character before going on.
void print_report(const Settings& settings, const Device& device) {
  // A driver could grant a rate or fragment of 0; show 0 rather than divide.
  const unsigned rate = static_cast<unsigned>(device.rate);
  const int frames = device.fragment_frames;
  const unsigned per_second =
      frames > 0 ? (rate + static_cast<unsigned>(frames / 2)) / static_cast<unsigned>(frames) : 0;
  if (settings.channel_mode != kMono && device.stereo)
    std::printf("Stereo %s bit samples being generated (channelmode %s).\n", device.format == 16 ? "16" : "8",
                channel_mode_name(settings.channel_mode));
  else
    std::printf("Mono %s bit samples being generated.\n", device.format == 16 ? "16" : "8");
  std::printf("Playing at %d samples/sec\n", device.rate);
  std::printf("%d Buffer fragments of %d bytes (%d samples). Aprox. %d millisecs.\n", device.fragments,
              device.fragment_bytes, frames, device.fragment_us / 1000);
  std::printf("Requested %d buffers/sec and have %d buffs/sec\n", settings.Bufspersec, static_cast<int>(per_second));
  char level[16];
  format_level(level, sizeof level, settings.level);
  std::printf("Output level %s dB (level)\n", level);
  report_grant(device);
  std::printf("\n<Press Return to Continue>\n");
  std::fflush(stdout);
  std::getchar();
}

[[noreturn]] void refuse_analysis(int err, const std::string& message) { end_startup(err_rpt(err, message.c_str())); }

// --analyse: a recorded tone measured and added to the presets file as a
// sine preset; the form never starts. Every refusal leaves the file alone.
[[noreturn]] void analyse_and_end(const Settings& settings, int positionals) {
  if (positionals > 0) end_startup(analyse_usage(err_rpt(EINVAL, "--analyse takes no waveform or frequency.")));
  if (const Refusal missing = analysis_missing(); missing.err != 0) refuse_analysis(missing.err, missing.message + ".");
  const int channels = settings.channels;  // harmonics
  const unsigned samplerate = settings.samplerate;
  const AnalyseRequest& request = analyse_request();
  const std::string file = request.file;
  const std::string name = request.name ? request.name : name_from_file(file, PRESET_NAME_MAX);
  if (const std::string why = name_problem(name); !why.empty())
    refuse_analysis(EINVAL, "Preset name '" + name + "': " + why + ".");
  PresetFile presets;
  if (const std::string why = read_preset_file(preset_path(), presets); !why.empty())
    refuse_analysis(EIO, "Cannot read " + preset_path() + ": " + why + ".");
  if (presets.find(name))
    refuse_analysis(EEXIST,
                    "A preset named '" + name + "' is in " + preset_path() + " already; give another with --name.");

  if (const std::string why = harmonics_problem(channels); !why.empty()) refuse_analysis(EINVAL, why + ".");
  // The longest line the result can make: the frequency at 6 digits and two
  // decimals, every phase at three digits.
  const std::vector<int> widest(static_cast<size_t>(channels), 359);
  if (format_preset({name, 0, 999999, std::vector<int>(static_cast<size_t>(channels), 0), 99, widest}).size() >=
      preset_line_max(static_cast<size_t>(channels)))
    refuse_analysis(EINVAL, std::to_string(channels) + " harmonics make a line too long for the presets file.");

  AnalyseAsk ask;
  ask.from = request.from;
  ask.length = request.length;
  ask.fundamental = request.fundamental;
  ask.harmonics = channels;
  ask.play_rate = samplerate;
  ask.a4 = settings.a4;
  Analysis analysis;
  Refusal why;
  if (!analyse_file(file, ask, analysis, why)) refuse_analysis(why.err, why.message + ".");

  const Preset preset{name,           waveform_named("sine"), analysis.freq, analysis.levels,
                      analysis.fraction, analysis.phases};
  const std::string line = format_preset(preset);
  std::fputs(analysis_table(analysis, file).c_str(), stdout);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (const std::string failed = save_preset(preset_path(), preset); !failed.empty())
    refuse_analysis(EIO, "Preset not saved: " + failed + ".");
  std::printf("Saved %s in %s\n", name.c_str(), preset_path().c_str());
  end_startup(0);
}

// --render: the sound of these settings into a file; no device, no form.
[[noreturn]] void render_and_end(const Settings& settings) {
  const RenderRequest& request = render_request();
  if (request.seconds == 0) end_startup(err_rpt(EINVAL, "--render needs --seconds."));
  Device at_rate{};
  at_rate.rate = static_cast<int>(settings.samplerate);
  check_frequency(settings, at_rate);
  check_sweep(settings, at_rate, false);
  end_startup(render_sound(settings, {request.path, request.seconds, request.force, request.raw}));
}

}  // namespace

int main(int argc, char** argv) try {
  int first_positional = 0;
  Settings settings = read_options(argc, argv, &first_positional);
  // Refused before the configuration reads a steps file: silently ignored,
  // a pitch given here would look like the one the fit used.
  if (analyse_request().file && play_pitch_given())
    end_startup(analyse_usage(err_rpt(
        EINVAL, "--pitch, --sweep and --steps do not go with --analyse; --fundamental gives the pitch to look for.")));
  settings = read_configuration(settings);
  if (analyse_request().file && !render_request().path) analyse_and_end(settings, argc - first_positional);
  if (analyse_request().companions)
    end_startup(analyse_usage(err_rpt(EINVAL, "--name, --from, --length and --fundamental go with --analyse.")));
  if (analyse_request().file && render_request().path)
    end_startup(err_rpt(EINVAL, "--analyse and --render go one at a time."));
  if (render_request().companions && !render_request().path)
    end_startup(err_rpt(EINVAL, "--seconds, --force and --raw go with --render."));
  settings = read_positionals(settings, argc - first_positional, argv + first_positional);
  if (render_request().path) render_and_end(settings);
  const Device opened = open_sound_device(settings);
  check_frequency(settings, opened);
  check_sweep(settings, opened, true);
  if (vflg) print_report(settings, opened);

  // The loop ends with the device open now: the one opened above, the one
  // card settings reopened, or none when a reopen failed.
  LoopEnd end = WinGen(settings, opened);
  const int failed = end.failed;
  close_device(end.device);
  if (vflg) report_end();
  end_by_pending_signal();
  // A failure ends with the error number it was reported with; one that an
  // exit status cannot carry ends with 1.
  return failed == 0 ? 0 : failed > 0 && failed <= 255 ? failed : 1;
} catch (const std::bad_alloc&) {
  // An allocation that its caller does not check (a container's) ends the
  // program as a checked one does: the screen restored, ENOMEM reported and
  // the device closed.
  close_screen();
  fail_with_device_open(ENOMEM, "Out of memory.");
} catch (const std::exception& failure) {
  close_screen();
  fail_with_device_open(EINVAL, (std::string("Unexpected failure: ") + failure.what() + ".").c_str());
}
