// SPDX-License-Identifier: BSD-2-Clause
// Runs the mixer on the device the way the loop does, one call per word,
// so that the tests can watch it on the emulated device.
//
//   mixer_driver RATE BITS FREQ WAVE LEVELS COUNT PERSEC CALL...
//
// LEVELS is a comma list, one amplitude per harmonic. CALL is "play" (on the
// open device), "resync" (every harmonic back to its phase), "frags:N"
// (fragments per call), "size:BYTES" (a new fragment size) or
// "phases:P1,P2,..." (each harmonic's phase in degrees, from the next
// play on). Prints one line per call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "mixer.h"
#include "wavegen.h"

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: mixer_driver RATE BITS FREQ WAVE LEVELS COUNT PERSEC CALL...\n");
    return 2;
  }
  const int freq = std::atoi(argv[3]);
  const int wave = std::atoi(argv[4]);
  std::vector<int> amplitudes;
  for (char* word = std::strtok(argv[5], ","); word; word = std::strtok(nullptr, ","))
    amplitudes.push_back(std::atoi(word));
  const int fragments = std::atoi(argv[6]);

  const OutputAsk ask{"/dev/dsp", std::atoi(argv[1]), std::atoi(argv[2]), 0,
                      fragments > 0 ? fragments : 1, std::atoi(argv[7]), false};
  Device device{};
  OpenStep failed{};
  if (open_device(ask, &device, &failed) < 0) return failed == OpenStep::device ? 3 : 4;
  if (genAllWaveforms(&WAVEFORMS, &wavbufs, 1, static_cast<unsigned>(device.rate), device.format) != 0) return 5;

  MixInput in{wavbufs[wave], amplitudes.data(), static_cast<int>(amplitudes.size()), freq,
              static_cast<unsigned>(device.rate), device.format, device.stereo, device.fragment_bytes,
              device.fragment_frames, fragments};
  static MixState state;  // lives as long as the process, as the program's does
  std::vector<int> phases(amplitudes.size(), 0);
  for (int i = 8; i < argc; ++i) {
    const std::string call = argv[i];
    if (call.rfind("phases:", 0) == 0) {
      std::vector<char> list(call.begin() + 7, call.end());
      list.push_back('\0');
      size_t j = 0;
      for (char* word = std::strtok(list.data(), ","); word && j < phases.size(); word = std::strtok(nullptr, ","))
        phases[j++] = std::atoi(word);
      in.phases = phases.data();
    } else if (call.rfind("frags:", 0) == 0) {
      in.fragments = std::atoi(call.c_str() + 6);
    } else if (call.rfind("size:", 0) == 0) {
      in.fragment_bytes = std::atoi(call.c_str() + 5);
      in.fragment_frames = (in.format == 16 ? in.fragment_bytes >> 1 : in.fragment_bytes) >> in.stereo;
    } else if (call == "resync") {
      restart_phases(state);
      std::printf("%s=%d errno=%d\n", call.c_str(), 0, 0);
    } else {
      errno = 0;
      const int result = mix_and_play(state, in, device_sink(), device.stream);
      std::printf("%s=%d errno=%d\n", call.c_str(), result, errno);
    }
  }
  return 0;
}
