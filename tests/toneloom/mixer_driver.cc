// Runs playsamples on the device the way the loop does, one call per word,
// so that the tests can watch it on the emulated device.
//
//   mixer_driver RATE BITS FREQ WAVE LEVELS COUNT PERSEC CALL...
//
// LEVELS is a comma list, one amplitude per harmonic. CALL is "play" (on the
// open device), "resync" (playsamples(-1)), "frags:N" (Nfragbufs) or
// "size:BYTES" (a new fragment size). Prints one line per call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp.h"
#include "mixer.h"
#include "screen.h"
#include "settings.h"
#include "wavegen.h"

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: mixer_driver RATE BITS FREQ WAVE LEVELS COUNT PERSEC CALL...\n");
    return 2;
  }
  int rate = std::atoi(argv[1]);
  int format = std::atoi(argv[2]);
  freq = std::atoi(argv[3]);
  const int wave = std::atoi(argv[4]);
  std::vector<int> amplitudes;
  for (char* word = std::strtok(argv[5], ","); word; word = std::strtok(nullptr, ","))
    amplitudes.push_back(std::atoi(word));
  Nfragbufs = std::atoi(argv[6]);
  const int persec = std::atoi(argv[7]);

  channels = static_cast<int>(amplitudes.size());
  levels = amplitudes.data();
  const int fd = DACopen("/dev/dsp", "w", &rate, &format, &stereo);
  if (fd < 0) return 3;
  samplerate = static_cast<unsigned>(rate);
  afmt = format;
  fragsize = setfragsize(fd, Nfragbufs > 0 ? Nfragbufs : 1, persec, rate, afmt, stereo);
  if (fragsize < 0) return 4;
  fragsamplesize = (afmt == 16 ? fragsize >> 1 : fragsize) >> stereo;
  if (genAllWaveforms(&WAVEFORMS, &wavbufs, 1, samplerate, afmt) != 0) return 5;
  scfield wave_field{};
  wave_field.pos = wave;
  scfield* list[] = {&wave_field, nullptr};
  CHvals = list;

  for (int i = 8; i < argc; ++i) {
    const std::string call = argv[i];
    if (call.rfind("frags:", 0) == 0) {
      Nfragbufs = std::atoi(call.c_str() + 6);
    } else if (call.rfind("size:", 0) == 0) {
      fragsize = std::atoi(call.c_str() + 5);
      fragsamplesize = (afmt == 16 ? fragsize >> 1 : fragsize) >> stereo;
    } else {
      errno = 0;
      const int result = playsamples(call == "resync" ? -1 : fd);
      std::printf("%s=%d errno=%d\n", call.c_str(), result, errno);
    }
  }
  return 0;
}
